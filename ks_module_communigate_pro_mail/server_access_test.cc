// Tables for the text rules of the module's server access.
#include "ks_module_communigate_pro_mail/server_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace cgmail {
namespace {

namespace fs = std::filesystem;

// Each row feeds a whole script to base_folder_from_script and compares the full result, with the
// label naming the row on failure. The rows cover which line counts (the first match, no leading
// blanks, no export prefix, case), the three line ends, quoting and path normalisation.
TEST(BaseFolder, FirstMatchingLineOfTheScript) {
  struct Row {
    const char* label;
    std::string script;
    std::string expected;
  };
  const Row rows[] = {
      {"plain", "#!/bin/sh\nBASEFOLDER=/var/CommuniGate\n", "/var/CommuniGate"},
      {"other name", "BASEDIRECTORY=/srv/mail\n", "/srv/mail"},
      {"first of two wins", "BASEDIRECTORY=/one\nBASEFOLDER=/two\n", "/one"},
      {"empty value", "BASEFOLDER=\n", "."},
      {"empty value on the last line without line end", "BASEFOLDER=", "."},
      {"quoted, blank, trailing slash", "BASEFOLDER=\"/var/Communi Gate/\"\n", "/var/Communi Gate"},
      {"single quotes", "BASEFOLDER='/var/CG'\n", "/var/CG"},
      {"single quote without its pair stays", "BASEFOLDER='/var/CG\n", "'/var/CG"},
      {"leading blank does not count", "  BASEFOLDER=/x\nBASEFOLDER=/y\n", "/y"},
      {"export does not count", "export BASEFOLDER=/x\n", ""},
      {"other name inside the value", "BASEFOLDER=/a/BASEDIRECTORY=b\n", "/a/b"},
      {"CR LF line end", "BASEFOLDER=/var/CG\r\nX=1\r\n", "/var/CG"},
      {"lone CR line end", "X=1\rBASEFOLDER=/var/CG\rY=2", "/var/CG"},
      {"dot and dot-dot components", "BASEFOLDER=/var/./x/../CG//\n", "/var/CG"},
      {"8-bit bytes elsewhere in the script", "# r\xe9pertoire\nBASEFOLDER=/var/CG\n", "/var/CG"},
      {"no such line", "#!/bin/sh\nSTART=yes\n", ""},
      {"lower case name", "basefolder=/x\n", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(base_folder_from_script(row.script), row.expected) << row.label;
}

// Rows trace the split: "d/a/b.macnt" splits at its first slash into domain "d" and "a/b.macnt",
// whose last point then gives the user name "a/b".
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
  // A top-level entry keeps "/" as its parent rather than becoming empty, and the doubled slash of
  // "a//b" is dropped.
  EXPECT_EQ(parent_part("/user1.macnt"), "/");
  EXPECT_EQ(parent_part("a//b"), "a");
  EXPECT_EQ(parent_part("plain"), "");
  // The explicit length of 2 keeps the NUL inside the string; built from the literal alone, the
  // string would end before it.
  EXPECT_TRUE(holds_line_break_or_nul(std::string("a\0", 2)));
  EXPECT_FALSE(holds_line_break_or_nul("a b\t"));
}

class MailboxPath : public ::testing::Test {
 protected:
  // Each test gets a fresh directory from mkdtemp holding a real account directory
  // store/user1.macnt and an empty domains/d1 for the links; the destructor removes all of it.
  MailboxPath() {
    char pattern[] = "/tmp/mailbox_path_XXXXXX";
    root_ = fs::path(mkdtemp(pattern));
    fs::create_directories(root_ / "store" / "user1.macnt");
    fs::create_directories(root_ / "domains" / "d1");
  }
  ~MailboxPath() override { fs::remove_all(root_); }
  // A throwaway flag is passed when the test does not look at gave_up, so resolve_mailbox_path
  // always gets a valid pointer.
  std::string resolve(const fs::path& path, bool* gave_up = nullptr) {
    bool ignored = false;
    return resolve_mailbox_path(path.string(), gave_up ? gave_up : &ignored);
  }
  fs::path root_;
};

TEST_F(MailboxPath, LinksAreFollowedAgainstTheirDirectory) {
  const std::string real = (root_ / "store" / "user1.macnt").string();
  EXPECT_EQ(resolve(root_ / "store" / "user1.macnt"), real) << "a directory stands";
  EXPECT_EQ(resolve(real + "/"), real) << "trailing slash dropped";

  // The relative target is read against domains/d1, so "../../store/user1.macnt" climbs to root_
  // and lands on the real directory.
  fs::create_directory_symlink("../../store/user1.macnt", root_ / "domains" / "d1" / "rel.macnt");
  EXPECT_EQ(resolve(root_ / "domains" / "d1" / "rel.macnt"), real) << "one relative link";

  // twice.macnt points at rel.macnt, itself a link, so two hops must end at the same real path.
  fs::create_directory_symlink("rel.macnt", root_ / "domains" / "d1" / "twice.macnt");
  EXPECT_EQ(resolve(root_ / "domains" / "d1" / "twice.macnt"), real) << "a link to a link";

  fs::create_directory_symlink(real, root_ / "domains" / "d1" / "abs.macnt");
  EXPECT_EQ(resolve(root_ / "domains" / "d1" / "abs.macnt"), real) << "an absolute link";

  // Since real begins with "/", this builds "//tmp/..." ending in "/./", which must fold back to
  // the single-slash real path.
  EXPECT_EQ(resolve("//" + real.substr(1) + "/./"), real) << "leading double slash folded";
}

// Two links naming each other never reach a non-link, so the default 40 hops run out and gave_up
// is set; the returned path is not checked.
TEST_F(MailboxPath, ALinkLoopIsGivenUp) {
  fs::create_symlink("b", root_ / "a");
  fs::create_symlink("a", root_ / "b");
  bool gave_up = false;
  resolve(root_ / "a", &gave_up);
  EXPECT_TRUE(gave_up);
}

// The working directory is moved to root_ so the relative path resolves inside it, then restored
// so later tests see the old one.
TEST_F(MailboxPath, RelativePathIsMadeAbsolute) {
  fs::path old = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(resolve("store/user1.macnt/"), (root_ / "store" / "user1.macnt").string());
  fs::current_path(old);
}

}  // namespace
}  // namespace cgmail
