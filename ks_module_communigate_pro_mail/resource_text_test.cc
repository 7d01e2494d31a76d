// Tables for the text rules of the module's resources and paths.
#include "ks_module_communigate_pro_mail/resource_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

// Tables pin the resource split, the parent of a path and the line-break check. A scratch
// directory then gives read_file_bytes a file, a directory and a missing path, plus a size bound
// smaller than the file.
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
  // Built with length 2 so that the NUL reaches the check; a tab and a blank are not line breaks.
  EXPECT_TRUE(holds_line_break_or_nul(std::string("a\0", 2)));
  EXPECT_FALSE(holds_line_break_or_nul("a b\t"));
}

// The caller decides what an unreadable file means: the read only says why.
TEST(ReadFileBytes, ReadsABoundedRegularFileOrSaysWhyNot) {
  ks::fixtures::ScratchDir dir;
  ks::fixtures::write_file(dir / "script", "BASEFOLDER=/var/CommuniGate\n");
  std::filesystem::create_directory(dir / "directory");
  struct Row {
    const char* label;
    std::string path;
    std::size_t max_size;
    bool read;
    std::string bytes;
  };
  // In "too large", the script's 28 bytes exceed the bound of 4, so the read fails even though the
  // file is regular.
  const Row rows[] = {
      {"a regular file", dir / "script", 1024, true, "BASEFOLDER=/var/CommuniGate\n"},
      {"too large", dir / "script", 4, false, ""},
      {"a directory", dir / "directory", 1024, false, ""},
      {"missing", dir / "gone", 1024, false, ""},
  };
  for (const Row& row : rows) {
    std::string bytes;
    std::string error;
    EXPECT_EQ(read_file_bytes(row.path, row.max_size, &bytes, &error), row.read) << row.label;
    EXPECT_EQ(bytes, row.bytes) << row.label;
    // error is empty exactly when the read succeeds, and bytes stays empty on every failure row.
    EXPECT_EQ(error.empty(), row.read) << row.label << ": " << error;
  }
}

}  // namespace
}  // namespace cgmail
