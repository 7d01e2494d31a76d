// Text rules; see text_rules.h.
#include "ks_modules_common/platform/text_rules.h"

namespace ks {

// Only these six ASCII bytes count as white space. NUL, 0xA0 and all other bytes do not.
bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Only narrows the view and never copies. For example, " \ta b\n" becomes "a b", and text made
// only of white space becomes an empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// Example with '|': for "a||b", pos 0 finds 1 and gives "a", pos 2 finds 2 and gives "", then pos
// 3 finds nothing and gives "b". That is three pieces for two separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0;;) {
    const std::size_t next = text.find(separator, pos);
    if (next == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
    // A CR directly followed by LF is taken as one line end. For "a\r\nb", end is 1 and pos
    // becomes 2; text[2] is '\n', so pos becomes 3 and the next line is "b". LF followed by CR
    // stays two ends.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

std::string escape_for_log(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // substr clamps max_bytes to the text's size, so kWholeValue shows the whole text.
  const std::string_view shown = text.substr(0, max_bytes);
  std::string out;
  // Only a lower bound, because each escape grows the output by one to three bytes.
  out.reserve(shown.size());
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  // The "..." is added only when bytes were dropped. The cut counts input bytes, not escaped
  // output.
  if (shown.size() < text.size()) out += "...";
  return out;
}

}  // namespace ks
