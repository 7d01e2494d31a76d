// One run per snapshot directory: a second holder is refused with the first one's process id,
// whichever path leads to the work directory; a holder that was killed blocks nothing; nothing
// is left in the run directory; a run directory others may write in is never used.
#include "ks_modules_common/utils/snapshot_hold.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <fmt/format.h>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

TEST(SnapshotHoldName, NamesTheDirectoryByItsIdentityAndTheEntryWrittenOut) {
  struct Row {
    const char* label;
    std::string entry;
    std::string name;
  };
  const Row rows[] = {
      {"plain", "arch.snap_dir", "snapshot.2049.77.arch.snap_dir"},
      {"bytes written out", "a b/%\xff.snap_dir", "snapshot.2049.77.a%20b%2F%25%FF.snap_dir"},
  };
  for (const Row& row : rows) EXPECT_EQ(SnapshotHold::hold_name(2049, 77, row.entry), row.name) << row.label;

  // Too long to be written out: a digest, still one name per entry.
  const std::string long_a(250, 'a');
  const std::string long_b = long_a + "b";
  const std::string name_a = SnapshotHold::hold_name(2049, 77, long_a);
  EXPECT_LE(name_a.size(), 255u);
  EXPECT_NE(name_a, SnapshotHold::hold_name(2049, 77, long_b));
  EXPECT_NE(name_a, SnapshotHold::hold_name(2049, 78, long_a));
}

class SnapshotHoldTest : public ::testing::Test {
 protected:
  SnapshotHoldTest() {
    fs::create_directory(work_);
    fs::create_directory_symlink(work_, link_);
  }

  // What is left in the run directory.
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(place_.path(), missing)) names.push_back(entry.path().filename());
    return names;
  }

  fixtures::ScratchDir dir_;
  std::string work_ = dir_ / "work";
  std::string link_ = dir_ / "link";
  RunDirectoryPlace place_{dir_.path(), "var/run/program"};
  std::string snapshot_ = work_ + "/arch.snap_dir";
};

TEST_F(SnapshotHoldTest, ASecondHolderIsRefusedWithTheFirstsProcessIdWhicheverPathLeadsThere) {
  SnapshotHold first(place_, ::getpid());
  ASSERT_EQ(first.hold(snapshot_), KSCodes::KS_MODULE_NO_ERROR);
  struct stat run_directory {};
  ASSERT_EQ(::stat(place_.path().c_str(), &run_directory), 0);
  EXPECT_EQ(run_directory.st_mode & 07777, 0700u);

  for (const std::string& path : {snapshot_, link_ + "/arch.snap_dir", work_ + "/./arch.snap_dir"}) {
    SCOPED_TRACE(path);
    LogCapture capture;
    SnapshotHold second(place_, 4242);
    EXPECT_EQ(second.hold(path), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
    ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_NE(capture.lines()[0].find(fmt::format(
                  "ERROR: Module PID 4242: Can't run more than one task on the snapshot directory '{}' at the same "
                  "time: the run of process {} works with it; run this task again once that run has ended",
                  path, ::getpid())),
              std::string::npos)
        << capture.lines()[0];
  }
  SnapshotHold other_name(place_, 4242);
  EXPECT_EQ(other_name.hold(work_ + "/other.snap_dir"), KSCodes::KS_MODULE_NO_ERROR) << "another name is free";
  other_name.release_all();

  first.release(snapshot_);
  EXPECT_TRUE(left().empty());
  SnapshotHold next(place_, 4242);
  EXPECT_EQ(next.hold(link_ + "/arch.snap_dir"), KSCodes::KS_MODULE_NO_ERROR);
}

TEST_F(SnapshotHoldTest, AHolderThatWasKilledBlocksNothing) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    SnapshotHold hold(place_, ::getpid());
    const char result = hold.hold(snapshot_) == KSCodes::KS_MODULE_NO_ERROR ? 'y' : 'n';
    (void)!::write(ready[1], &result, 1);
    ::pause();
    ::_exit(0);
  }
  char result = 0;
  ASSERT_EQ(::read(ready[0], &result, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(result, 'y');
  {
    SnapshotHold refused(place_, ::getpid());
    EXPECT_EQ(refused.hold(snapshot_), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
  }
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(left().size(), 1u) << "the killed holder's file is still there";

  SnapshotHold next(place_, ::getpid());
  EXPECT_EQ(next.hold(snapshot_), KSCodes::KS_MODULE_NO_ERROR);
  next.release_all();
  EXPECT_TRUE(left().empty());

  // A killed run's file goes with the next hold of any directory, its own never used again.
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    SnapshotHold hold(place_, ::getpid());
    ::_exit(hold.hold(work_ + "/gone.snap_dir") == KSCodes::KS_MODULE_NO_ERROR ? 0 : 1);  // no release
  }
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_EQ(left().size(), 1u);
  SnapshotHold other(place_, ::getpid());
  EXPECT_EQ(other.hold(snapshot_), KSCodes::KS_MODULE_NO_ERROR);
  struct stat work {};
  ASSERT_EQ(::stat(work_.c_str(), &work), 0);
  EXPECT_EQ(left(), std::vector<std::string>{SnapshotHold::hold_name(work.st_dev, work.st_ino, "arch.snap_dir")});
  other.release_all();
  EXPECT_TRUE(left().empty());
}

TEST_F(SnapshotHoldTest, ARunDirectoryOthersMayWriteInIsNeverUsed) {
  fs::create_directories(place_.path());
  fs::permissions(place_.path(), fs::perms::all);
  LogCapture capture;
  SnapshotHold hold(place_, 4242);
  EXPECT_EQ(hold.hold(snapshot_), KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
  ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
  EXPECT_NE(capture.lines()[0].find("ERROR: Unable to hold the snapshot directory '" + snapshot_ +
                                    "' for this run: the run directory '" + place_.path() +
                                    "' is not the program's own"),
            std::string::npos)
      << capture.lines()[0];
  EXPECT_TRUE(left().empty());
}

// Runs of root and of the account that owns the configuration (the agent's) share the holds:
// each is refused while the other holds a snapshot directory, and neither is kept out by what
// a killed run of the other left, a file root made and was killed before it gave it included.
TEST_F(SnapshotHoldTest, RootAndTheConfigurationsOwnerShareTheHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another account";
  constexpr uid_t kAgent = 65534;
  ::chmod(dir_.path().c_str(), 0755);
  RunDirectoryPlace place{dir_.path(), "var/run/program", dir_ / "program.conf"};
  fixtures::write_file(place.configuration, "");
  ASSERT_EQ(::chown(place.configuration.c_str(), kAgent, static_cast<gid_t>(-1)), 0);
  // Holds `snapshot_` in a child as the agent: the hold's code, or 100 + the code it was
  // refused with; the child keeps its hold until `keep` is closed when given.
  const auto agent_holds = [&](int keep) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kAgent, kAgent, kAgent) != 0 ||
          ::setresuid(kAgent, kAgent, kAgent) != 0) {
        ::_exit(99);
      }
      SnapshotHold hold(place, ::getpid());
      const int code = hold.hold(snapshot_);
      if (keep >= 0 && code == KSCodes::KS_MODULE_NO_ERROR) {
        char byte = 0;
        (void)!::write(keep, &byte, 1);
        ::pause();
      }
      hold.release_all();
      ::_exit(code);
    }
    return child;
  };
  const auto ended_with = [](pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  SnapshotHold root(place, ::getpid());
  ASSERT_EQ(root.hold(snapshot_), KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_EQ(ended_with(agent_holds(-1)), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
  root.release_all();

  // Left by runs of root that were killed: one while it held, one before it gave its file.
  const pid_t killed = ::fork();
  if (killed == 0) {
    SnapshotHold hold(place, ::getpid());
    ::_exit(hold.hold(snapshot_));
  }
  ASSERT_EQ(ended_with(killed), KSCodes::KS_MODULE_NO_ERROR);
  struct stat other {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &other), 0);
  const std::string never_given = place.path() + "/" + SnapshotHold::hold_name(other.st_dev, other.st_ino, "x");
  ASSERT_TRUE(UniqueFd(::open(never_given.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)).is_open());
  EXPECT_EQ(left().size(), 2u);
  EXPECT_EQ(ended_with(agent_holds(-1)), KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_TRUE(left().empty());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t agent = agent_holds(ready[1]);
  ::close(ready[1]);
  char byte = 0;
  const ssize_t read = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ASSERT_EQ(read, 1) << "the agent's run could not hold: " << ended_with(agent);
  {
    LogCapture capture;
    SnapshotHold refused(place, 4242);
    EXPECT_EQ(refused.hold(snapshot_), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
    EXPECT_NE(capture.text().find(fmt::format("the run of process {} works with it", agent)), std::string::npos)
        << capture.text();
  }
  ::kill(agent, SIGKILL);
  ended_with(agent);
  SnapshotHold after(place, ::getpid());
  EXPECT_EQ(after.hold(snapshot_), KSCodes::KS_MODULE_NO_ERROR);
  after.release_all();
  EXPECT_TRUE(left().empty());
}

// A hold the agent's runs cannot open (an older build's run of root kept it to itself) is
// removed only when no live run locks it: while one does, the agent's run on that snapshot
// directory is refused as any second run is, naming the holder, and no other hold removes it.
TEST_F(SnapshotHoldTest, AHoldTheAgentCannotOpenStaysWhileALiveRunLocksIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another account";
  constexpr uid_t kAgent = 65534;
  ::chmod(dir_.path().c_str(), 0755);
  RunDirectoryPlace place{dir_.path(), "var/run/program", dir_ / "program.conf"};
  fixtures::write_file(place.configuration, "");
  ASSERT_EQ(::chown(place.configuration.c_str(), kAgent, static_cast<gid_t>(-1)), 0);
  std::string problem;
  ASSERT_TRUE(open_run_directory(place, true, &problem).is_open()) << problem;
  struct stat work {};
  ASSERT_EQ(::stat(work_.c_str(), &work), 0);
  const std::string kept = place.path() + "/" + SnapshotHold::hold_name(work.st_dev, work.st_ino, "arch.snap_dir");
  UniqueFd older(::open(kept.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(older.is_open());
  ASSERT_EQ(::flock(older.get(), LOCK_EX | LOCK_NB), 0);
  // Holds `directory` in a child as the agent: the code it ended with and what it logged.
  const auto agent_holds = [&](const std::string& directory) {
    return fixtures::as_account(kAgent, [&] {
      LogCapture capture;
      SnapshotHold hold(place, ::getpid());
      const int code = hold.hold(directory);
      const std::string said = fmt::format("{} {}", code, capture.text());
      hold.release_all();
      return said;
    });
  };
  EXPECT_EQ(agent_holds(work_ + "/other.snap_dir"), fmt::format("{} ", KSCodes::KS_MODULE_NO_ERROR));
  const std::string refused = agent_holds(snapshot_);
  EXPECT_TRUE(refused.starts_with(fmt::format("{} ", KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE))) << refused;
  EXPECT_NE(refused.find(fmt::format("the run of process {} works with it", ::getpid())), std::string::npos)
      << refused;
  EXPECT_TRUE(fs::exists(kept));
  // Let go of: what is left is removed and held afresh.
  older.reset();
  EXPECT_EQ(agent_holds(snapshot_), fmt::format("{} ", KSCodes::KS_MODULE_NO_ERROR));
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace ks
