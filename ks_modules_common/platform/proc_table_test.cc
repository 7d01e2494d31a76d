// /proc parsing over fixture trees, descendant order, and pidfd-held processes.
#include "ks_modules_common/platform/proc_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ks_modules_common/core/components/build_config.h"
#include "ks_modules_common/platform/process_runner.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// A stat line with `name`, `state`, `ppid`, process group 31 and start time `start` in field 22.
std::string stat_line(int pid, const std::string& name, char state, int ppid, int start) {
  // The name is put between the parentheses as it is, so a name holding ")" or blanks yields
  // exactly the text that parse_proc_stat must split at the last ")".
  return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(ppid) +
         " 31 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) +
         " 1000 100 18446744073709551615\n";
}

// Every valid case is built by stat_line with pid 42 and start time 900, so only the name, state
// and parent differ from case to case, and process group and start time are checked against those
// fixed values.
TEST(ParseProcStat, ReadsFieldsAfterTheLastParenthesis) {
  struct Case {
    const char* label;
    std::string text;
    bool valid;
    std::string name;
    char state;
    int ppid;
  };
  // In the second case the name holds ") (", a state-like letter and a number; only a split at the
  // last ")" gives state 'T' and parent 7. "truncated" stops long before field 22, and "no
  // parentheses" has no ")" at all.
  const Case cases[] = {
      {"plain", stat_line(42, "ksfd", 'S', 7, 900), true, "ksfd", 'S', 7},
      {"name with blanks and parentheses", stat_line(42, "a) (b c) Z 9", 'T', 7, 900), true,
       "a) (b c) Z 9", 'T', 7},
      {"empty name", stat_line(42, "", 'R', 1, 900), true, "", 'R', 1},
      {"no parentheses", "42 ksfd S 7", false, "", '?', 0},
      {"truncated", "42 (ksfd) S 7 1 1", false, "", '?', 0},
      {"pid not a number", "4x2 (ksfd) S 7", false, "", '?', 0},
  };
  for (const Case& c : cases) {
    std::optional<ProcStat> stat = parse_proc_stat(c.text);
    // ASSERT ends the test at the first case whose validity differs, so the checks below never
    // dereference an empty optional.
    ASSERT_EQ(stat.has_value(), c.valid) << c.label;
    if (!c.valid) continue;
    EXPECT_EQ(stat->pid, 42) << c.label;
    EXPECT_EQ(stat->name, c.name) << c.label;
    EXPECT_EQ(stat->state, c.state) << c.label;
    EXPECT_EQ(stat->ppid, c.ppid) << c.label;
    EXPECT_EQ(stat->pgrp, 31) << c.label;
    EXPECT_EQ(stat->start_time, 900u) << c.label;
  }
}

class ProcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory joins this process's id and the test's name, so each test of the fixture, and
    // each concurrent run of the binary, reads its own tree.
    root_ = fs::temp_directory_path() /
            ("ks_proc_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Writes <root>/<pid>/stat as a real /proc root lays it out, with start time 5 for every entry.
  void add(int pid, const std::string& name, char state, int ppid) {
    fs::create_directories(root_ / std::to_string(pid));
    std::ofstream(root_ / std::to_string(pid) / "stat") << stat_line(pid, name, state, ppid, 5);
  }
  fs::path root_;
};

TEST_F(ProcFixture, DescendantsAtAllDepthsEachAfterItsParent) {
  add(1, "init", 'S', 0);
  add(100, "module", 'S', 1);
  add(205, "sleep", 'S', 150);  // grandchild listed before its parent
  add(150, "sh", 'S', 100);
  add(160, "other", 'S', 100);
  add(300, "unrelated", 'S', 1);
  fs::create_directories(root_ / "self");  // non-numeric entries are not processes
  std::vector<ProcStat> table = read_process_table(root_.string());
  // Six numeric entries; "self" is skipped, so seven directories give six processes.
  ASSERT_EQ(table.size(), 6u);
  std::vector<ProcStat> found = descendants_of(table, 100);
  std::vector<pid_t> pids;
  for (const ProcStat& stat : found) pids.push_back(stat.pid);
  // 150 and 160 are children of 100 and 205 a grandchild; 1 and 300 are not below 100.
  ASSERT_EQ(pids.size(), 3u);
  auto position = [&](pid_t pid) { return std::find(pids.begin(), pids.end(), pid) - pids.begin(); };
  // Breadth first: the grandchild comes after its parent whatever order the directory listing
  // gives.
  EXPECT_LT(position(150), position(205));
  EXPECT_NE(std::find(pids.begin(), pids.end(), 160), pids.end());
  // A process with no children gives an empty list, not itself.
  EXPECT_TRUE(descendants_of(table, 205).empty());
}

TEST(StateWord, MapsEveryLetter) {
  const std::pair<char, const char*> cases[] = {
      {'R', "running"}, {'S', "sleeping"}, {'D', "disk-sleep"}, {'T', "stopped"},
      {'t', "tracing-stop"}, {'Z', "zombie"}, {'X', "dead"}, {'x', "dead"},
      {'K', "wake-kill"}, {'W', "waking"}, {'I', "idle"}, {'P', "parked"}, {'Q', "?"},
  };
  // Both 'X' and 'x' map to "dead", and 'Q', which has no word, gives "?".
  for (auto [letter, word] : cases) EXPECT_EQ(state_word(letter), word) << letter;
}

TEST(ProcessHandle, HoldsTheListedProcessAlsoWhereThePidfdIsRefused) {
  struct Row {
    const char* label;
    const char* refusal;  // the pidfd_open seam's value; nullptr: the kernel's own pidfd
  };
  const Row rows[] = {
      {"through a pidfd", nullptr},
      {"by id on a kernel without pidfd_open", "ENOSYS"},
      {"by id under a seccomp filter", "EPERM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // GTEST_SKIP returns from the whole test, so in a build without seams the pidfd row, listed
    // first, still runs and only the refusal rows are skipped.
    if (row.refusal != nullptr && !build::kTestSeams) GTEST_SKIP() << "no test seams in this build";
    // The refusal stays set through both opens below and is removed right after, so the next row
    // and later tests see the kernel's own pidfd_open.
    if (row.refusal != nullptr) ::setenv("KS_TEST_SEAM_PIDFD_OPEN", row.refusal, 1);
    ChildProcess child = ChildProcess::spawn({"/bin/sleep", "30"});
    std::optional<ProcStat> stat = read_proc_stat(kProcRoot, child.pid());
    ASSERT_TRUE(stat);
    // The same process with a start time one tick later looks like a later process that got its
    // id; open must refuse it whether it holds a pidfd or goes by id.
    ProcStat recycled = *stat;
    recycled.start_time += 1;
    EXPECT_FALSE(ProcessHandle::open(kProcRoot, recycled));

    std::optional<ProcessHandle> handle = ProcessHandle::open(kProcRoot, *stat);
    ::unsetenv("KS_TEST_SEAM_PIDFD_OPEN");
    ASSERT_TRUE(handle) << "a running process counted as gone";
    // Only the row without a refusal may hold a pidfd; the refusal rows must fall back to the
    // process id.
    EXPECT_EQ(handle->holds_pidfd(), row.refusal == nullptr);
    EXPECT_TRUE(handle->send_signal(SIGKILL));
    // wait_end sees the process end while it is still a zombie; child.wait() below is what reaps
    // it.
    EXPECT_TRUE(handle->wait_end(std::chrono::seconds(10)));
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    // Once reaped, the handle must report the process gone and refuse to signal it with ESRCH, in
    // both the pidfd and the by-id mode.
    EXPECT_FALSE(handle->current()) << "a reaped process still shows";
    EXPECT_FALSE(handle->send_signal(SIGKILL)) << "signal reached a process that is gone";
    EXPECT_EQ(errno, ESRCH);
  }
}

// Finding a process by id and name: held only when the stat names it and it still runs,
// counted as running but never held when no stat can be read, left out otherwise.
TEST_F(ProcFixture, FindProcessNamedHoldsOnlyAProcessOfThatName) {
  ChildProcess running = ChildProcess::spawn({"/bin/sleep", "30"});
  // The second child is killed and waited for through a handle but not reaped, so it stays a
  // zombie until the ChildProcess destructor reaps it at the end of the test.
  ChildProcess ended = ChildProcess::spawn({"/bin/sleep", "30"});
  {
    std::optional<ProcStat> stat = read_proc_stat(kProcRoot, ended.pid());
    ASSERT_TRUE(stat);
    // The handle lives only in this block, so its pidfd is closed before the lookups below.
    std::optional<ProcessHandle> handle = ProcessHandle::open(kProcRoot, *stat);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->send_signal(SIGKILL));
    ASSERT_TRUE(handle->wait_end(std::chrono::seconds(10)));  // a zombie until reaped
  }
  // The fixture gets an entry under the real child's id, so the fixture row differs from the first
  // row only in the root it reads.
  add(running.pid(), "sleep", 'S', ::getpid());
  // Above the kernel's largest possible process id: no process has it.
  constexpr pid_t kNoProcess = 4 * 1024 * 1024 + 1;

  // kNothing: no result; kUnidentified: a NamedProcess without a handle; kHeld: one with a handle.
  enum class Found { kNothing, kUnidentified, kHeld };
  struct Row {
    const char* label;
    bool fixture;  // look in the fixture tree instead of the real table
    pid_t pid;
    const char* name;
    Found found;
  };
  // The test's own id has no entry in the fixture tree, yet the process exists, so it is counted
  // as running but never held; kNoProcess has neither a stat nor a process.
  const Row rows[] = {
      {"running under the name", false, running.pid(), "sleep", Found::kHeld},
      {"running under another name", false, running.pid(), "CGServer", Found::kNothing},
      {"ended, not reaped yet", false, ended.pid(), "sleep", Found::kNothing},
      {"no process id", false, 0, "sleep", Found::kNothing},
      {"fixture entry under the name", true, running.pid(), "sleep", Found::kNothing},
      {"no stat, the process exists", true, ::getpid(), "sleep", Found::kUnidentified},
      {"no stat, no process", true, kNoProcess, "sleep", Found::kNothing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::optional<NamedProcess> found =
        find_process_named(row.fixture ? root_.string() : std::string(kProcRoot), row.pid, row.name);
    // An empty optional means nothing was found; otherwise the presence of a handle decides
    // between held and unidentified.
    const Found got = !found ? Found::kNothing : found->handle ? Found::kHeld : Found::kUnidentified;
    EXPECT_EQ(got, row.found);
    if (found) {
      EXPECT_EQ(found->pid, row.pid);
    }
    if (got == Found::kHeld) {
      EXPECT_EQ(found->handle->pid(), row.pid);
    }
  }
}

// The holder of a lock on one file, found in the lock table by device (hexadecimal major and
// minor numbers) and inode; waiters hold nothing.
TEST(LockHolder, FindsTheProcessThatHoldsALockOnTheFile) {
  // makedev(0xfe, 0x01) appears in the lock text as "fe:01", and inode 131 in decimal.
  const dev_t dev = makedev(0xfe, 0x01);
  const ino_t ino = 131;
  struct Row {
    const char* label;
    std::string locks;
    std::optional<pid_t> holder;
  };
  // "among others" puts inode 1310 first, so a prefix match would wrongly find 7. "254" is 0xfe in
  // decimal; read as hexadecimal it is another major number, so nothing matches. The "->" line
  // waits for a lock and holds none, and the OFDLCK line's -1 gives holder 0.
  const Row rows[] = {
      {"held", "1: FLOCK  ADVISORY  WRITE 1234 fe:01:131 0 EOF\n", 1234},
      {"among others", "1: POSIX  ADVISORY  WRITE 7 fe:01:1310 0 EOF\n2: FLOCK  ADVISORY  READ 88 fe:01:131 0 EOF\n",
       88},
      {"another device", "1: FLOCK  ADVISORY  WRITE 1234 fe:00:131 0 EOF\n", std::nullopt},
      {"device numbers read as decimal", "1: FLOCK  ADVISORY  WRITE 1234 254:01:131 0 EOF\n", std::nullopt},
      {"another inode", "1: FLOCK  ADVISORY  WRITE 1234 fe:01:13 0 EOF\n", std::nullopt},
      {"only waited for", "1: FLOCK  ADVISORY  WRITE 9 fe:01:7 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 1234 fe:01:131 0 EOF\n",
       std::nullopt},
      {"an open file description's lock", "1: OFDLCK ADVISORY  WRITE -1 fe:01:131 0 EOF\n", 0},
      {"no last line break", "1: FLOCK  ADVISORY  WRITE 1234 fe:01:131 0 EOF", 1234},
      {"none", "", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(lock_holder_in(row.locks, dev, ino), row.holder) << row.label;
  // A table that can't be read gives 0, the answer that counts any file as possibly held.
  EXPECT_EQ(read_lock_holder("/nonexistent", dev, ino), 0) << "an unreadable table holds every file";
}

}  // namespace
}  // namespace ks
