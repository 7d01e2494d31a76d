// The scanner's search for delimiter lines, open to tests so that the fast search is checked
// against the plain one.
#pragma once

#include <cstddef>

#include "ks_module_communigate_pro_mail/storage/mail_storage.h"

namespace cgmail::internal {

// kPlain tests byte by byte; kFast leaps with memchr to each 0x01 for the formats whose prefix
// begins with it, and searches the text mailbox with vector instructions where the processor
// has them.
enum class SearchMethod { kPlain, kFast };

// The first i in [from, end) where a delimiter line of `format` may start; `end` when there is
// none. A line starts there (buf[i - 1] is "\n" or "\r"; buf[-1] must be readable), its bytes
// up to `end` agree with the format's prefix (a prefix cut by `end` counts), and for the text
// mailbox the line holds ">(" after the prefix or has no line end before `end`. The caller
// still tests the line whole: what the search passes over is no delimiter line, what it
// returns may be one.
std::size_t find_delimiter_start(SearchMethod method, const char* buf, std::size_t from,
                                 std::size_t end, StorageFormat format);

}  // namespace cgmail::internal
