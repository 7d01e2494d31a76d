// The driver's pure text helpers; its behaviour as a whole is tested through the probe
// program in tests/e2e.
#include "ks_modules_common/module.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

// Each row is checked on its own, and a failure prints the row's label.
TEST(FillPlaceholders, FillsNamedPlaceholdersAndKeepsUnknownOnes) {
  struct Row {
    const char* label;
    const char* text;
    const char* expected;
  };
  const std::vector<std::pair<std::string, std::string>> values = {
      {"a", "1"}, {"long_name", "True"}, {"braces", "{'k'}"}};
  // The braces row shows the fill is a single pass: the value "{'k'}" put in is not read again as
  // a placeholder. An unknown name or an unclosed "{" is left exactly as written.
  const Row rows[] = {
      {"no placeholder", "plain text\n", "plain text\n"},
      {"one inside brackets", "x: [{a}]\n", "x: [1]\n"},
      {"two on a line", "{a}{long_name}", "1True"},
      {"value holding braces is not filled again", "[{braces}]", "[{'k'}]"},
      {"unknown placeholder stays", "[{missing}] [{a}]", "[{missing}] [1]"},
      {"unclosed brace stays", "x {a", "x {a"},
      {"empty text", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fill_placeholders(row.text, values), row.expected) << row.label;
  }
}

TEST(BreaksDirectiveLine, OnlyCarriageReturnAndLineFeedBreak) {
  // Spaces, tabs, quotes, ';' and '$(' in a path leave the line whole; only '\n' or '\r' break it.
  EXPECT_FALSE(breaks_directive_line("/work dir/a b;$(x)\t'q'"));
  EXPECT_FALSE(breaks_directive_line(""));
  EXPECT_TRUE(breaks_directive_line("a\nMAIN ARCHIVE FILENAME:/x"));
  EXPECT_TRUE(breaks_directive_line("a\rb"));
}

}  // namespace
}  // namespace ks
