// The scanner's search for delimiter line starts, open to tests so that the fast search is
// checked against the plain one.
#pragma once

#include <cstddef>
#include <string_view>

namespace cgmail::internal {

// kPlain tests byte by byte; kFast leaps with memchr to each 0x01 for the prefixes that
// begin with it, and searches for the text mailbox's prefix with vector instructions where
// the processor has them.
enum class SearchMethod { kPlain, kFast };

// The first i in [from, end) where a line starts (buf[i - 1] is "\n" or "\r"; buf[-1] must be
// readable) whose bytes up to `end` agree with `prefix` (a prefix cut by `end` counts);
// `end` when there is none.
std::size_t find_line_start(SearchMethod method, const char* buf, std::size_t from,
                            std::size_t end, std::string_view prefix);

}  // namespace cgmail::internal
