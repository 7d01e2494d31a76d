// Tests of the stub writer and the stub cleaner.
#include "ks_module_communigate_pro_mail/storage/stub_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ks_module_communigate_pro_mail/storage/test_support.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {
namespace {

using testing::list_dir;
using testing::lstat_mode;
using testing::read_file;
using testing::ScratchDir;
using testing::tree_contents;
using testing::write_file;

// The directory first holds each kind of entry a stub name can meet: a filled regular file, a link
// to a regular file, a dangling link and a directory. create() must keep the first two as
// kExisting and refuse the last two, leaving every one of them as it was.
TEST(StubFilesTest, CreateKeepsWhatIsThereAndRefusesWhatIsInTheWay) {
  ScratchDir dir;
  write_file(dir / "kept.kscp", "restored message");
  write_file(dir / "target", "linked");
  ASSERT_EQ(::symlink("target", (dir / "linked.kscp").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling.kscp").c_str()), 0);
  ::mkdir((dir / "dir.kscp").c_str(), 0755);

  struct Case {
    const char* name;
    std::optional<StubCreation> expected;  // nothing: the creation fails
  };
  const Case cases[] = {
      {"new.kscp", StubCreation::kCreated},      {"kept.kscp", StubCreation::kExisting},
      {"linked.kscp", StubCreation::kExisting},  {"dir.kscp", std::nullopt},
      {"dangling.kscp", std::nullopt},
  };
  // The mask is fixed at 022 so the new stub's mode can be checked: 0666 less 022 gives 0644. The
  // previous mask is put back after the loop.
  mode_t mask = ::umask(022);
  StubDirectory stubs;
  std::string open_error;
  ASSERT_TRUE(stubs.open(dir.path(), &open_error)) << open_error;
  for (const Case& c : cases) {
    std::string error;
    StubCreation outcome{};
    const bool made = stubs.create(c.name, &outcome, &error);
    // A failed creation maps to nullopt, so one comparison covers both the outcome and the
    // failure. An error text must be present exactly when the case expects a failure.
    EXPECT_EQ(made ? std::optional<StubCreation>(outcome) : std::nullopt, c.expected) << c.name;
    EXPECT_EQ(error.empty(), c.expected.has_value()) << c.name << ": " << error;
  }
  ::umask(mask);
  EXPECT_EQ(read_file(dir / "new.kscp"), "");
  EXPECT_EQ(lstat_mode(dir / "new.kscp") & 07777, 0644u);
  EXPECT_EQ(read_file(dir / "kept.kscp"), "restored message");
  // The link's target keeps its contents: create() opens with O_EXCL, which fails on an existing
  // name, including a link, rather than writing through it.
  EXPECT_EQ(read_file(dir / "target"), "linked");
  // The dangling link stays a link. O_EXCL refuses it, and the fstatat that follows it then fails
  // with ENOENT, which create() reports as a link to nothing.
  EXPECT_TRUE(S_ISLNK(lstat_mode(dir / "dangling.kscp")));

  StubDirectory missing;
  std::string error;
  // open() stores strerror of its own errno, so a missing path yields the system's text for
  // ENOENT.
  EXPECT_FALSE(missing.open(dir / "missing", &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
}

// Only the first entry is removed, because it is an empty regular file whose name ends in the
// suffix and does not start with a dot. The filled stub, the hidden one, the directory, the link
// to an empty file, the name with a trailing ".bak" and the bare suffix all stay.
TEST(StubFilesTest, CleanerRemovesOnlyEmptyRegularStubs) {
  ScratchDir dir;
  write_file(dir / "1|d|data1.kscp", "");
  write_file(dir / "2|d|data1.kscp", "filled: a restored message");
  write_file(dir / ".3|d|data1.kscp", "");
  ::mkdir((dir / "4|d|data1.kscp").c_str(), 0755);
  write_file(dir / "empty-target", "");
  ASSERT_EQ(::symlink("empty-target", (dir / "5|d|data1.kscp").c_str()), 0);
  write_file(dir / "data1", "");
  write_file(dir / "6|d|data1.kscp.bak", "");
  write_file(dir / ".kscp", "");

  ks::LogCapture log;
  EXPECT_EQ(clean_stub_directory(dir.path()), CleanOutcome::kCleaned);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{".3|d|data1.kscp", ".kscp", "2|d|data1.kscp", "4|d|data1.kscp",
                                      "5|d|data1.kscp", "6|d|data1.kscp.bak", "data1",
                                      "empty-target"}));
  EXPECT_EQ(read_file(dir / "2|d|data1.kscp"), "filled: a restored message");

  // A missing path (ENOENT) and a regular file in the directory's place (ENOTDIR) both give
  // kNoDirectory, and neither logs anything. The empty capture checks that.
  EXPECT_EQ(clean_stub_directory(dir / "missing"), CleanOutcome::kNoDirectory);
  EXPECT_EQ(clean_stub_directory(dir / "data1"), CleanOutcome::kNoDirectory);
  EXPECT_EQ(log.text(), "");

  // Stubs named as kept stay, empty or not.
  write_file(dir / "7|d|data1.kscp", "");
  write_file(dir / "8|d|data1.kscp", "");
  // The caller holds the directory open here. The cleaner opens "." below this descriptor, so its
  // own listing starts at the beginning whatever this descriptor has read.
  const ks::UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t removed = 0;
  // Only 7 is removed. 8 is empty but named as kept, and 2 is both kept and filled, so `removed`
  // is 1.
  EXPECT_EQ(clean_stub_directory(held.get(), dir.path(), &removed, {"8|d|data1.kscp", "2|d|data1.kscp"}),
            CleanOutcome::kCleaned);
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(lstat_mode(dir / "7|d|data1.kscp"), 0u);
  EXPECT_NE(lstat_mode(dir / "8|d|data1.kscp"), 0u);
}

// A link in the place of a stub directory leads to stubs that are not this run's.
TEST(StubFilesTest, NeitherWriterNorCleanerFollowsALinkedDirectory) {
  // The stub lies outside and can only be reached through a link that stands in the place of the
  // stub directory.
  ScratchDir outside;
  write_file(outside / "1|d|data1.kscp", "");
  ScratchDir dir;
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "INBOX.mslc").c_str()), 0);

  ks::LogCapture log;
  StubDirectory stubs;
  std::string error;
  // open() passes O_NOFOLLOW, so the link in the directory's place makes it fail, and an lstat
  // then sets is_link().
  EXPECT_FALSE(stubs.open(dir / "INBOX.mslc", &error));
  EXPECT_TRUE(stubs.is_link());
  EXPECT_EQ(clean_stub_directory(dir / "INBOX.mslc"), CleanOutcome::kFailed);
  // The cleaner logs exactly one warning naming the link, and the listing of outside shows that
  // nothing behind the link was removed.
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_TRUE(log.lines()[0].ends_with("WARNING: Skipping the stub files of '" + dir / "INBOX.mslc" +
                                       "': it is a symbolic link"))
      << log.text();
  EXPECT_EQ(list_dir(outside.path()), std::vector<std::string>{"1|d|data1.kscp"});
  // The directories above are followed: the link is a way to the directory, not its place.
  write_file(outside / "sub/2|d|data1.kscp", "");
  // Here the link is a directory above sub rather than sub's own place, so it is followed and
  // sub's empty stub is removed.
  EXPECT_EQ(clean_stub_directory(dir / "INBOX.mslc/sub"), CleanOutcome::kCleaned);
  EXPECT_TRUE(list_dir(outside / "sub").empty());
  // A missing path is not a link: the lstat fails, so is_link() stays false.
  StubDirectory missing;
  EXPECT_FALSE(missing.open(dir / "missing", &error));
  EXPECT_FALSE(missing.is_link());
}

// A directory held open knows whether its path still leads to it; the stubs it created are
// counted, and removed through it wherever it went.
TEST(StubFilesTest, HeldDirectoryKnowsWhereItIsAndKeepsItsStubs) {
  // Each case changes the directory after its stubs were made. It gives what place() must report
  // then and where the stubs should be found.
  struct Case {
    const char* label;
    std::function<void(const std::string& dir, const std::string& elsewhere)> change;
    DirectoryPlace place;
    const char* stubs_now;  // where the two stubs are after the change ("" for nowhere)
  };
  const Case cases[] = {
      {"left alone", [](const std::string&, const std::string&) {}, DirectoryPlace::kAtPath, "dir"},
      {"renamed", [](const std::string& dir, const std::string& elsewhere) { ::rename(dir.c_str(), elsewhere.c_str()); },
       DirectoryPlace::kMoved, "elsewhere"},
      {"renamed, a new one at its path",
       [](const std::string& dir, const std::string& elsewhere) {
         ::rename(dir.c_str(), elsewhere.c_str());
         ::mkdir(dir.c_str(), 0755);
       },
       DirectoryPlace::kMoved, "elsewhere"},
      {"renamed, a link to it at its path",
       [](const std::string& dir, const std::string& elsewhere) {
         ::rename(dir.c_str(), elsewhere.c_str());
         ::symlink(elsewhere.c_str(), dir.c_str());
       },
       DirectoryPlace::kMoved, "elsewhere"},
      {"removed",
       [](const std::string& dir, const std::string&) {
         // Once the directory is removed, the held descriptor's link count is zero, which place()
         // reports as kRemoved. No cleaning is tried for that case.
         std::filesystem::remove_all(dir);
       },
       DirectoryPlace::kRemoved, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir root;
    const std::string dir = root / "dir";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // This stub exists before open(), so create() reports it as kExisting and does not count it:
    // three calls give created() of 2.
    write_file(dir + "/0|d|data1.kscp", "");
    StubDirectory stubs;
    std::string error;
    ASSERT_TRUE(stubs.open(dir, &error)) << error;
    StubCreation outcome{};
    for (const char* name : {"0|d|data1.kscp", "1|d|data1.kscp", "2|d|data1.kscp"}) {
      ASSERT_TRUE(stubs.create(name, &outcome, &error)) << error;
    }
    EXPECT_EQ(stubs.created(), 2u) << "the stub already there is not counted";
    c.change(dir, root / "elsewhere");
    EXPECT_EQ(stubs.place(), c.place);
    if (c.place == DirectoryPlace::kRemoved) continue;
    std::size_t removed = 0;
    // The cleaner works through the held descriptor, so all three stubs are removed wherever the
    // directory went. This holds even when a new directory or a link now stands at the old path.
    EXPECT_EQ(clean_stub_directory(stubs.fd(), stubs.path(), &removed), CleanOutcome::kCleaned);
    EXPECT_EQ(removed, 3u);
    EXPECT_TRUE(list_dir(root / c.stubs_now).empty());
  }
}

// Enough stubs that reading the directory takes many calls, removed while it is read.
TEST(StubFilesTest, CleanerEmptiesALargeDirectory) {
  ScratchDir dir;
  StubDirectory stubs;
  std::string error;
  ASSERT_TRUE(stubs.open(dir.path(), &error)) << error;
  // Each entry takes about 50 to 56 bytes in getdents64 (19 bytes of header plus a name of up to
  // 31 bytes with its terminator, rounded up to 8). 5000 entries therefore come to roughly 280
  // KiB, more than the 64 KiB buffer, so the listing takes several reads.
  for (int i = 0; i < 5000; ++i) {
    StubCreation outcome{};
    ASSERT_TRUE(stubs.create(std::to_string(i) + "|20221019100500|data1.kscp", &outcome, &error)) << error;
    ASSERT_EQ(outcome, StubCreation::kCreated);
  }
  EXPECT_EQ(clean_stub_directory(dir.path()), CleanOutcome::kCleaned);
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace cgmail
