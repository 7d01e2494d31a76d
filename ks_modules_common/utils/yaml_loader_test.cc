/*
 * Checks load_document against YAML texts written inline: typed plain scalars and the `source`
 * they keep, repeated keys, empty documents, aliases, standard tags, merge keys, and a table of
 * refusals. Every case goes through the one public entry point and reads only `document` and
 * `error`. Success is asserted as an empty `error`, failure by a fragment of the message, so
 * changing the wording of a LoadError or a libyaml message can break these tests. In YAML 1.1
 * typing a leading zero makes an integer octal and "off" a boolean, and several expectations here
 * depend on that.
 */
#include "ks_modules_common/utils/yaml_loader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ks::yaml {
namespace {

// The document mixes plain, quoted and block scalars so each branch of the loader's scalar typing
// is reached in one parse.
TEST(YamlLoader, ConfigurationDocument) {
  auto r = load_document(
      "# mail server access\n"
      "CG_server_address: 10.0.0.5\n"
      "CG_server_port: 106\n"
      "admin_login: postmaster\n"
      "admin_password: 0123\n"
      "quoted: 'yes'\n"
      "flag: off\n"
      "empty:\n"
      "list: [a, 1]\n"
      "nested: {inner: 2.5}\n"
      "block: |\n"
      "  yes\n");
  ASSERT_EQ(r.error, "");
  const auto& doc = r.document;
  ASSERT_TRUE(doc.is_map());
  EXPECT_EQ(*doc.find("CG_server_address"), OptionValue("10.0.0.5"));
  EXPECT_EQ(*doc.find("CG_server_port"), OptionValue(106));
  // An unquoted password keeps the text it was written with next to its typed value.
  const auto* password = doc.find("admin_password");
  // 0123 read as YAML 1.1 octal is 1×64 + 2×8 + 3 = 83, while `source` still holds the four
  // written characters.
  EXPECT_EQ(*password, OptionValue(83));
  EXPECT_EQ(password->source, "0123");
  EXPECT_EQ(*doc.find("quoted"), OptionValue("yes"));
  // Quoted scalars skip typing and get no `source`, which is also why a quoted "<<" is never taken
  // as a merge key.
  EXPECT_FALSE(doc.find("quoted")->source.has_value());
  EXPECT_EQ(*doc.find("flag"), OptionValue(false));
  EXPECT_EQ(doc.find("flag")->source, "off");
  // A key with nothing after the colon gives an empty plain scalar, which resolves to null.
  EXPECT_TRUE(doc.find("empty")->is_null());
  EXPECT_EQ(*doc.find("list"), OptionValue(OptionValue::List{"a", 1}));
  EXPECT_EQ(*doc.find("nested")->find("inner"), OptionValue(2.5));
  // The literal block keeps its final newline and stays text even though its content reads "yes".
  EXPECT_EQ(*doc.find("block"), OptionValue("yes\n"));
}

// The map keeps keys in their first position: "a" stays first and its value is replaced in place
// by the later 3, leaving two entries.
TEST(YamlLoader, RepeatedKeyKeepsLastValueInFirstPlace) {
  auto r = load_document("a: 1\nb: 2\na: 3\n");
  ASSERT_EQ(r.error, "");
  const auto& map = r.document.as_map();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].first, "a");
  EXPECT_EQ(map[0].second, OptionValue(3));
}

TEST(YamlLoader, EmptyDocumentsAreNull) {
  // "" and the comment-only text reach the end of the stream with no document, which build() turns
  // into null; "---\n...\n" holds one empty plain scalar, and "~" and "null" resolve to null.
  for (const char* text : {"", "# only a comment\n", "~\n", "---\n...\n", "null"}) {
    SCOPED_TRACE(text);
    auto r = load_document(text);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.document.is_null());
  }
}

// Covers both tag paths: "!!" expands to the standard prefix and goes through tagged resolution,
// while a bare "!" forces text.
TEST(YamlLoader, AliasesAndStandardTags) {
  auto r = load_document(
      "base: &b {port: 106}\n"
      "copy: *b\n"
      "as_text: !!str 0123\n"
      "as_float: !!float 2\n"
      "plain_bang: ! 12\n"
      "members: !!set {a, b}\n");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(*r.document.find("copy")->find("port"), OptionValue(106));
  EXPECT_EQ(*r.document.find("as_text"), OptionValue("0123"));
  EXPECT_EQ(*r.document.find("as_float"), OptionValue(2.0));
  EXPECT_EQ(*r.document.find("plain_bang"), OptionValue("12"));
  // The !!set tag passes the collection tag check for mappings, and each member of the flow set is
  // a key with a null value.
  EXPECT_TRUE(r.document.find("members")->find("b")->is_null());
}

// `expected` is compared against the mapping under "conf" after merging; the top-level "<<" check
// confirms merge keys never appear as entries.
TEST(YamlLoader, MergeKeys) {
  struct Case {
    const char* label;
    std::string text;
    OptionValue expected;  // the mapping under "conf"
  };
  const Case cases[] = {
      {"one mapping",
       "base: &b {host: h, port: 106}\nconf:\n  <<: *b\n  login: admin\n",
       OptionValue::map({{"host", "h"}, {"port", 106}, {"login", "admin"}})},
      {"a written key wins, written before or after the merge",
       "base: &b {host: h, port: 106}\nconf:\n  port: 1\n  <<: *b\n  host: x\n",
       OptionValue::map({{"host", "x"}, {"port", 1}})},
      {"of a list of mappings the earlier wins",
       "a: &a {k: 1}\nb: &b {k: 2, l: 3}\nconf:\n  <<: [*a, *b]\n",
       OptionValue::map({{"k", 1}, {"l", 3}})},
      {"a quoted key is no merge", "conf: {'<<': 1}\n", OptionValue::map({{"<<", 1}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = load_document(c.text);
    ASSERT_EQ(r.error, "");
    ASSERT_NE(r.document.find("conf"), nullptr);
    EXPECT_EQ(*r.document.find("conf"), c.expected) << r.document.find("conf")->repr();
    EXPECT_EQ(r.document.find("<<"), nullptr);
  }
  // A scalar merge value fails in add_merge_sources with the "mapping or a list of mappings"
  // message; a list holding a scalar fails with "expected a mapping for merging".
  for (const char* text : {"conf: {<<: 1}\n", "conf: {<<: [1]}\n"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(load_document(text).error.find("for merging"), std::string::npos);
  }
}

TEST(YamlLoader, Refusals) {
  struct Case {
    const char* label;
    std::string text;
    const char* reason_part;
  };
  // 300 opening brackets go past the 256-level limit, so the depth check refuses the input and the
  // expected text is "deeper".
  std::string deep(300, '[');
  // Each anchor wraps the previous one in 250 written levels, within the limit for written
  // nesting; expanded, the last one nests 3,500 levels in a 7 KB text.
  std::string alias_chain;
  for (int i = 0; i < 14; ++i) {
    alias_chain += fmt::format("a{}: &a{} {}{}{}\n", i, i, std::string(250, '['),
                               i == 0 ? std::string("x") : fmt::format("*a{}", i - 1), std::string(250, ']'));
  }
  // Line and UTF-8 texts come from libyaml's own errors, "invalid time stamp" from scalar
  // resolution of a date with no 30 February, and the rest from the Builder's checks.
  const Case cases[] = {
      {"malformed mapping", "a: 1\n b: 2\n", "line 2"},
      {"unclosed flow", "a: [1, 2\n", "line"},
      {"second document", "a: 1\n---\nb: 2\n", "single document"},
      {"application type tag", "a: !!python/object/apply:os.system [ls]\n", "unsupported tag"},
      {"local tag on a mapping", "a: !thing {x: 1}\n", "unsupported tag"},
      {"control character", std::string("a: b\x01c\n"), "control characters"},
      {"invalid utf-8", "a: \xff\xfe\xfd\n", "UTF-8"},
      {"undefined alias", "a: *nowhere\n", "undefined alias"},
      {"list as key", "? [a, b]\n: 1\n", "not a scalar"},
      {"invalid date", "a: 2001-02-30\n", "invalid time stamp"},
      {"too deep", deep, "deeper"},
      {"too deep after alias expansion", alias_chain, "deeper"},
      {"alias bomb",
       "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
       "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
       "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
       "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
       "more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = load_document(c.text);
    // A failed load never returns a partial tree; the document is always null next to a non-empty
    // error.
    EXPECT_NE(r.error.find(c.reason_part), std::string::npos) << r.error;
    EXPECT_TRUE(r.document.is_null());
  }
}

}  // namespace
}  // namespace ks::yaml
