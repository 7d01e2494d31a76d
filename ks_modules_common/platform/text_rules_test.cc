// Tables for the shared text rules.
#include "ks_modules_common/platform/text_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

using Pieces = std::vector<std::string_view>;

// Every test in this file is a table of cases. The label streamed on a failure names the case that
// failed.
TEST(TextRulesTest, TrimTakesTheWhiteSpaceOfBothEnds) {
  struct Case { const char* label; std::string text; std::string_view expected; };
  // The NUL cases are built with explicit lengths, because a const char* conversion would stop at
  // the first NUL.
  const Case cases[] = {
      {"every white space byte", " \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
      {"inner white space stays", "a \t b", "a \t b"},
      {"only white space", " \r\n", ""},
      {"empty", "", ""},
      {"NUL is no white space", std::string("\0a\0", 3), std::string_view("\0a\0", 3)},
      {"8-bit byte is no white space", "\xa0x\xa0", "\xa0x\xa0"},
  };
  // trim returns a view into c.text, which the array keeps alive for the whole comparison.
  for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.expected) << c.label;
}

TEST(TextRulesTest, SplitGivesOneMorePieceThanSeparators) {
  struct Case { const char* label; const char* text; char separator; Pieces expected; };
  // An empty text still gives one piece: find fails at pos 0, and substr(0) of "" is pushed. The
  // last case shows that split leaves '\r' inside the piece.
  const Case cases[] = {
      {"empty text is one empty piece", "", '|', {""}},
      {"no separator", "abc", '|', {"abc"}},
      {"fields", "a|b||c", '|', {"a", "b", "", "c"}},
      {"separator at both ends", "|a|", '|', {"", "a", ""}},
      {"lines of a line feed only, CR kept", "a\r\nb\n", '\n', {"a\r", "b", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text, c.separator), c.expected) << c.label;
}

TEST(TextRulesTest, SplitLinesEndsALineAtEachKindOfLineEnd) {
  struct Case { const char* label; const char* text; Pieces expected; };
  // Tracing "\n\r\n\r": the LF ends "", the CR LF pair ends "", the lone CR ends "", and the final
  // empty view is the fourth line.
  const Case cases[] = {
      {"empty text is one empty line", "", {""}},
      {"no line end", "a", {"a"}},
      {"line feed", "a\nb", {"a", "b"}},
      {"CR LF is one line end", "a\r\nb", {"a", "b"}},
      {"lone CR", "a\rb", {"a", "b"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"final line end gives an empty last line", "a\r\n", {"a", ""}},
      {"empty lines kept", "\n\r\n\r", {"", "", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.expected) << c.label;
}

TEST(TextRulesTest, EscapeForLogKeepsAValueOnOneLine) {
  struct Case { const char* label; std::string text; std::size_t max_bytes; std::string expected; };
  // The last case cuts "\n\n\n" at 2 input bytes. The result is two escapes of two characters
  // each, then "...", although the escaped text is longer than 2.
  const Case cases[] = {
      {"plain text", "user1@example.com", kWholeValue, "user1@example.com"},
      {"named escapes and backslash", std::string("a\r\nb\0c\\", 7), kWholeValue, "a\\r\\nb\\x00c\\\\"},
      {"tab", "a\tb", kWholeValue, "a\\tb"},
      {"other control bytes and DEL", "\x01\x1f\x7f", kWholeValue, "\\x01\\x1f\\x7f"},
      {"8-bit bytes as they are", "a\x01\xe9|b", kWholeValue, "a\\x01\xe9|b"},
      {"cut after the shown bytes", std::string(300, 'x'), kShownValueBytes, std::string(200, 'x') + "..."},
      {"exactly the shown bytes is not cut", std::string(200, 'x'), kShownValueBytes, std::string(200, 'x')},
      {"the cut counts bytes before escaping", "\n\n\n", 2, "\\n\\n..."},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_for_log(c.text, c.max_bytes), c.expected) << c.label;
}

// A rejected case's value column is never compared, because a failed parse leaves the value
// unspecified.
TEST(TextRulesTest, ParseWholeNumberTakesOnlyDigitsThatFitTheType) {
  struct Case {
    std::string_view text;
    bool accepted;
    unsigned long long value;
  };
  // "18446744073709551615" must be accepted as the largest unsigned long long. One more digit step
  // puts it out of range, which from_chars reports as a failure.
  const Case unsigned_cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"007", true, 7},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"18446744073709551616", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1\n", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : unsigned_cases) {
    unsigned long long value = 0;
    EXPECT_EQ(parse_whole_number(c.text, value), c.accepted) << c.text;
    // The value is checked only for accepted cases; for the others only the false result matters.
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A signed type takes no sign either, and nothing beyond its own range.
  int small = 0;
  // 2147483647 is accepted into the int, and 2147483648 is rejected by from_chars as out of range.
  EXPECT_TRUE(parse_whole_number("2147483647", small));
  EXPECT_EQ(small, 2147483647);
  EXPECT_FALSE(parse_whole_number("2147483648", small));
  // "-5" fails the digit-only check before from_chars, which would otherwise accept a sign for a
  // signed type.
  EXPECT_FALSE(parse_whole_number("-5", small));
}

}  // namespace
}  // namespace ks
