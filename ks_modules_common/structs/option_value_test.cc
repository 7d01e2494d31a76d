// OptionValue: truth, equality across kinds, text forms and map order.
#include "ks_modules_common/structs/option_value.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

// Builds a list nested 200,000 levels by wrapping the current value again and again. The test then
// copies it, tears the copy down through move assignment and finally destroys the original at
// scope end, which exercises the copy constructor, move assignment and destructor.
TEST(OptionValueTest, DeepValuesCopyAndGoWithoutDeepRecursion) {
  // Far deeper than any stack would take one frame per level.
  OptionValue deep = OptionValue::list();
  for (int level = 0; level < 200'000; ++level) {
    OptionValue outer = OptionValue::list();
    outer.as_list().push_back(std::move(deep));
    deep = std::move(outer);
  }
  OptionValue copy = deep;
  OptionValue wrapped = OptionValue::map({{"k", std::move(copy)}});
  // Assigning a scalar over the map releases the whole deep copy through move assignment's
  // teardown.
  wrapped = OptionValue(1);
  EXPECT_EQ(wrapped, OptionValue(1));
  EXPECT_TRUE(deep.is_list());
}

// The copy must keep the map's key order and each node's source text, and it must be independent:
// appending to the copy's list leaves the original's list at three items.
TEST(OptionValueTest, CopyKeepsKindsSourcesAndOrder) {
  OptionValue original = OptionValue::map({{"b", OptionValue::list({1, "x", nullptr})}, {"a", 2.5}});
  original.find("a")->source = "2.50";
  OptionValue copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.as_map()[0].first, "b");
  EXPECT_EQ(copy.find("a")->source, "2.50");
  copy.find("b")->as_list().push_back(3);
  EXPECT_EQ(original.find("b")->as_list().size(), 3u) << "a copy shares nothing";
}

TEST(OptionValueTest, Truth) {
  struct Case { const char* label; OptionValue value; bool expected; };
  // Negative numbers and any time stamp count as true; only the zero, empty and null forms are
  // false.
  const Case cases[] = {
      {"null", OptionValue(), false},
      {"false", false, false},
      {"true", true, true},
      {"zero", 0, false},
      {"negative", -1, true},
      {"float zero", 0.0, false},
      {"empty text", "", false},
      {"text", "no", true},
      {"empty list", OptionValue::list(), false},
      {"list", OptionValue::list({1}), true},
      {"empty map", OptionValue::map(), false},
      {"map", OptionValue::map({{"k", OptionValue()}}), true},
      {"time stamp", OptionValue::timestamp("2001-12-14"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.truthy(), c.expected) << c.label;
}

TEST(OptionValueTest, Equality) {
  struct Case { const char* label; OptionValue a; OptionValue b; bool equal; };
  // true equals 1 by numeric value, but text never matches a number or a flag. Since map values
  // compare the same way, {a: 1} equals {a: true} in another order.
  const Case cases[] = {
      {"same text", "t", "t", true},
      {"text case matters", "t", "T", false},
      {"text never equals number", "1", 1, false},
      {"text never equals flag", "true", true, false},
      {"flag equals one", true, 1, true},
      {"int equals float", 2, 2.0, true},
      {"null equals null", OptionValue(), OptionValue(), true},
      {"null is not empty text", OptionValue(), "", false},
      {"lists element-wise", OptionValue::list({1, "a"}), OptionValue::list({1, "a"}), true},
      {"list order matters", OptionValue::list({1, 2}), OptionValue::list({2, 1}), false},
      {"map order does not matter", OptionValue::map({{"a", 1}, {"b", "x"}}), OptionValue::map({{"b", "x"}, {"a", true}}),
       true},
      {"map values compared", OptionValue::map({{"a", 1}}), OptionValue::map({{"a", "1"}}), false},
      {"map keys compared", OptionValue::map({{"a", 1}}), OptionValue::map({{"b", 1}}), false},
      {"map sizes compared", OptionValue::map({{"a", 1}}), OptionValue::map({{"a", 1}, {"b", 2}}), false},
      {"time stamp is not its text", OptionValue::timestamp("2001-12-14"), "2001-12-14", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.label;
}

TEST(OptionValueTest, TextForms) {
  struct Case { const char* label; OptionValue value; const char* str; const char* repr; };
  // Only text differs between the two forms, bare for str and quoted for repr; a whole float keeps
  // ".0" in both.
  const Case cases[] = {
      {"text", "a b", "a b", "'a b'"},
      {"flags", true, "True", "True"},
      {"null", OptionValue(), "None", "None"},
      {"int", -42, "-42", "-42"},
      {"whole float", 3.0, "3.0", "3.0"},
      {"float", 0.5, "0.5", "0.5"},
      {"list", OptionValue::list({"a", 1, false}), "['a', 1, False]", "['a', 1, False]"},
      {"map", OptionValue::map({{"k", "v"}, {"n", OptionValue()}}), "{'k': 'v', 'n': None}",
       "{'k': 'v', 'n': None}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.str(), c.str) << c.label;
    EXPECT_EQ(c.value.repr(), c.repr) << c.label;
  }
}

TEST(OptionValueTest, LiteralIsTextNotFlag) {
  // Checks that a literal picks the const char* constructor rather than converting its pointer to
  // bool.
  OptionValue v = "abc";
  EXPECT_TRUE(v.is_text());
}

// Re-setting "b" replaces its value but keeps its first slot, so the size stays 2; find on text
// returns nullptr instead of throwing.
TEST(OptionValueTest, MapKeepsInsertionOrderAndUniqueKeys) {
  OptionValue map = OptionValue::map();
  map.set("b", 1);
  map.set("a", 2);
  map.set("b", 3);
  ASSERT_EQ(map.as_map().size(), 2u);
  EXPECT_EQ(map.as_map()[0].first, "b");
  EXPECT_EQ(*map.find("b"), OptionValue(3));
  EXPECT_EQ(map.find("c"), nullptr);
  EXPECT_EQ(OptionValue("x").find("x"), nullptr);
}

}  // namespace
}  // namespace ks
