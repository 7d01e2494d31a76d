// Text rules shared by the framework and the modules: what counts as white space, how a text
// is trimmed and cut into lines or fields, and how a value is shown in a log line. Pure
// functions over bytes; nothing here decodes text.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// True for the white space of the C locale: blank, tab, line feed, carriage return, vertical
// tab and form feed.
bool is_white_space(char c);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The pieces of `text` between the `separator` bytes: n separators give n + 1 pieces, so an
// empty text is one empty piece and a text that ends with a separator has an empty last one.
// With '\n' as separator this is the line splitter of output whose lines only a line feed
// ends (a carriage return stays part of its line). The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// The lines of `text` without their ends, where "\n", "\r\n" and a lone "\r" each end a line;
// counted as split() counts (a text that ends with a line end has an empty last line). The
// views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Reads the unsigned decimal number that is all of `text` into `value`: one or more digits
// '0'-'9' and nothing else (no sign, blank or prefix), within the range of `Number`. False,
// with `value` unspecified, for anything else.
template <typename Number>
bool parse_whole_number(std::string_view text, Number& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Shows a whole value in a log line.
inline constexpr std::size_t kWholeValue = std::string_view::npos;
// Bytes of a value that a log line shows when the value may be as long as a line of mail.
inline constexpr std::size_t kShownValueBytes = 200;

// `text` made safe for one log line: a backslash doubled, CR, LF and tab as "\r", "\n" and
// "\t", every other control byte and DEL as "\xNN" (two lower-case hex digits); other bytes,
// 8-bit ones included, as they are. When `text` is longer than `max_bytes`, only its first
// `max_bytes` bytes are shown, followed by "...".
std::string escape_for_log(std::string_view text, std::size_t max_bytes = kWholeValue);

}  // namespace ks
