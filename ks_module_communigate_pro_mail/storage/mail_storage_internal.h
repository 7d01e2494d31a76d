// The scanner's search for delimiter line starts, open to tests so that each of its vector
// implementations is checked against the plain one on any processor that can run it.
#pragma once

#include <cstddef>
#include <string_view>

namespace cgmail::internal {

enum class SearchLevel { kScalar, kAvx2, kAvx512 };

// The fastest implementation this processor runs (chosen once).
SearchLevel best_search_level();

// The first i in [from, end) where a line starts (buf[i - 1] is "\n" or "\r"; buf[-1] must be
// readable) whose bytes up to `end` agree with `prefix` (a prefix cut by `end` counts);
// `end` when there is none. `level` must not be above best_search_level().
std::size_t find_line_start(SearchLevel level, const char* buf, std::size_t from,
                            std::size_t end, std::string_view prefix);

}  // namespace cgmail::internal
