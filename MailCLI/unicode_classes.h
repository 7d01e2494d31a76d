// Character classes of the CLI data format over UTF-8 bytes: white space, word
// characters and decimal digits by Unicode's count, with ASCII answered from a table.
#pragma once

#include <cstddef>
#include <string_view>

namespace mailcli::unicode {

// One decoded character: its code point (kInvalid for a byte that starts no valid UTF-8
// sequence) and the number of bytes it takes (1 for an invalid byte).
struct Decoded {
  char32_t code_point;
  int length;
};
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character at text[i]; i must be < text.size().
Decoded decode(std::string_view text, std::size_t i);

bool is_space(char32_t code_point);
// Letters, numbers (by Unicode's count) and the underscore.
bool is_word(char32_t code_point);
// The value 0..9 of a Unicode decimal digit, or -1.
int digit_value(char32_t code_point);

}  // namespace mailcli::unicode
