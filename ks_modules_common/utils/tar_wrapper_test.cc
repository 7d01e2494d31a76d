#include "ks_modules_common/utils/tar_wrapper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/unique_fd.h"
#include "ks_modules_common/utils/archive_library.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using fixtures::FixtureFormat;
using fixtures::FixtureMember;
using Type = FixtureMember::Type;

std::vector<std::string> names_of(const std::vector<TarMember>& members) {
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  return names;
}

bool has_line_ending(const LogCapture& capture, const std::string& suffix) {
  for (const auto& line : capture.lines())
    if (line.ends_with(suffix)) return true;
  return false;
}

class SnapshotTar : public ::testing::Test {
 protected:
  SnapshotTar() : wd_(dir_ / "wd"), arguments_(make_arguments(wd_)) {
    fs::create_directories(wd_);
    paths_.snapshot_file = wd_ + "/full1.snap";
  }

  static KSModuleArguments make_arguments(const std::string& wd) {
    return KSModuleArguments({.work_directory = wd});
  }

  // A snapshot directory as a backup leaves it: meta file, leveldb content, a link.
  std::string make_snapshot_directory() {
    std::string snap_dir = wd_ + "/full1.snap_dir";
    fixtures::write_file(snap_dir + "/full1.meta", "meta");
    fixtures::write_file(snap_dir + "/leveldb/000001.log", std::string(70000, 'x'));
    fs::create_directories(snap_dir + "/empty");
    fs::create_symlink("leveldb/000001.log", snap_dir + "/current");
    fs::create_symlink("/etc/hostname", snap_dir + "/outside_link");
    return snap_dir;
  }

  fixtures::ScratchDir dir_;
  std::string wd_;
  KSModuleArguments arguments_;
  KSModuleFilePaths paths_;
};

TEST_F(SnapshotTar, MemberNames) {
  EXPECT_EQ(tar_member_name("/data/wd/x.snap_dir"), "x.snap_dir");
  EXPECT_EQ(tar_member_name("/data/wd/"), "");
  EXPECT_EQ(tar_member_name("rel/x"), "rel/x");
}

TEST_F(SnapshotTar, RoundTripKeepsNamesDirectoriesAndLinks) {
  std::string snap_dir = make_snapshot_directory();
  TarWrapper tar(arguments_, paths_);
  LogCapture capture;
  ASSERT_EQ(tar.make_archive({snap_dir}, wd_), 0);
  EXPECT_TRUE(has_line_ending(capture, "INFO: Object 'full1.snap_dir' successfully archived"));

  auto names = names_of(read_tar_members(paths_.snapshot_file));
  EXPECT_EQ(names, (std::vector<std::string>{"full1.snap_dir/", "full1.snap_dir/current", "full1.snap_dir/empty/",
                                             "full1.snap_dir/full1.meta", "full1.snap_dir/leveldb/",
                                             "full1.snap_dir/leveldb/000001.log",
                                             "full1.snap_dir/outside_link"}));

  fs::remove_all(snap_dir);
  std::string handed_back = dir_ / "handed_back.snap";
  fs::rename(paths_.snapshot_file, handed_back);
  ASSERT_EQ(tar.unpack_archive(handed_back, snap_dir), 0);
  EXPECT_EQ(fixtures::read_file(snap_dir + "/full1.meta"), "meta");
  EXPECT_EQ(fixtures::read_file(snap_dir + "/leveldb/000001.log"), std::string(70000, 'x'));
  EXPECT_TRUE(fs::is_directory(snap_dir + "/empty"));
  EXPECT_TRUE(fs::is_symlink(snap_dir + "/current"));
  EXPECT_EQ(fs::read_symlink(snap_dir + "/outside_link"), "/etc/hostname");
  EXPECT_FALSE(fs::exists(handed_back));
  EXPECT_TRUE(has_line_ending(capture, "INFO: The obsolete archive '" + handed_back + "' has been deleted"));
}

TEST_F(SnapshotTar, WritingNeverChangesTheWorkingDirectory) {
  std::string snap_dir = make_snapshot_directory();
  auto before = fs::current_path();
  paths_.snapshot_file = "relative.snap";  // taken relative to relative_path
  TarWrapper tar(arguments_, paths_);
  ASSERT_EQ(tar.make_archive({"full1.snap_dir", "/elsewhere/missing"}, wd_), 0);
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(fs::is_regular_file(wd_ + "/relative.snap"));
  EXPECT_FALSE(fs::exists(before / "relative.snap"));
}

TEST_F(SnapshotTar, MissingObjectsAndBadRelativePath) {
  TarWrapper tar(arguments_, paths_);
  {
    LogCapture capture;
    ASSERT_EQ(tar.make_archive({"/somewhere/absent", "/data/wd/"}, wd_), 0);
    EXPECT_TRUE(has_line_ending(capture, "WARNING: Skipping object 'absent' since it doesn't exist"));
    EXPECT_TRUE(has_line_ending(capture, "WARNING: Skipping object '' since it doesn't exist"));
    EXPECT_TRUE(read_tar_members(paths_.snapshot_file).empty());
  }
  fs::remove(paths_.snapshot_file);
  fixtures::write_file(wd_ + "/plain_file", "x");
  for (std::string relative : {wd_ + "/plain_file", wd_ + "/no_such_dir"}) {
    SCOPED_TRACE(relative);
    LogCapture capture;
    EXPECT_EQ(tar.make_archive({"x"}, relative), 12);
    EXPECT_TRUE(has_line_ending(capture, "ERROR: The specified relative path does not exist"));
    EXPECT_FALSE(fs::exists(paths_.snapshot_file));
  }
  // A dangling link counts as missing.
  fs::create_symlink(wd_ + "/nothing", wd_ + "/dangling");
  LogCapture capture;
  ASSERT_EQ(tar.make_archive({"dangling"}, wd_), 0);
  EXPECT_TRUE(has_line_ending(capture, "WARNING: Skipping object 'dangling' since it doesn't exist"));
}

TEST_F(SnapshotTar, ReadsTarsOfEveryStandardVariant) {
  std::string long_name = "full1.snap_dir/" + std::string(150, 'd') + "/" + std::string(120, 'f') + ".meta";
  for (auto format : {FixtureFormat::ustar, FixtureFormat::pax, FixtureFormat::gnutar, FixtureFormat::v7}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string tar_path = dir_ / "variant.snap";
    std::vector<FixtureMember> members = {{"full1.snap_dir/", Type::directory, ""},
                                          {"full1.snap_dir/full1.meta", Type::file, "m"}};
    if (format == FixtureFormat::pax || format == FixtureFormat::gnutar)
      members.push_back({long_name, Type::file, "long"});
    fixtures::write_fixture_tar(tar_path, members, format);
    TarWrapper tar(arguments_, paths_);
    ASSERT_EQ(tar.unpack_archive(tar_path, wd_ + "/full1.snap_dir"), 0);
    EXPECT_EQ(fixtures::read_file(wd_ + "/full1.snap_dir/full1.meta"), "m");
    if (members.size() == 3) {
      EXPECT_EQ(fixtures::read_file(wd_ + "/" + long_name), "long");
    }
  }
}

TEST_F(SnapshotTar, ReadsWhatTheSystemTarWrites) {
  if (!fs::exists("/bin/tar")) GTEST_SKIP() << "no system tar";
  std::string snap_dir = make_snapshot_directory();
  std::string tar_path = dir_ / "system.snap";
  // Named members, and the "./"-prefixed members of an archive of ".".
  for (const char* object : {"full1.snap_dir", "."}) {
    SCOPED_TRACE(object);
    std::string command = "cd '" + wd_ + "' && /bin/tar cf '" + tar_path + "' " + object;
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(snap_dir);
    TarWrapper tar(arguments_, paths_);
    ASSERT_EQ(tar.unpack_archive(tar_path, snap_dir), 0);
    EXPECT_EQ(fixtures::read_file(snap_dir + "/full1.meta"), "meta");
    EXPECT_TRUE(fs::is_symlink(snap_dir + "/current"));
  }
}

TEST_F(SnapshotTar, HostileArchivesAreRefusedWhole) {
  struct Case {
    const char* label;
    std::vector<FixtureMember> members;
    const char* refused_member;
  };
  const Case cases[] = {
      {"absolute name", {{"x.snap_dir/ok.txt", Type::file, "x"}, {"/tmp/ks_escape_abs", Type::file, "x"}},
       "/tmp/ks_escape_abs"},
      {"dot-dot component", {{"x.snap_dir/ok.txt", Type::file, "x"}, {"x.snap_dir/../../escape.txt", Type::file, "x"}},
       "x.snap_dir/../../escape.txt"},
      {"write through a link member",
       {{"x.snap_dir/ok.txt", Type::file, "x"},
        {"x.snap_dir/link", Type::symlink, "../../outside"},
        {"x.snap_dir/link/escape.txt", Type::file, "x"}},
       "x.snap_dir/link/escape.txt"},
      {"directory over a link member",
       {{"x.snap_dir/ok.txt", Type::file, "x"},
        {"x.snap_dir/d", Type::symlink, "../../outside"},
        {"x.snap_dir/d/", Type::directory, ""}},
       "x.snap_dir/d/"},
      {"hard link out", {{"x.snap_dir/ok.txt", Type::file, "x"}, {"x.snap_dir/hl", Type::hardlink, "../outside/target"}},
       "x.snap_dir/hl"},
      {"character device", {{"x.snap_dir/ok.txt", Type::file, "x"}, {"x.snap_dir/null", Type::character_device, ""}},
       "x.snap_dir/null"},
      {"named pipe", {{"x.snap_dir/ok.txt", Type::file, "x"}, {"x.snap_dir/pipe", Type::fifo, ""}}, "x.snap_dir/pipe"},
      {"after a directory in the place of a file member",
       {{"x.snap_dir/x", Type::file, "1"},
        {"x.snap_dir/x/", Type::directory, ""},
        {"x.snap_dir/x/y", Type::file, "2"},
        {"../z", Type::file, ""}},
       "../z"},
      {"outside the snapshot directory", {{"x.snap_dir/ok.txt", Type::file, "x"}, {"ok.txt", Type::file, "x"}},
       "ok.txt"},
  };
  std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string tar_path = dir_ / "hostile.snap";
    fixtures::write_fixture_tar(tar_path, c.members, FixtureFormat::pax);
    TarWrapper tar(arguments_, paths_);
    LogCapture capture;
    EXPECT_EQ(tar.unpack_archive(tar_path, wd_ + "/x.snap_dir"), 12);
    EXPECT_NE(capture.text().find("member '" + std::string(c.refused_member) + "'"), std::string::npos)
        << capture.text();
    EXPECT_FALSE(fs::exists(wd_ + "/x.snap_dir/ok.txt")) << "nothing is extracted";
    EXPECT_TRUE(fs::is_empty(wd_)) << "nothing of the archive stays";
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists("/tmp/ks_escape_abs"));
    EXPECT_TRUE(fs::exists(tar_path)) << "a refused archive is kept";
  }
}

// The judging of a snapshot's members before anything is written, one row per kind of
// member, against a destination that holds x.snap_dir with a file, a directory and a link,
// and l.snap_dir (a link) and f.snap_dir (a file) beside it.
TEST_F(SnapshotTar, JudgingTableOfMemberKinds) {
  struct Row {
    const char* label;
    std::vector<TarMember> members;
    SnapshotRefusal expected;  // empty reason: accepted
    std::string directory = "x.snap_dir";
  };
  using T = TarMember::Type;
  const TarMember dir{"x.snap_dir/", T::directory, ""};
  const TarMember meta{"x.snap_dir/x.meta", T::file, ""};
  const std::string outside = "it lies outside the snapshot directory 'x.snap_dir'";
  const Row rows[] = {
      {"the snapshot directory, its meta file and a leveldb file", {dir, meta, {"x.snap_dir/leveldb/1.log", T::file, ""}},
       {}},
      {"the directory entry without its slash", {{"x.snap_dir", T::directory, ""}, meta}, {}},
      {"members spelled with './' as a tar of '.' has them",
       {{"./", T::directory, ""}, {"./x.snap_dir/", T::directory, ""}, {"./x.snap_dir/x.meta", T::file, ""}}, {}},
      {"no members", {}, {}},
      {"a link inside pointing anywhere: stored, never followed", {dir, {"x.snap_dir/l", T::symlink, "/etc"}}, {}},
      {"a hard link to a file of the archive before it", {dir, meta, {"x.snap_dir/h", T::hardlink, "./x.snap_dir/x.meta"}},
       {}},
      {"a name that repeats: a file again", {dir, meta, meta}, {}},
      {"a name that repeats: a directory over a file", {dir, meta, {"x.snap_dir/x.meta/", T::directory, ""}}, {}},
      {"a file replacing a link and a file on disk", {dir, {"x.snap_dir/link", T::file, ""}, {"x.snap_dir/present", T::file, ""}},
       {}},
      {"a member of a live account", {dir, meta, {"alice.macnt/INBOX.mslc/data1", T::file, ""}},
       {"alice.macnt/INBOX.mslc/data1", outside}},
      {"a member outside before the snapshot directory", {{"top", T::file, ""}, dir, meta}, {"top", outside}},
      {"a name that only begins like the directory", {dir, {"x.snap_dirx/a", T::file, ""}}, {"x.snap_dirx/a", outside}},
      {"a name of another snapshot directory", {{"y.snap_dir/y.meta", T::file, ""}},
       {"y.snap_dir/y.meta", outside}},
      {"the destination itself as a file", {{".", T::file, ""}}, {".", "the member has an empty name"}},
      {"the snapshot directory as a file", {{"x.snap_dir", T::file, ""}},
       {"x.snap_dir", "it stands in the place of the snapshot directory 'x.snap_dir' but is no directory"}},
      {"the snapshot directory as a link", {{"x.snap_dir", T::symlink, "/"}},
       {"x.snap_dir", "it stands in the place of the snapshot directory 'x.snap_dir' but is no directory"}},
      {"an absolute name", {{"/x.snap_dir/x.meta", T::file, ""}}, {"/x.snap_dir/x.meta", "the name is absolute or holds '..'"}},
      {"'..' back into the snapshot directory", {{"x.snap_dir/../x.snap_dir/x.meta", T::file, ""}},
       {"x.snap_dir/../x.snap_dir/x.meta", "the name is absolute or holds '..'"}},
      {"a pipe", {dir, {"x.snap_dir/p", T::other, ""}}, {"x.snap_dir/p", "it is a device, pipe or socket"}},
      {"a file through a link member", {dir, {"x.snap_dir/l", T::symlink, "/etc"}, {"x.snap_dir/l/passwd", T::file, ""}},
       {"x.snap_dir/l/passwd", "'x.snap_dir/l' is a symbolic link"}},
      {"a directory over a link member", {dir, {"x.snap_dir/l", T::symlink, "/etc"}, {"x.snap_dir/l/", T::directory, ""}},
       {"x.snap_dir/l/", "'x.snap_dir/l' is a symbolic link"}},
      {"a file through a link on disk", {dir, {"x.snap_dir/link/f", T::file, ""}},
       {"x.snap_dir/link/f", "'x.snap_dir/link' is a symbolic link"}},
      {"a file below a file member", {dir, meta, {"x.snap_dir/x.meta/f", T::file, ""}},
       {"x.snap_dir/x.meta/f", "'x.snap_dir/x.meta' is not a directory"}},
      {"a name that repeats: a file over a directory member", {dir, {"x.snap_dir/d/", T::directory, ""}, {"x.snap_dir/d", T::file, ""}},
       {"x.snap_dir/d", "'x.snap_dir/d' is a directory"}},
      {"a link over a directory on disk", {dir, {"x.snap_dir/dir", T::symlink, "/"}},
       {"x.snap_dir/dir", "'x.snap_dir/dir' is a directory"}},
      {"a link to nothing", {dir, {"x.snap_dir/l", T::symlink, ""}}, {"x.snap_dir/l", "it is a symbolic link to nothing"}},
      {"a name component too long", {dir, {"x.snap_dir/" + std::string(256, 'n'), T::file, ""}},
       {"x.snap_dir/" + std::string(256, 'n'), "a name component is longer than the system allows"}},
      {"a hard link to a live file", {dir, {"x.snap_dir/h", T::hardlink, "alice.macnt/INBOX.mslc/data1"}},
       {"x.snap_dir/h", "it is a hard link to 'alice.macnt/INBOX.mslc/data1' outside the snapshot directory 'x.snap_dir'"}},
      {"a hard link to a file that was on disk", {dir, {"x.snap_dir/h", T::hardlink, "x.snap_dir/present"}},
       {"x.snap_dir/h", "it is a hard link to 'x.snap_dir/present', which is no file of the archive before it"}},
      {"a hard link to a later member", {dir, {"x.snap_dir/h", T::hardlink, "x.snap_dir/x.meta"}, meta},
       {"x.snap_dir/h", "it is a hard link to 'x.snap_dir/x.meta', which is no file of the archive before it"}},
      {"a hard link to a directory member", {dir, {"x.snap_dir/h", T::hardlink, "x.snap_dir"}},
       {"x.snap_dir/h", "it is a hard link to 'x.snap_dir', which is no file of the archive before it"}},
      {"a hard link to itself", {dir, meta, {"x.snap_dir/x.meta", T::hardlink, "x.snap_dir/x.meta"}},
       {"x.snap_dir/x.meta", "it is a hard link to itself"}},
      {"the snapshot directory is a link on disk", {{"l.snap_dir/", T::directory, ""}},
       {"l.snap_dir/", "'l.snap_dir' is a symbolic link"}, "l.snap_dir"},
      {"a member below the snapshot directory that is a link on disk", {{"l.snap_dir/l.meta", T::file, ""}},
       {"l.snap_dir/l.meta", "'l.snap_dir' is a symbolic link"}, "l.snap_dir"},
      {"the snapshot directory is a file on disk: replaced by the directory", {{"f.snap_dir/", T::directory, ""},
       {"f.snap_dir/f.meta", T::file, ""}}, {}, "f.snap_dir"},
  };
  fixtures::write_file(wd_ + "/x.snap_dir/present", "on disk");
  fs::create_directories(wd_ + "/x.snap_dir/dir");
  fs::create_symlink("/", wd_ + "/x.snap_dir/link");
  fs::create_symlink("x.snap_dir", wd_ + "/l.snap_dir");
  fixtures::write_file(wd_ + "/f.snap_dir", "a file");
  const auto before = fs::file_size(wd_ + "/f.snap_dir");
  UniqueFd destination(::open(wd_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(destination.get(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SnapshotRefusal refusal = judge_snapshot_members(row.members, row.directory, destination.get());
    EXPECT_EQ(refusal.reason, row.expected.reason);
    if (!row.expected.reason.empty()) {
      EXPECT_EQ(refusal.member, row.expected.member);
    }
  }
  EXPECT_EQ(fs::file_size(wd_ + "/f.snap_dir"), before) << "judging writes nothing";
}

// What lies on disk below the snapshot directory is looked up the way the extraction reaches
// it, so a path longer than the system takes in one piece is judged by what it names.
TEST_F(SnapshotTar, JudgingSeesWhatLiesDeepOnDisk) {
  std::vector<std::string> names(20, std::string(250, 'd'));
  for (std::size_t i = 0; i < names.size(); ++i) names[i][0] = static_cast<char>('a' + i);
  std::vector<std::string_view> parts = {"x.snap_dir"};
  std::string deep = "x.snap_dir";
  for (const auto& name : names) {
    parts.push_back(name);
    deep += "/" + name;
  }
  ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
  UniqueFd destination(::open(wd_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirectoryWalk walk = make_directory_below(destination.get(), parts, 0755, [](const std::string&) {});
  ASSERT_TRUE(walk.reached());
  UniqueFd present(::openat(walk.fd.get(), "present", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_GE(present.get(), 0);
  using T = TarMember::Type;
  struct Row {
    const char* label;
    TarMember member;
    std::string reason;
  };
  const Row rows[] = {
      {"a file over the file on disk", {deep + "/present", T::file, ""}, ""},
      {"a directory over the file on disk", {deep + "/present/", T::directory, ""}, ""},
      {"a file below the file on disk", {deep + "/present/f", T::file, ""}, "'" + deep + "/present' is not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(judge_snapshot_members({row.member}, "x.snap_dir", destination.get()).reason, row.reason);
  }
}

// A refused snapshot leaves the destination as it was, byte for byte and time for time,
// whatever came before the member that is refused: live files outside the snapshot
// directory and the snapshot directory's own files alike.
TEST_F(SnapshotTar, ARefusedSnapshotChangesNothingWhereverItsRefusedMemberStands) {
  struct Row {
    const char* label;
    std::vector<FixtureMember> members;
    const char* refused_member;
  };
  const FixtureMember dir{"x.snap_dir/", Type::directory, ""};
  const FixtureMember meta{"x.snap_dir/x.meta", Type::file, "new meta"};
  const FixtureMember live{"alice.macnt/INBOX.mslc/data1", Type::file, "replaced"};
  const FixtureMember escape{"../escape", Type::fifo, ""};
  const Row rows[] = {
      {"a member outside the snapshot directory, alone", {dir, meta, live}, "alice.macnt/INBOX.mslc/data1"},
      {"a member outside, then a refused member", {dir, meta, live, escape}, "alice.macnt/INBOX.mslc/data1"},
      {"a member outside first", {live, dir, meta}, "alice.macnt/INBOX.mslc/data1"},
      {"a snapshot file replaced, then a refused member", {dir, meta, {"x.snap_dir/pipe", Type::fifo, ""}},
       "x.snap_dir/pipe"},
      {"a snapshot file replaced, then a hard link out", {dir, meta, {"x.snap_dir/h", Type::hardlink, "top"}},
       "x.snap_dir/h"},
  };
  const std::string data1 = wd_ + "/alice.macnt/INBOX.mslc/data1";
  fixtures::write_file(data1, "live mail\n");
  fixtures::write_file(wd_ + "/x.snap_dir/x.meta", "old meta");
  fixtures::write_file(wd_ + "/top", "top");
  const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (const std::string& path : {data1, wd_ + "/x.snap_dir/x.meta"}) ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  const auto mtime_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string tar_path = dir_ / "refused.snap";
    fixtures::write_fixture_tar(tar_path, row.members, FixtureFormat::pax);
    TarWrapper tar(arguments_, paths_);
    LogCapture capture;
    EXPECT_EQ(tar.unpack_archive(tar_path, wd_ + "/x.snap_dir"), 12);
    EXPECT_NE(capture.text().find("ERROR: Refusing to unpack the snap archive '" + tar_path + "': member '" +
                                  row.refused_member + "' cannot be unpacked safely into '" + wd_ + "' ("),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(fixtures::read_file(data1), "live mail\n");
    EXPECT_EQ(mtime_of(data1), 1'000'000'000);
    EXPECT_EQ(fixtures::read_file(wd_ + "/x.snap_dir/x.meta"), "old meta");
    EXPECT_EQ(mtime_of(wd_ + "/x.snap_dir/x.meta"), 1'000'000'000);
    EXPECT_FALSE(fs::exists(dir_ / "escape"));
    EXPECT_TRUE(fs::exists(tar_path)) << "a refused archive is kept";
  }
}

// The file under the archive's name is rewritten in place, alternately harmless and
// hostile, while it is unpacked: the writing pass may read other bytes than the judging
// pass did, but never writes a member that was not judged.
TEST_F(SnapshotTar, ArchiveRewrittenInPlaceBetweenJudgingAndWritingNeverWritesOutside) {
  const std::string harmless = dir_ / "harmless.snap";
  const std::string hostile = dir_ / "hostile.snap";
  // The same length, so that either content fills the file whole.
  fixtures::write_fixture_tar(harmless, {{"x.snap_dir/", Type::directory, ""}, {"x.snap_dir/x.meta", Type::file, "m"}},
                              FixtureFormat::ustar);
  fixtures::write_fixture_tar(hostile, {{"x.snap_dir/", Type::directory, ""}, {"escape.txt", Type::file, "m"}},
                              FixtureFormat::ustar);
  const std::string contents[2] = {fixtures::read_file(harmless), fixtures::read_file(hostile)};
  ASSERT_EQ(contents[0].size(), contents[1].size());
  const std::string archive = dir_ / "rewritten.snap";
  fs::copy_file(harmless, archive);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CLOEXEC));
    for (int turn = 0; !stop.load(); ++turn) {
      const std::string& bytes = contents[turn % 2];
      (void)!::pwrite(fd.get(), bytes.data(), bytes.size(), 0);
    }
  });
  KSModuleArguments autonomous({.work_directory = wd_, .autonomous = true});
  TarWrapper tar(autonomous, paths_);
  int refused = 0;
  for (int i = 0; i < 300 && !fs::exists(wd_ + "/escape.txt"); ++i) {
    LogCapture quiet;
    try {
      refused += tar.unpack_archive(archive, wd_ + "/x.snap_dir") == 12;
    } catch (const std::runtime_error&) {
    }
  }
  stop = true;
  writer.join();
  EXPECT_FALSE(fs::exists(wd_ + "/escape.txt")) << "after " << refused << " refusals";
}

TEST_F(SnapshotTar, ArchiveSwappedDuringTheUnpackingNeverWritesOutside) {
  // A second thread keeps replacing the file under the archive's name by a harmless and a
  // hostile tar; whatever the unpacking reads must be judged and extracted as one.
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  const std::string harmless = dir_ / "harmless.snap";
  const std::string hostile = dir_ / "hostile.snap";
  fixtures::write_fixture_tar(harmless, {{"x.snap_dir/", Type::directory, ""}, {"x.snap_dir/x.meta", Type::file, "m"}});
  fixtures::write_fixture_tar(hostile, {{"x.snap_dir/", Type::directory, ""},
                                        {outside + "/absolute", Type::file, "x"},
                                        {"link", Type::symlink, outside},
                                        {"link/through", Type::file, "x"}});
  const std::string archive = dir_ / "swapped.snap";
  const std::string staging = dir_ / "staging.snap";
  fs::copy_file(harmless, archive);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int turn = 0; !stop.load(); ++turn) {
      std::error_code ignored;
      fs::remove(staging, ignored);
      fs::create_hard_link(turn % 2 == 0 ? hostile : harmless, staging, ignored);
      fs::rename(staging, archive, ignored);
    }
  });
  KSModuleArguments autonomous({.work_directory = wd_, .autonomous = true});
  TarWrapper tar(autonomous, paths_);
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    LogCapture quiet;
    try {
      int rc = tar.unpack_archive(archive, wd_ + "/x.snap_dir");
      EXPECT_TRUE(rc == 0 || rc == 12) << rc;
      refused += rc == 12;
    } catch (const std::runtime_error&) {
    }
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(fs::is_empty(outside)) << "after " << refused << " refusals";
  EXPECT_FALSE(fs::exists(wd_ + "/link")) << "a refused archive leaves nothing of its own";
}

TEST_F(SnapshotTar, SetIdBitsOfAMemberAreNotRestored) {
  std::string tar_path = dir_ / "setid.snap";
  fixtures::write_fixture_tar(tar_path, {{"x.snap_dir/", Type::directory, "", 03755},
                                         {"x.snap_dir/x.meta", Type::file, "#!/bin/sh\n", 06755}});
  TarWrapper tar(arguments_, paths_);
  ASSERT_EQ(tar.unpack_archive(tar_path, wd_ + "/x.snap_dir"), 0);
  for (const char* name : {"/x.snap_dir", "/x.snap_dir/x.meta"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((wd_ + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u);
    EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU)) << "the owner's bits stay";
  }
}

TEST_F(SnapshotTar, RefusesWritingThroughALinkAlreadyOnDisk) {
  std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, wd_ + "/full1.snap_dir");
  std::string tar_path = dir_ / "through.snap";
  fixtures::write_fixture_tar(tar_path, {{"full1.snap_dir/full1.meta", Type::file, "m"}});
  TarWrapper tar(arguments_, paths_);
  EXPECT_EQ(tar.unpack_archive(tar_path, wd_ + "/full1.snap_dir"), 12);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SnapshotTar, UnpackPreconditions) {
  TarWrapper tar(arguments_, paths_);
  {
    LogCapture capture;
    EXPECT_EQ(tar.unpack_archive(wd_, wd_ + "/x.snap_dir"), 8);
    EXPECT_TRUE(has_line_ending(capture, "ERROR: The specified file '" + wd_ + "' is not present in file system"));
  }
  std::string tar_path = dir_ / "x.snap";
  fixtures::write_fixture_tar(tar_path, {{"x.snap_dir/x.meta", Type::file, "m"}});
  KSModuleFilePaths with_rest;
  with_rest.rest_directory = dir_ / "missing.rest";
  TarWrapper rest_tar(arguments_, with_rest);
  LogCapture capture;
  EXPECT_EQ(rest_tar.unpack_archive(tar_path, with_rest.rest_directory + "/x.snap_dir"), 12);
  EXPECT_TRUE(has_line_ending(capture, "ERROR: Catalog doesn't exist: '" + with_rest.rest_directory + "'"));
  EXPECT_FALSE(fs::exists(wd_ + "/x.snap_dir")) << "the work directory is not tried instead";

  fs::create_directories(with_rest.rest_directory);
  ASSERT_EQ(rest_tar.unpack_archive(tar_path, with_rest.rest_directory + "/x.snap_dir"), 0);
  EXPECT_TRUE(fs::exists(with_rest.rest_directory + "/x.snap_dir/x.meta"));
}

TEST_F(SnapshotTar, AutonomousRunKeepsTheArchive) {
  KSModuleArguments autonomous({.work_directory = wd_, .autonomous = true});
  std::string tar_path = dir_ / "kept.snap";
  fixtures::write_fixture_tar(tar_path, {});
  TarWrapper tar(autonomous, paths_);
  LogCapture capture(true);
  ASSERT_EQ(tar.unpack_archive(tar_path, wd_ + "/kept.snap_dir"), 0);
  EXPECT_TRUE(fs::exists(tar_path));
  EXPECT_EQ(capture.text().find("The obsolete archive"), std::string::npos);
  EXPECT_NE(capture.text().find("Snap file was unpacked.\n Content: ''"), std::string::npos) << capture.text();
}

TEST_F(SnapshotTar, UnreadableArchivesThrow) {
  std::string gz = dir_ / "compressed.snap";
  fixtures::write_gzip_tar(gz);
  std::string junk = dir_ / "junk.snap";
  fixtures::write_file(junk, "this is not a tar archive at all");
  TarWrapper tar(arguments_, paths_);
  for (const auto& path : {gz, junk}) {
    SCOPED_TRACE(path);
    EXPECT_THROW((void)tar.unpack_archive(path, wd_ + "/x.snap_dir"), std::runtime_error);
    EXPECT_TRUE(fs::exists(path));
  }
}

// A snapshot tar that cannot be written whole (the file system full; here the file size
// limit) names the archive and the system's reason, and leaves no part of an archive behind,
// not even over an older one of the same name.
TEST_F(SnapshotTar, AnArchiveThatCannotBeWrittenWholeIsRemovedAndItsCauseNamed) {
  std::string snap_dir = make_snapshot_directory();  // over 70,000 bytes to archive
  fixtures::write_file(paths_.snapshot_file, "an older snapshot tar");
  TarWrapper tar(arguments_, paths_);

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 16 * 1024;
  const sighandler_t old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    (void)tar.make_archive({snap_dir}, wd_);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, "Unable to write the tar archive '" + paths_.snapshot_file + "': " + std::strerror(EFBIG) +
                       "; the incomplete archive was removed");
  EXPECT_FALSE(fs::exists(paths_.snapshot_file));
  EXPECT_TRUE(fs::exists(snap_dir + "/full1.meta")) << "what was archived stays";
}

// A link standing where the snapshot tar goes is not written through: the file it leads to
// keeps its bytes, and the link, which the run did not make, stays.
TEST_F(SnapshotTar, ALinkInPlaceOfTheArchiveIsNotWrittenThrough) {
  std::string snap_dir = make_snapshot_directory();
  const std::string victim = dir_ / "victim";
  fixtures::write_file(victim, "precious");
  fs::create_symlink(victim, paths_.snapshot_file);
  TarWrapper tar(arguments_, paths_);
  std::string error;
  try {
    (void)tar.make_archive({snap_dir}, wd_);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Unable to create the tar archive '" + paths_.snapshot_file + "': " + std::strerror(ELOOP));
  EXPECT_TRUE(fixtures::read_file(victim) == "precious") << "the file the link leads to was written";
  EXPECT_TRUE(fs::is_symlink(paths_.snapshot_file));
}

TEST_F(SnapshotTar, WithoutLibarchiveNothingIsWrittenOrExtracted) {
  std::string snap_dir = make_snapshot_directory();
  std::string tar_path = dir_ / "x.snap";
  fixtures::write_fixture_tar(tar_path, {{"x.snap_dir/x.meta", Type::file, "m"}});
  ScopedArchiveLibraryOverride absent("libkestrune_absent.so.1");
  TarWrapper tar(arguments_, paths_);
  LogCapture capture;
  EXPECT_EQ(tar.make_archive({snap_dir}, wd_), 12);
  EXPECT_FALSE(fs::exists(paths_.snapshot_file));
  EXPECT_EQ(tar.unpack_archive(tar_path, wd_ + "/x.snap_dir"), 12);
  EXPECT_TRUE(fs::exists(tar_path));
  EXPECT_FALSE(fs::exists(wd_ + "/x.snap_dir"));
  EXPECT_NE(capture.text().find("ERROR: Unable to load the library 'libkestrune_absent.so.1': "), std::string::npos)
      << capture.text();
  try {
    (void)read_tar_members(tar_path);
    ADD_FAILURE() << "read_tar_members did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("'libkestrune_absent.so.1'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace ks
