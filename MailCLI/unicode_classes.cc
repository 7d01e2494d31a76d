// Lookups in the generated tables; strict UTF-8 decoding (no overlongs, no surrogates).
#include "MailCLI/unicode_classes.h"

#include <algorithm>

#include "MailCLI/unicode_tables.h"

namespace mailcli::unicode {

namespace {

// The ranges must be sorted by their first code point and must not overlap: upper_bound finds the
// first range starting above cp, so only the range before it can hold cp. For ranges [0x09..0x0D]
// and [0x20..0x20] and cp 0x0B, upper_bound stops at the second range, and the first ends at 0x0D,
// which is at least 0x0B.
bool in_ranges(const CodePointRange* ranges, std::size_t count, char32_t cp) {
  const CodePointRange* end = ranges + count;
  const CodePointRange* it =
      std::upper_bound(ranges, end, cp, [](char32_t value, const CodePointRange& r) { return value < r.first; });
  return it != ranges && cp <= (it - 1)->last;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Decoded decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  int length;
  char32_t cp;
  char32_t minimum;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 could only give
  // values above 0x10FFFF, so they fall to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  // A truncated sequence, like any other error, consumes one byte, so the caller resumes at the
  // next byte.
  if (i + length > text.size()) return {kInvalid, 1};
  for (int k = 1; k < length; ++k) {
    if (!continuation(byte(i + k))) return {kInvalid, 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
  // surrogate.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalid, 1};
  return {cp, length};
}

bool is_space(char32_t cp) { return in_ranges(kSpaceRanges, kSpaceRangeCount, cp); }

bool is_word(char32_t cp) { return in_ranges(kWordRanges, kWordRangeCount, cp); }

// kDigitZeros must be sorted. The nearest zero at or below cp is found, and cp counts as a digit
// only within the ten code points from that zero. With a zero at 0x30, 0x39 gives 9 and 0x3A gives
// -1.
int digit_value(char32_t cp) {
  const char32_t* end = kDigitZeros + kDigitZeroCount;
  const char32_t* it = std::upper_bound(kDigitZeros, end, cp);
  if (it == kDigitZeros) return -1;
  char32_t zero = *(it - 1);
  return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

}  // namespace mailcli::unicode
