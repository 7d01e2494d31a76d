// The no-follow directory walk: what stops it, and that nothing beyond a link is reached or
// made.
#include "ks_modules_common/platform/directory_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using fixtures::ScratchDir;
using fixtures::write_file;

// Empty and "." give no components; repeated separators and "." drop out, while ".." is kept as a
// component of its own. A leading "/" is dropped, so "/a" gives the same single component as "a".
TEST(DirectoryWalkTest, PathComponents) {
  struct Case {
    const char* path;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {"", {}},          {".", {}},          {"a", {"a"}},
      {"a//./b/", {"a", "b"}}, {"./a/../b", {"a", "..", "b"}}, {"/a", {"a"}},
  };
  // Streaming the path after the assertion makes a failing case name its input.
  for (const Case& c : cases) EXPECT_EQ(path_components(c.path), c.parts) << c.path;
}

// The same directory on disk as `path`.
bool is_directory_of(int fd, const std::string& path) {
  // Compares the device and inode of the open descriptor with those of the path. lstat does not
  // follow a link at the path's end, so a path ending in a link never matches a directory
  // descriptor. Either call failing gives false.
  struct stat by_fd {};
  struct stat by_path {};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

// Each test gets a fresh root and a separate outside directory that mirrors b/c. A walk that
// wrongly followed "a/link" would therefore find real directories and succeed, instead of failing
// for want of them.
class DirectoryWalkTree : public ::testing::Test {
 protected:
  // root/a/b/c, root/a/file, root/a/link -> outside, root/a/b/dangling -> nowhere.
  DirectoryWalkTree() {
    fs::create_directories(root_ / "a/b/c");
    fs::create_directories(outside_ / "b/c");
    write_file(root_ / "a/file", "");
    fs::create_directory_symlink(outside_.path(), root_ / "a/link");
    // The link's target, root/nowhere, is never created; the make test checks that it still does
    // not exist afterwards.
    fs::create_directory_symlink(root_ / "nowhere", root_ / "a/b/dangling");
    // Every walk in these tests starts from this descriptor, with a path given relative to it.
    root_fd_ = UniqueFd(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  ScratchDir root_;
  ScratchDir outside_;
  UniqueFd root_fd_;
};

// "walked" is the prefix up to and including the component that stopped the walk. For example,
// "a/link/b/c" stops at "a/link", so nothing under outside_ is reached.
TEST_F(DirectoryWalkTree, OpensWhatIsThereAndStopsAtAnythingElse) {
  struct Case {
    const char* label;
    const char* path;
    WalkStop stop;
    const char* walked;
  };
  const Case cases[] = {
      {"nested directory", "a/b/c", WalkStop::kReached, "a/b/c"},
      {"nothing to walk", "", WalkStop::kReached, ""},
      {"link as the last component", "a/link", WalkStop::kLink, "a/link"},
      {"link on the way", "a/link/b/c", WalkStop::kLink, "a/link"},
      {"dangling link", "a/b/dangling/x", WalkStop::kLink, "a/b/dangling"},
      {"file on the way", "a/file/x", WalkStop::kNotDirectory, "a/file"},
      {"missing", "a/missing/x", WalkStop::kMissing, "a/missing"},
  };
  for (const Case& c : cases) {
    DirectoryWalk walk = open_directory_below(root_fd_.get(), path_components(c.path));
    EXPECT_EQ(walk.stop, c.stop) << c.label;
    EXPECT_EQ(walk.walked, c.walked) << c.label;
    // Only a reached walk holds an open descriptor; every other stop leaves it closed.
    EXPECT_EQ(walk.fd.is_open(), c.stop == WalkStop::kReached) << c.label;
    if (walk.reached()) {
      EXPECT_TRUE(is_directory_of(walk.fd.get(), root_ / c.path)) << c.label;
      // The descriptor differs from the root's even for the empty path, where the walk reaches the
      // root itself.
      EXPECT_NE(walk.fd.get(), root_fd_.get()) << c.label << ": the walk owns its descriptor";
    }
  }
  // reason() puts the given base before the walked prefix and quotes the result. The base is used
  // only as text, as "/w" shows. The component "b" after the link is not mentioned.
  EXPECT_EQ(open_directory_below(root_fd_.get(), path_components("a/link/b")).reason(root_.path()),
            "'" + root_ / "a/link" + "' is a symbolic link");
  EXPECT_EQ(open_directory_below(root_fd_.get(), path_components("a/file")).reason("/w"),
            "'/w/a/file' is not a directory");
}

// record receives each prefix the walk creates, in order. The existing "a" and "a/b" are not
// reported.
TEST_F(DirectoryWalkTree, MakesWhatIsMissingButNothingBeyondALink) {
  std::vector<std::string> made;
  auto record = [&](const std::string& walked) { made.push_back(walked); };
  DirectoryWalk walk = make_directory_below(root_fd_.get(), path_components("a/b/new/deeper"), 0755, record);
  ASSERT_TRUE(walk.reached());
  EXPECT_TRUE(is_directory_of(walk.fd.get(), root_ / "a/b/new/deeper"));
  EXPECT_EQ(made, (std::vector<std::string>{"a/b/new", "a/b/new/deeper"}));

  made.clear();
  // Both walks meet a link before any missing component. record is never called, and nothing is
  // created through the link: neither under outside_ nor at the dangling target root/nowhere.
  walk = make_directory_below(root_fd_.get(), path_components("a/link/b/new"), 0755, record);
  EXPECT_EQ(walk.stop, WalkStop::kLink);
  walk = make_directory_below(root_fd_.get(), path_components("a/b/dangling/new"), 0755, record);
  EXPECT_EQ(walk.stop, WalkStop::kLink);
  EXPECT_TRUE(made.empty());
  EXPECT_FALSE(fs::exists(outside_ / "b/new"));
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// A directory swapped for a link between two walks is not followed by the second.
TEST_F(DirectoryWalkTree, ADirectorySwappedForALinkIsNotFollowed) {
  // a/b/c is first shown to be reachable. Then a/b is replaced by a link to outside/b, which also
  // holds c. The second walk must stop at "a/b" rather than reach outside/b/c.
  ASSERT_TRUE(open_directory_below(root_fd_.get(), path_components("a/b/c")).reached());
  fs::rename(root_ / "a/b", root_ / "a/b.old");
  fs::create_directory_symlink(outside_ / "b", root_ / "a/b");
  DirectoryWalk walk = open_directory_below(root_fd_.get(), path_components("a/b/c"));
  EXPECT_EQ(walk.stop, WalkStop::kLink);
  EXPECT_EQ(walk.walked, "a/b");
}

// The entry a path names: reached however long its spelling, and never a different one for a
// name the system would cut at a NUL byte.
TEST_F(DirectoryWalkTree, FindsTheEntryAPathNamesAndNoOtherOne) {
  // Appending "/." until the text is longer than PATH_MAX gives a path too long for one path-based
  // call that still names root/a/file.
  std::string padded = "a";
  while (padded.size() <= PATH_MAX) padded += "/.";
  struct Case {
    const char* label;
    std::string path;
    WalkStop stop;
    std::string name;
  };
  // The name is the last component; the directory is the walk to its parent. The "s" literals keep
  // the embedded NUL, and both NUL cases fail. "a/b\0x/file" still reports the name "file",
  // "a/file\0x" reports none, and "./" has no component to name.
  const Case cases[] = {
      {"file", "a/file", WalkStop::kReached, "file"},
      {"spelled with '.' and '//'", "./a//./file", WalkStop::kReached, "file"},
      {"'./' past PATH_MAX", padded + "/file", WalkStop::kReached, "file"},
      {"NUL in a directory", "a/b\0x/file"s, WalkStop::kFailed, "file"},
      {"NUL in the name", "a/file\0x"s, WalkStop::kFailed, ""},
      {"link on the way", "a/link/b", WalkStop::kLink, "b"},
      {"no component", "./", WalkStop::kFailed, ""},
  };
  for (const Case& c : cases) {
    EntryBelow entry = find_entry_below(root_fd_.get(), c.path);
    EXPECT_EQ(entry.directory.stop, c.stop) << c.label;
    EXPECT_EQ(entry.name, c.name) << c.label;
    if (entry.directory.reached()) {
      // Every reached case resolves to root/a, the parent of "file", however the path is spelled.
      EXPECT_TRUE(is_directory_of(entry.directory.fd.get(), root_ / "a")) << c.label;
    } else if (c.stop == WalkStop::kFailed) {
      EXPECT_EQ(entry.directory.error, EINVAL) << c.label;
    }
  }
}

}  // namespace
}  // namespace ks
