// Tables for the text rules of the module's resources and paths.
#include "ks_module_communigate_pro_mail/resource_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cgmail {
namespace {

TEST(ResourceName, SplitsAtTheFirstSlashAndTheLastPoint) {
  struct Row {
    const char* resource;
    const char* domain;
    const char* user_mailbox;
    const char* username;
  };
  const Row rows[] = {
      {"example.com/user1.macnt", "example.com", "user1.macnt", "user1"},
      {"example.com/first.last.macnt", "example.com", "first.last.macnt", "first.last"},
      {"example.com/nodot", "example.com", "nodot", ""},
      {"example.com", "example.com", "", ""},
      {"d/a/b.macnt", "d", "a/b.macnt", "a/b"},
  };
  for (const Row& row : rows) {
    ResourceParts parts = split_resource(row.resource);
    EXPECT_EQ(parts.domain, row.domain) << row.resource;
    EXPECT_EQ(parts.user_mailbox, row.user_mailbox) << row.resource;
    EXPECT_EQ(parts.username, row.username) << row.resource;
  }
}

TEST(PathText, ParentPartAndLineBreaks) {
  EXPECT_EQ(parent_part("/a/b/user1.macnt"), "/a/b");
  EXPECT_EQ(parent_part("/user1.macnt"), "/");
  EXPECT_EQ(parent_part("a//b"), "a");
  EXPECT_EQ(parent_part("plain"), "");
  EXPECT_TRUE(holds_line_break_or_nul(std::string("a\0", 2)));
  EXPECT_FALSE(holds_line_break_or_nul("a b\t"));
}

}  // namespace
}  // namespace cgmail
