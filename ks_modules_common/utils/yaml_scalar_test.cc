/*
 * Checks the YAML 1.1 scalar typing through resolve_plain_scalar and resolve_tagged_scalar. Tables
 * of plain texts are fed in, and the tests check the resulting kind and, for booleans, integers,
 * floats and text, the value. Time stamps are compared field by field through the defaulted
 * equality of Timestamp. Further tables cover texts shaped almost like time stamps, which must
 * stay text or fail, and explicit tags, which must either type the text as their kind or fail.
 * SCOPED_TRACE labels every row so a failing assertion names its case.
 */
#include "ks_modules_common/utils/yaml_scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ks::yaml {
namespace {

using Kind = Scalar::Kind;

// One plain-scalar row. Only the value field that matches kind is checked; the others keep their
// defaults.
struct PlainCase {
  const char* label;
  const char* text;
  Kind kind;
  // Expected value for the kind: boolean, integer or floating.
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
};

// Worked values: "0123" is octal 1*64+2*8+3 = 83, and "190:20:30" is 190*3600+20*60+30 = 685230.
// "0:30" goes to the octal branch, where ":" fails, so it stays text.
TEST(YamlScalar, PlainScalarsAreTypedByYaml11Rules) {
  // Aggregate initialization fills the fields in order. An integer row passes false for boolean to
  // reach integer, and a float row passes false and 0 before its value.
  const PlainCase cases[] = {
      {"empty is null", "", Kind::null},
      {"tilde", "~", Kind::null},
      {"null lower", "null", Kind::null},
      {"null title", "Null", Kind::null},
      {"null upper", "NULL", Kind::null},
      {"null mixed case is text", "nULL", Kind::text},
      {"yes", "yes", Kind::boolean, true},
      {"Yes", "Yes", Kind::boolean, true},
      {"YES", "YES", Kind::boolean, true},
      {"no", "no", Kind::boolean, false},
      {"No", "No", Kind::boolean, false},
      {"NO", "NO", Kind::boolean, false},
      {"true", "true", Kind::boolean, true},
      {"True", "True", Kind::boolean, true},
      {"TRUE", "TRUE", Kind::boolean, true},
      {"false", "false", Kind::boolean, false},
      {"False", "False", Kind::boolean, false},
      {"FALSE", "FALSE", Kind::boolean, false},
      {"on", "on", Kind::boolean, true},
      {"On", "On", Kind::boolean, true},
      {"ON", "ON", Kind::boolean, true},
      {"off", "off", Kind::boolean, false},
      {"Off", "Off", Kind::boolean, false},
      {"OFF", "OFF", Kind::boolean, false},
      {"y is text", "y", Kind::text},
      {"n is text", "n", Kind::text},
      {"Y is text", "Y", Kind::text},
      {"yEs is text", "yEs", Kind::text},
      {"tRUE is text", "tRUE", Kind::text},
      {"zero", "0", Kind::integer, false, 0},
      {"decimal", "106", Kind::integer, false, 106},
      {"signed decimal", "-17", Kind::integer, false, -17},
      {"plus sign", "+5", Kind::integer, false, 5},
      {"underscores", "1_000_000", Kind::integer, false, 1000000},
      {"octal", "0123", Kind::integer, false, 83},
      {"octal zero", "00", Kind::integer, false, 0},
      {"negative octal", "-010", Kind::integer, false, -8},
      {"not octal is text", "089", Kind::text},
      {"hex", "0x1F", Kind::integer, false, 31},
      {"hex lower with underscore", "0xdead_beef", Kind::integer, false, 0xdeadbeef},
      {"binary", "0b1010", Kind::integer, false, 10},
      {"binary with bad digit is text", "0b102", Kind::text},
      {"bare hex prefix is text", "0x", Kind::text},
      {"underscore-only binary is text", "0b_", Kind::text},
      {"sexagesimal", "190:20:30", Kind::integer, false, 685230},
      {"sexagesimal one group", "1:30", Kind::integer, false, 90},
      {"sexagesimal negative", "-1:00", Kind::integer, false, -60},
      {"sexagesimal group above 59 is text", "1:60", Kind::text},
      {"sexagesimal from zero is text", "0:30", Kind::text},
      {"int64 max", "9223372036854775807", Kind::integer, false, std::numeric_limits<std::int64_t>::max()},
      {"int64 min", "-9223372036854775808", Kind::integer, false, std::numeric_limits<std::int64_t>::min()},
      {"overflow stays text", "9223372036854775808", Kind::text},
      {"float", "1.5", Kind::floating, false, 0, 1.5},
      {"float trailing dot", "3.", Kind::floating, false, 0, 3.0},
      {"float leading dot", ".5", Kind::floating, false, 0, 0.5},
      {"float negative leading dot", "-.5", Kind::floating, false, 0, -0.5},
      {"float exponent", "6.8523015e+5", Kind::floating, false, 0, 685230.15},
      {"float underscores", "685_230.15", Kind::floating, false, 0, 685230.15},
      {"float sexagesimal", "190:20:30.15", Kind::floating, false, 0, 685230.15},
      {"float zero", "0.0", Kind::floating, false, 0, 0.0},
      {"exponent without sign is text", "1.0e5", Kind::text},
      {"exponent without dot is text", "1e+5", Kind::text},
      {"lone dot is text", ".", Kind::text},
      {"two dots is text", "1.2.3", Kind::text},
      {"version-like is text", "10.0.0.1", Kind::text},
      {"text", "mail.example.com", Kind::text},
      {"text with blank", "two words", Kind::text},
  };
  // Each row is resolved on its own; no state carries between rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = resolve_plain_scalar(c.text);
    // An ASSERT failure returns from the whole test function, so the remaining rows are skipped.
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.scalar.kind, c.kind);
    switch (c.kind) {
      case Kind::boolean:
        EXPECT_EQ(r.scalar.boolean, c.boolean);
        break;
      case Kind::integer:
        EXPECT_EQ(r.scalar.integer, c.integer);
        break;
      case Kind::floating:
        // Near-equality is used because "6.8523015e+5", "685_230.15" and "190:20:30.15" reach
        // 685230.15 through different arithmetic.
        EXPECT_DOUBLE_EQ(r.scalar.floating, c.floating);
        break;
      case Kind::text:
        // Text must equal the input exactly, including the overflowing "9223372036854775808".
        EXPECT_EQ(r.scalar.text, c.text);
        break;
      // Null has no value to check, and time stamps have their own test.
      default:
        break;
    }
  }
}

TEST(YamlScalar, SpecialFloats) {
  // Special values are checked by class: NaN never equals itself, so EXPECT_EQ cannot test it.
  EXPECT_TRUE(std::isinf(resolve_plain_scalar(".inf").scalar.floating));
  EXPECT_LT(resolve_plain_scalar("-.Inf").scalar.floating, 0);
  EXPECT_TRUE(std::isnan(resolve_plain_scalar(".NaN").scalar.floating));
  // A sign in front of ".nan" makes it text, while a sign in front of ".Inf" is allowed.
  EXPECT_EQ(resolve_plain_scalar("-.nan").scalar.kind, Kind::text);
  EXPECT_EQ(resolve_plain_scalar(".infinity").scalar.kind, Kind::text);
}

TEST(YamlScalar, TimeStamps) {
  struct Case {
    const char* label;
    const char* text;
    Timestamp expected;
  };
  // Designated initializers leave the time and zone fields of the bare date at their defaults.
  // ".1" is 100000000 nanoseconds, "Z" sets has_offset with offset 0, "-5" is -300 minutes and
  // "+05:30" is 330. A one-digit hour is accepted, and a row without a zone keeps has_offset
  // false.
  const Case cases[] = {
      {"date", "2002-12-14", {.year = 2002, .month = 12, .day = 14}},
      {"canonical", "2001-12-15T02:59:43.1Z",
       {2001, 12, 15, true, 2, 59, 43, 100000000, true, 0}},
      {"spaced with offset", "2001-12-14 21:59:43.10 -5",
       {2001, 12, 14, true, 21, 59, 43, 100000000, true, -300}},
      {"lower t and offset minutes", "2001-12-14t21:59:43+05:30",
       {2001, 12, 14, true, 21, 59, 43, 0, true, 330}},
      {"no zone", "2001-12-15 2:59:43", {2001, 12, 15, true, 2, 59, 43, 0, false, 0}},
      {"one-digit month with time", "2001-1-5 10:00:00", {2001, 1, 5, true, 10, 0, 0, 0, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = resolve_plain_scalar(c.text);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.scalar.kind, Kind::timestamp);
    // The defaulted operator== compares every field, nanosecond and offset included.
    EXPECT_EQ(r.scalar.timestamp, c.expected);
  }
}

TEST(YamlScalar, NearTimeStampsAndInvalidValues) {
  struct Case {
    const char* label;
    const char* text;
    bool fails;  // else: plain text
  };
  // The first rows lack the time-stamp shape and must resolve to text without error. The rest have
  // the shape but hold an impossible month, day or hour, and must fail.
  const Case cases[] = {
      {"one-digit month without time is text", "2001-1-05", false},
      {"missing seconds is text", "2001-12-14 21:59", false},
      {"trailing garbage is text", "2001-12-14 21:59:43 x", false},
      {"five-digit year is text", "20011-12-14", false},
      {"month 13 fails", "2001-13-01", true},
      {"february 30 fails", "2001-02-30", true},
      {"february 29 of a common year fails", "2001-02-29", true},
      {"hour 24 fails", "2001-12-14 24:00:00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = resolve_plain_scalar(c.text);
    if (c.fails) {
      EXPECT_NE(r.error, "");
    } else {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.scalar.kind, Kind::text);
    }
  }
  // 2000 is a leap year because it is divisible by 400, so its February 29 resolves.
  EXPECT_EQ(resolve_plain_scalar("2000-02-29").scalar.kind, Kind::timestamp);
}

TEST(YamlScalar, ExplicitTags) {
  struct Case {
    const char* label;
    const char* tag;
    const char* text;
    Kind kind;  // ignored when it fails
    bool fails;
  };
  // "str" keeps words that would otherwise be booleans or octal integers as text. "0x10" is an
  // integer under int, and "3" under float becomes floating. "!secret" lacks the standard prefix,
  // and "binary" and the application-type name are refused by name.
  const Case cases[] = {
      {"str keeps a boolean word as text", "tag:yaml.org,2002:str", "yes", Kind::text, false},
      {"str keeps digits as text", "tag:yaml.org,2002:str", "0123", Kind::text, false},
      {"int", "tag:yaml.org,2002:int", "0x10", Kind::integer, false},
      {"int refuses text", "tag:yaml.org,2002:int", "ten", Kind::text, true},
      {"float accepts an integer", "tag:yaml.org,2002:float", "3", Kind::floating, false},
      {"bool", "tag:yaml.org,2002:bool", "off", Kind::boolean, false},
      {"bool refuses y", "tag:yaml.org,2002:bool", "y", Kind::text, true},
      {"null", "tag:yaml.org,2002:null", "", Kind::null, false},
      {"timestamp", "tag:yaml.org,2002:timestamp", "2002-12-14", Kind::timestamp, false},
      {"binary is refused", "tag:yaml.org,2002:binary", "AAAA", Kind::text, true},
      {"application type is refused", "tag:yaml.org,2002:python/object/apply:os.system", "x",
       Kind::text, true},
      {"local tag is refused", "!secret", "x", Kind::text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = resolve_tagged_scalar(c.tag, c.text);
    // For failing rows the kind is not checked.
    if (c.fails) {
      EXPECT_NE(r.error, "");
      continue;
    }
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.scalar.kind, c.kind);
  }
  // The converted value is checked as well, not only the kind.
  EXPECT_DOUBLE_EQ(resolve_tagged_scalar("tag:yaml.org,2002:float", "3").scalar.floating, 3.0);
}

}  // namespace
}  // namespace ks::yaml
