// The store's turn and the archivers' names: the record names and texts, and the waits for
// an archiver that a killed restore left running.
#include "ks_module_communigate_pro_mail/store_turn.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/utils/snapshot_hold.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

TEST(RecordNames, OnlyTheRecordsOwnNamesAreRead) {
  struct Row {
    const char* label;
    const char* name;
    bool read;
    NamedKind kind;
    pid_t pid;
    unsigned long long start;
  };
  constexpr NamedKind kArchiver = NamedKind::kArchiver;
  const Row rows[] = {
      {"an archiver", "archiver.4242.123456", true, kArchiver, 4242, 123456},
      {"a start", "start.77.9", true, NamedKind::kStart, 77, 9},
      {"a waiting restore", "waiter.8.1", true, NamedKind::kWaiter, 8, 1},
      {"no start time", "archiver.4242", false, kArchiver, 0, 0},
      {"a sign", "archiver.-1.5", false, kArchiver, 0, 0},
      {"process id 0", "start.0.5", false, kArchiver, 0, 0},
      {"more after the start time", "archiver.1.2.3", false, kArchiver, 0, 0},
      {"another file", "notes.1.2", false, kArchiver, 0, 0},
      {"a record still being written", ".archiver.1.2", false, kArchiver, 0, 0},
  };
  for (const Row& row : rows) {
    NamedKind kind = NamedKind::kArchiver;
    pid_t pid = 0;
    unsigned long long start = 0;
    EXPECT_EQ(parse_record_name(row.name, &kind, &pid, &start), row.read) << row.label;
    if (!row.read) continue;
    EXPECT_EQ(kind, row.kind) << row.label;
    EXPECT_EQ(pid, row.pid) << row.label;
    EXPECT_EQ(start, row.start) << row.label;
    EXPECT_EQ(record_name(kind, pid, start), row.name) << row.label;
  }
}

TEST(RecordNames, TheAccountsOfARecordRoundTrip) {
  const std::vector<DirectoryIdentity> accounts = {{2049, 131}, {2049, 7}};
  std::vector<DirectoryIdentity> read;
  ASSERT_TRUE(parse_archiver_accounts(archiver_accounts_text(accounts), &read));
  EXPECT_EQ(read, accounts);
  ASSERT_TRUE(parse_archiver_accounts("", &read)) << "an archiver that writes no account of its own";
  EXPECT_TRUE(read.empty());
  for (const char* broken : {"2049 131", "2049\n", "a b\n", "1 2 3\n"}) {
    EXPECT_FALSE(parse_archiver_accounts(broken, &read)) << broken;
  }
}

// Ends the process group that `leader`, a child of this test, leads (with everything a
// test's start left in it), and the leader itself unless the test has reaped it, however
// the test ends.
struct GroupGuard {
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  explicit GroupGuard(pid_t group, bool leader_reaped = false) : leader(group), reaped(leader_reaped) {}
  ~GroupGuard() {
    if (leader <= 0) return;
    (void)::kill(-leader, SIGKILL);
    if (!reaped) {
      (void)::kill(leader, SIGKILL);
      (void)::waitpid(leader, nullptr, 0);
    }
  }
  // Waits for the leader to end; its process id, or -1.
  pid_t reap() {
    reaped = true;
    return ::waitpid(leader, nullptr, 0);
  }
  const pid_t leader;
  bool reaped;
};

// Whether a process of the process group `group` still runs (zombies aside, which a test's
// process group holds only briefly).
bool group_lives(pid_t group) { return ::kill(-group, 0) == 0; }

// A start of the server that a run named and that has ended, leaving a helper of its own
// in its process group (as a script does that launches the server later): the leader is
// reaped, the helper lives on.
struct StartWithHelper {
  pid_t leader = -1;
  unsigned long long start_time = 0;
};
StartWithHelper start_leaving_a_helper() {
  int held[2];
  if (::pipe(held) != 0) return {};
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setpgid(0, 0);
    if (::fork() == 0) {
      ::close(held[0]);
      ::close(held[1]);
      ::pause();
      ::_exit(0);
    }
    ::close(held[1]);
    char byte = 0;
    (void)!::read(held[0], &byte, 1);  // held until the test has read its start time
    ::_exit(0);
  }
  ::close(held[0]);
  // The group is the leader's once it has run setpgid: waited for here.
  while (::getpgid(leader) != leader && ::kill(leader, 0) == 0) ::usleep(1000);
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, leader);
  ::close(held[1]);
  (void)::waitpid(leader, nullptr, 0);
  return {leader, stat ? stat->start_time : 0};
}

TEST(RecordNames, AnArchiversRecordRoundTripsAndAnOlderBuildsIsReadAsAnInPlaceRestores) {
  using Operation = ArchiverRecord::Operation;
  const ArchiverRecord records[] = {
      {Operation::kBackup, 4242, 123456, {"snapshot.2049.17.arch.snap_dir"}, {{2049, 131}}},
      {Operation::kRestore, 7, 1, {"snapshot.2049.17.a%20b.snap_dir"}, {}},
      {Operation::kRestoreInPlace, 8, 2, {"snapshot.1.2.x.snap_dir", "snapshot.1.2.y.snap_dir"}, {{1, 3}, {1, 4}}},
      {Operation::kBackup, 0, 0, {}, {}},
      {Operation::kRestore, 9, 3, {"snapshot.1.2.z.snap_dir"}, {{1, 5}}, DirectoryIdentity{1, 2}},
  };
  for (const ArchiverRecord& record : records) {
    const std::string text = archiver_record_text(record);
    ArchiverRecord read;
    ASSERT_TRUE(parse_archiver_record(text, &read)) << text;
    EXPECT_EQ(read, record) << text;
  }
  EXPECT_EQ(archiver_record_text(records[0]),
            "operation backup\nrun 4242 123456\nsnapshot.2049.17.arch.snap_dir\n2049 131\n");
  EXPECT_EQ(archiver_record_text(records[4]), "operation restore\nrun 9 3\nwork 1 2\nsnapshot.1.2.z.snap_dir\n1 5\n");

  struct Row {
    const char* label;
    const char* text;
    bool read;
    std::vector<DirectoryIdentity> accounts;
  };
  const Row rows[] = {
      {"an older build's accounts", "2049 131\n2049 7\n", true, {{2049, 131}, {2049, 7}}},
      {"an older build's archiver that writes no account", "", true, {}},
      {"no line end", "operation backup", false, {}},
      {"an unknown operation", "operation copy\n", false, {}},
      {"two operations", "operation backup\noperation restore\n", false, {}},
      {"a run without its start time", "operation backup\nrun 12\n", false, {}},
      {"a run with a sign", "operation backup\nrun -12 5\n", false, {}},
      {"two runs", "run 1 2\nrun 3 4\n", false, {}},
      {"a snapshot directory with a blank", "snapshot.1.2.a b\n", false, {}},
      {"a damaged account", "operation backup\n1 2 3\n", false, {}},
      {"a work directory without its inode", "operation restore\nwork 1\n", false, {}},
      {"two work directories", "operation restore\nwork 1 2\nwork 1 3\n", false, {}},
  };
  for (const Row& row : rows) {
    ArchiverRecord read;
    EXPECT_EQ(parse_archiver_record(row.text, &read), row.read) << row.label;
    if (!row.read) continue;
    EXPECT_EQ(read, (ArchiverRecord{Operation::kRestoreInPlace, 0, 0, {}, row.accounts})) << row.label;
  }
}

// An archiver left running by a restore that was killed: a child of this test, named in the
// run directory as a restore names its archiver.
class LeftArchiver : public ::testing::Test {
 protected:
  LeftArchiver() {
    std::filesystem::create_directories(place_.path());
    ::chmod(place_.path().c_str(), 0700);
  }
  ~LeftArchiver() override { end_archiver(); }
  // Starts the archiver and names it with `accounts`; its record's path.
  std::string name_archiver(const std::vector<DirectoryIdentity>& accounts) {
    archiver_ = ::fork();
    if (archiver_ == 0) {
      ::pause();
      ::_exit(0);
    }
    const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, archiver_);
    const std::string record = place_.path() + "/" + record_name(NamedKind::kArchiver, archiver_, stat ? stat->start_time : 0);
    ks::fixtures::write_file(record, archiver_accounts_text(accounts));
    return record;
  }
  void end_archiver() {
    if (archiver_ <= 0) return;
    ::kill(archiver_, SIGKILL);
    ::waitpid(archiver_, nullptr, 0);
    archiver_ = -1;
  }
  // Runs `wait` while the archiver is ended `after` later; whether `wait` returned only
  // once the archiver had ended.
  template <typename Wait>
  bool waited_for_archiver(Wait wait, std::chrono::milliseconds after) {
    std::atomic<bool> ended{false};
    const pid_t archiver = archiver_;
    std::thread ender([&] {
      std::this_thread::sleep_for(after);
      ended = true;
      ::kill(archiver, SIGKILL);
    });
    wait();
    const bool result = ended;
    ender.join();
    ::waitpid(archiver_, nullptr, 0);
    archiver_ = -1;
    return result;
  }

  ks::fixtures::ScratchDir dir_;
  RunDirectoryPlace place_{dir_.path(), "run"};
  pid_t archiver_ = -1;
  ks::LogCapture capture_{false};
};

// The account's lock waits for an archiver that names the account, and only for one that
// does; the names of archivers that have ended go.
TEST_F(LeftArchiver, AnAccountWaitsForTheArchiverThatWritesIt) {
  const DirectoryIdentity alice{10, 20};
  const DirectoryIdentity bob{10, 21};
  std::string record = name_archiver({alice});
  wait_for_archivers_of(bob, place_);
  EXPECT_TRUE(std::filesystem::exists(record)) << "another account's archiver still runs";
  EXPECT_TRUE(waited_for_archiver([&] { wait_for_archivers_of(alice, place_); }, std::chrono::milliseconds(300)));
  EXPECT_FALSE(std::filesystem::exists(record)) << "the name of an ended archiver stayed";
  EXPECT_NE(capture_.text().find("The archiver of an earlier restore into the live CommuniGate store (process "),
            std::string::npos);
  // A record that can't be read may name any account.
  record = name_archiver({alice});
  ks::fixtures::write_file(record, "damaged");
  EXPECT_TRUE(waited_for_archiver([&] { wait_for_archivers_of(bob, place_); }, std::chrono::milliseconds(300)));
}

// A record found while it is still being written is judged once its writer has put it in
// place: a run that lists the directory in that instant does not wait for an archiver of
// another account.
TEST_F(LeftArchiver, ARecordStillBeingWrittenIsJudgedOnceInPlace) {
  const std::string record = name_archiver({DirectoryIdentity{10, 20}});
  const std::string unfinished = place_.path() + "/." + std::filesystem::path(record).filename().string();
  std::filesystem::rename(record, unfinished);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::filesystem::rename(unfinished, record);
  });
  const bool waited =
      waited_for_archiver([&] { wait_for_archivers_of(DirectoryIdentity{10, 21}, place_); }, std::chrono::seconds(3));
  writer.join();
  EXPECT_FALSE(waited) << "waited for the archiver of another account";
  EXPECT_TRUE(capture_.text().empty()) << capture_.text();
}

// The turn waits for every archiver of an in-place restore named in the run directory,
// whatever accounts it writes.
TEST_F(LeftArchiver, TheTurnWaitsForEveryNamedArchiver) {
  const std::string record = name_archiver({});
  StoreTurn turn(place_);
  std::string problem;
  EXPECT_TRUE(waited_for_archiver([&] { ASSERT_TRUE(turn.take(&problem)) << problem; },
                                  std::chrono::milliseconds(300)));
  EXPECT_FALSE(std::filesystem::exists(record));
  turn.leave();
  // A stale name (its process id now another process's, or gone) is removed without a wait.
  ks::fixtures::write_file(place_.path() + "/" + record_name(NamedKind::kStart, ::getpid(), 1), "");
  ks::fixtures::write_file(place_.path() + "/.archiver.999999999.1", "");
  ASSERT_TRUE(turn.take(&problem)) << problem;
  // A start's name goes once the watch for its server is done.
  EXPECT_TRUE(turn.follows_a_left_start());
  turn.forget_left_starts();
  EXPECT_TRUE(std::filesystem::is_empty(place_.path()));
}

// A backup's archiver, left by a run that has ended, holds the next run that needs its
// snapshot directory or its account, but not the turn on the store; while the run that
// started it still runs, that run's own holds and locks keep the others off.
TEST_F(LeftArchiver, ABackupsArchiverIsWaitedForByItsSnapshotDirectoryAndItsAccount) {
  const DirectoryIdentity alice{10, 20};
  const std::string work = dir_ / "work";
  std::filesystem::create_directories(work);
  const std::string snapshot_directory = work + "/arch.snap_dir";
  const std::optional<std::string> hold_name = ks::SnapshotHold::hold_name_of(snapshot_directory);
  ASSERT_TRUE(hold_name);
  ArchiverRecord backup{ArchiverRecord::Operation::kBackup, 0, 0, {*hold_name}, {alice}};
  std::string record = name_archiver({});
  ks::fixtures::write_file(record, archiver_record_text(backup));

  StoreTurn turn(place_);
  std::string problem;
  ASSERT_TRUE(turn.take(&problem)) << problem;
  turn.leave();
  wait_for_archivers_of_snapshot(work + "/other.snap_dir", place_);
  wait_for_archivers_of(DirectoryIdentity{10, 21}, place_);
  EXPECT_TRUE(std::filesystem::exists(record)) << "nothing waited for, nothing removed";

  // Named by a run that still runs (this one).
  backup.run_pid = ::getpid();
  backup.run_start_time = ks::read_proc_stat(ks::kProcRoot, ::getpid())->start_time;
  ks::fixtures::write_file(record, archiver_record_text(backup));
  wait_for_archivers_of_snapshot(snapshot_directory, place_);
  wait_for_archivers_of(alice, place_);

  backup.run_pid = 0;
  ks::fixtures::write_file(record, archiver_record_text(backup));
  EXPECT_TRUE(waited_for_archiver([&] { wait_for_archivers_of_snapshot(snapshot_directory, place_); },
                                  std::chrono::milliseconds(300)));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_NE(capture_.text().find("INFO: The archiver of an earlier backup that was ended before it (process "),
            std::string::npos)
      << capture_.text();
  record = name_archiver({});
  ks::fixtures::write_file(record, archiver_record_text(backup));
  EXPECT_TRUE(waited_for_archiver([&] { wait_for_archivers_of(alice, place_); }, std::chrono::milliseconds(300)));
}

// A restore's archiver, left by a run that has ended, holds the next restore into its work
// directory (a separate directory takes no account's lock), and only that one; while the run
// that started it still runs, two restores into one directory run side by side as before. A
// record that can't be read may name any work directory.
TEST_F(LeftArchiver, ARestoresArchiverIsWaitedForByARestoreIntoItsWorkDirectory) {
  const DirectoryIdentity work{10, 30};
  ArchiverRecord restore{ArchiverRecord::Operation::kRestore, 0, 0, {}, {{10, 40}}, work};
  std::string record = name_archiver({});
  ks::fixtures::write_file(record, archiver_record_text(restore));
  wait_for_archivers_in(DirectoryIdentity{10, 31}, place_);
  EXPECT_TRUE(std::filesystem::exists(record)) << "another work directory's archiver still runs";

  restore.run_pid = ::getpid();
  restore.run_start_time = ks::read_proc_stat(ks::kProcRoot, ::getpid())->start_time;
  ks::fixtures::write_file(record, archiver_record_text(restore));
  wait_for_archivers_in(work, place_);
  EXPECT_TRUE(std::filesystem::exists(record)) << "its run still runs";

  restore.run_pid = 0;
  ks::fixtures::write_file(record, archiver_record_text(restore));
  EXPECT_TRUE(waited_for_archiver([&] { wait_for_archivers_in(work, place_); }, std::chrono::milliseconds(300)));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_NE(capture_.text().find("INFO: The archiver of an earlier restore that was ended before it (process "),
            std::string::npos)
      << capture_.text();

  record = name_archiver({});
  ks::fixtures::write_file(record, "damaged");
  EXPECT_TRUE(waited_for_archiver([&] { wait_for_archivers_in(DirectoryIdentity{10, 31}, place_); },
                                  std::chrono::milliseconds(300)));
}

// A run directory the names can't be written into is refused when the turn is taken, before
// the server is touched, not when the archiver is named after the stop. Shown on a read-only
// bind mount in a mount namespace of a child of its own.
TEST_F(LeftArchiver, ARunDirectoryThatCannotBeWrittenIsRefusedAtTheTurn) {
  const std::string run = place_.path();
  const std::string said = dir_ / "problem";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(run.c_str(), run.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, run.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(3);
    }
    StoreTurn turn(place_);
    std::string problem;
    const bool taken = turn.take(&problem);
    ks::fixtures::write_file(said, problem);
    ::_exit(taken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ks::fixtures::read_file(said), "'" + run + "' cannot be written: Read-only file system");
}

// A start of the server left running by a killed restore is waited for only until the
// start command's limit has passed since it began: then it is ended with its process group
// (what the script started in it too), a WARNING names it and its command, and the turn is
// taken.
TEST_F(LeftArchiver, AStartLeftByAKilledRunIsEndedAfterItsLimit) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t start = ::fork();
  if (start == 0) {
    ::setpgid(0, 0);
    const pid_t launched = ::fork();
    if (launched == 0) {
      ::pause();
      ::_exit(0);
    }
    (void)!::write(pipe_fds[1], &launched, sizeof launched);
    ::pause();
    ::_exit(0);
  }
  // Ended with what it launched, however the test ends.
  GroupGuard group(start);
  ::close(pipe_fds[1]);
  pid_t launched = -1;
  ASSERT_EQ(::read(pipe_fds[0], &launched, sizeof launched), static_cast<ssize_t>(sizeof launched));
  ::close(pipe_fds[0]);
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, start);
  ASSERT_TRUE(stat.has_value());
  ks::fixtures::write_file(place_.path() + "/" + record_name(NamedKind::kStart, start, stat->start_time),
                           "/etc/init.d/CommuniGate start");
  ::setenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "300", 1);
  // A start that is never ended would hold the turn for ever: a guard ends it after a while
  // and tells that it had to.
  std::atomic<bool> taken{false};
  std::atomic<bool> guard_ended_it{false};
  std::thread guard([&] {
    for (int i = 0; i < 600 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!taken) {
      guard_ended_it = true;
      ::kill(-start, SIGKILL);
    }
  });
  StoreTurn turn(place_);
  std::string problem;
  const bool held = turn.take(&problem);
  taken = true;
  guard.join();
  ::unsetenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS");
  EXPECT_TRUE(held) << problem;
  EXPECT_FALSE(guard_ended_it) << "the turn waited for the start beyond its limit";
  group.reap();
  for (int tries = 0; tries < 100 && ks::read_proc_stat(ks::kProcRoot, launched) &&
                      ks::read_proc_stat(ks::kProcRoot, launched)->state != 'Z';
       ++tries) {
    ::usleep(50000);
  }
  const std::optional<ks::ProcStat> left = ks::read_proc_stat(ks::kProcRoot, launched);
  EXPECT_TRUE(!left || left->state == 'Z') << "what the start launched in its group outlived it";
  EXPECT_NE(capture_.text().find("WARNING: The start of CommuniGate server by an earlier restore (process " +
                                 std::to_string(start) + ", '/etc/init.d/CommuniGate start') did not end within "
                                 "0.3 seconds of its start: it was ended with its process group\n"),
            std::string::npos)
      << capture_.text();
  turn.forget_left_starts();
  EXPECT_TRUE(std::filesystem::is_empty(place_.path()));
}

// A run that ends before it could tell whether its start brought the server up (a
// termination during the start) keeps the start named, though the command has ended: the
// next run takes it for a left start, and its name goes only once that run's watch for the
// server is done. A run that saw its start through removes the name.
TEST_F(LeftArchiver, AStartCutShortStaysNamedForTheNextRun) {
  for (const bool cut_short : {true, false}) {
    SCOPED_TRACE(cut_short ? "cut short" : "seen through");
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t start = ::fork();
    if (start == 0) {
      ::close(held[1]);
      char byte = 0;
      (void)!::read(held[0], &byte, 1);
      ::_exit(0);
    }
    GroupGuard guard(start);
    ::close(held[0]);
    StoreTurn first(place_);
    std::string problem;
    ASSERT_TRUE(first.take(&problem)) << problem;
    ASSERT_TRUE(first.name_start(start, "/etc/init.d/CommuniGate start", &problem)) << problem;
    ::close(held[1]);
    ASSERT_EQ(guard.reap(), start);
    if (cut_short) first.keep_start_named();
    first.leave();
    EXPECT_EQ(std::filesystem::is_empty(place_.path()), !cut_short);
    // The next run keeps the name until its watch for the server is done: one that ends
    // before leaves it to the run after it.
    for (const bool watched : {false, true}) {
      StoreTurn next(place_);
      ASSERT_TRUE(next.take(&problem)) << problem;
      EXPECT_EQ(next.follows_a_left_start(), cut_short);
      if (watched) next.forget_left_starts();
      next.leave();
      EXPECT_EQ(std::filesystem::is_empty(place_.path()), !cut_short || watched);
    }
  }
}

// What a left start's script left in its process group (a helper that launches the server
// later) may still bring the server up until the start's limit, counted from the start's
// beginning, has passed; what still runs of it then is reported in a WARNING naming the start
// and its command, and left alone: with the start's leader gone, nothing proves the group
// the start's own. A group never seen within the limit (a name found only after it) is not
// reported, and neither is a start named as beginning later than now (before a reboot: the
// run directory outlives it), which is as good as long past.
TEST_F(LeftArchiver, WhatALeftStartLeftInItsGroupMayLaunchUntilItsLimitThenIsReportedNotEnded) {
  const StartWithHelper start = start_leaving_a_helper();
  ASSERT_GT(start.leader, 0);
  GroupGuard group(start.leader, true);
  ASSERT_TRUE(group_lives(start.leader));
  const std::string record = place_.path() + "/" + record_name(NamedKind::kStart, start.leader, start.start_time);
  const std::string warning = "WARNING: The start of CommuniGate server by an earlier restore (process " +
                              std::to_string(start.leader) + ", '/etc/init.d/CommuniGate start') has ended, and "
                              "processes of a process group with its id still ran ";
  std::string problem;
  {
    ks::fixtures::write_file(record, "/etc/init.d/CommuniGate start");
    ::setenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "1", 1);
    ::usleep(100000);
    StoreTurn late(place_);
    ASSERT_TRUE(late.take(&problem)) << problem;
    EXPECT_TRUE(late.follows_a_left_start());
    EXPECT_FALSE(late.left_start_may_launch()) << "watched beyond the start's limit";
    late.report_left_start_groups();
    ::unsetenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS");
    EXPECT_EQ(capture_.text().find(warning), std::string::npos) << "a group never seen within the limit\n"
                                                                  << capture_.text();
  }
  {
    // A day of clock ticks after the helper began.
    const std::string future = place_.path() + "/" +
                               record_name(NamedKind::kStart, start.leader,
                                           start.start_time + 86400ULL * static_cast<unsigned long long>(
                                                                             ::sysconf(_SC_CLK_TCK)));
    std::filesystem::remove(record);
    ks::fixtures::write_file(future, "/etc/init.d/CommuniGate start");
    StoreTurn rebooted(place_);
    ASSERT_TRUE(rebooted.take(&problem)) << problem;
    EXPECT_TRUE(rebooted.follows_a_left_start());
    EXPECT_FALSE(rebooted.left_start_may_launch()) << "watched on for a start named before a reboot";
    rebooted.forget_left_starts();
    EXPECT_FALSE(std::filesystem::exists(future));
  }
  ks::fixtures::write_file(record, "/etc/init.d/CommuniGate start");
  StoreTurn turn(place_);
  ASSERT_TRUE(turn.take(&problem)) << problem;
  EXPECT_TRUE(turn.follows_a_left_start());
  // Well within the start's limit (a minute).
  EXPECT_TRUE(turn.left_start_may_launch());
  turn.report_left_start_groups();
  EXPECT_EQ(capture_.text().find(warning), std::string::npos) << "reported before its limit\n" << capture_.text();

  ::setenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "300", 1);
  for (int tries = 0; tries < 600 && turn.left_start_may_launch(); ++tries) ::usleep(50000);
  EXPECT_FALSE(turn.left_start_may_launch()) << "watched beyond the start's limit";
  turn.report_left_start_groups();
  ::unsetenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS");
  EXPECT_TRUE(group_lives(start.leader)) << "a group whose leader has ended was signalled";
  EXPECT_NE(capture_.text().find(warning + "0.3 seconds after its start, with no server up: they are not ended, as "
                                           "nothing tells that group for the start's once the start has ended; the "
                                           "restore goes on, and fails should the server come up under its "
                                           "archiver\n"),
            std::string::npos)
      << capture_.text();
  turn.leave();
}

// A restore is named as waiting, with the accounts it wants, until it takes the turn; a
// waiting restore is no process for the turn to wait for.
TEST_F(LeftArchiver, ARestoreIsNamedAsWaitingUntilItTakesTheTurn) {
  const std::optional<ks::ProcStat> self = ks::read_proc_stat(ks::kProcRoot, ::getpid());
  ASSERT_TRUE(self.has_value());
  const std::string name = place_.path() + "/" + record_name(NamedKind::kWaiter, ::getpid(), self->start_time);
  // Another restore's name, still waiting: the turn goes on past it.
  const pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  archiver_ = other;
  const std::optional<ks::ProcStat> other_stat = ks::read_proc_stat(ks::kProcRoot, other);
  ASSERT_TRUE(other_stat.has_value());
  const std::string other_name = place_.path() + "/" + record_name(NamedKind::kWaiter, other, other_stat->start_time);
  ks::fixtures::write_file(other_name, "");
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "takes the turn" : "ends before it");
    StoreTurn turn(place_);
    std::string problem;
    ASSERT_TRUE(turn.name_waiting({{1, 2}, {3, 4}}, &problem)) << problem;
    EXPECT_EQ(ks::fixtures::read_file(name), "1 2\n3 4\n");
    if (takes) {
      ASSERT_TRUE(turn.take(&problem)) << problem;
      EXPECT_FALSE(std::filesystem::exists(name));
      EXPECT_EQ(turn.waiting_restores(), std::vector<pid_t>{other});
    }
    turn.leave();
    EXPECT_FALSE(std::filesystem::exists(name));
  }
  EXPECT_TRUE(std::filesystem::exists(other_name));
}

// Without a run directory there is nothing to wait for, and none is made for a look.
TEST_F(LeftArchiver, NoRunDirectoryMeansNoArchiverToWaitFor) {
  const RunDirectoryPlace missing{dir_.path(), "none/here"};
  wait_for_archivers_of(DirectoryIdentity{1, 2}, missing);
  EXPECT_FALSE(std::filesystem::exists(missing.path()));
  EXPECT_TRUE(capture_.text().empty()) << capture_.text();
}

}  // namespace
}  // namespace cgmail
