// Path text rules.
#include "ks_modules_common/platform/path_text.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

// Exactly two leading separators are kept, and three collapse to one. ".." right after the root is
// dropped. In a relative path, ".." cancels only a component before it that is not "..", so
// "../a/../../b" gives "../../b".
TEST(PathTextTest, Normalize) {
  struct Case { const char* label; const char* path; const char* expected; };
  const Case cases[] = {
      {"dot-dot and doubles", "/tmp//wd/../x/", "/tmp/x"},
      {"dot components", "/a/./b/.", "/a/b"},
      {"dot-dot after root dropped", "/../a", "/a"},
      {"root", "/", "/"},
      {"two leading separators kept", "//a//b", "//a/b"},
      {"three leading separators collapse", "///a", "/a"},
      {"blank kept as is", "/tmp/a b/", "/tmp/a b"},
      {"relative dot-dot kept", "../a/../../b", "../../b"},
      {"relative collapses to dot", "a/..", "."},
      {"empty", "", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_posix_path(c.path), c.expected) << c.label;
}

TEST(PathTextTest, Join) {
  struct Case { const char* label; const char* first; const char* second; const char* expected; };
  // An empty second part still gets the separator: "/wd" and "" give "/wd/".
  const Case cases[] = {
      {"separator added", "/wd", "a.snap", "/wd/a.snap"},
      {"no doubled separator", "/wd/", "a", "/wd/a"},
      {"absolute second replaces", "/wd", "/x/y", "/x/y"},
      {"empty first", "", "a", "a"},
      {"empty second", "/wd", "", "/wd/"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.first, c.second), c.expected) << c.label;
}

TEST(PathTextTest, LastComponent) {
  struct Case { const char* label; const char* path; const char* expected; };
  // A trailing separator, or the root alone, gives an empty component rather than the one before
  // it.
  const Case cases[] = {
      {"after the last separator", "/srv/mail/INBOX.mbox", "INBOX.mbox"},
      {"no separator", "INBOX.mbox", "INBOX.mbox"},
      {"trailing separator", "/srv/mail/", ""},
      {"root", "/", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(last_component(c.path), c.expected) << c.label;
}

}  // namespace
}  // namespace ks
