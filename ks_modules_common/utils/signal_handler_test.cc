// Signal forwarding over fixture process tables and over live process trees.
#include "ks_modules_common/utils/signal_handler.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/process_runner.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// Index of the first captured line that contains `text`, or -1.
long find_line(const LogCapture& capture, const std::string& text) {
  const auto& lines = capture.lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
  }
  return -1;
}

TEST(SignalHandlerFixture, ChildrenComeBeforeTheirParents) {
  fs::path root = fs::temp_directory_path() / ("ks_sigproc_" + std::to_string(getpid()));
  auto add = [&](int pid, int ppid) {
    fs::create_directories(root / std::to_string(pid));
    std::ofstream(root / std::to_string(pid) / "stat")
        << pid << " (p" << pid << ") S " << ppid << " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 7 0 0 0\n";
  };
  add(10, 1);  // the module
  add(11, 10);
  add(12, 11);
  add(13, 12);
  add(14, 10);
  add(20, 1);
  SignalHandler handler(10, root.string());
  std::vector<ChildProcessEntry> children = handler.get_child_processes();
  std::vector<pid_t> pids;
  for (const ChildProcessEntry& child : children) pids.push_back(child.listed.pid);
  auto at = [&](pid_t pid) { return std::find(pids.begin(), pids.end(), pid) - pids.begin(); };
  ASSERT_EQ(pids.size(), 4u);
  EXPECT_LT(at(13), at(12));
  EXPECT_LT(at(12), at(11));
  EXPECT_LT(at(14), static_cast<long>(pids.size()));
  for (const ChildProcessEntry& child : children) EXPECT_FALSE(child.handle) << "fixture pid held";
  {
    // Processes that cannot be held count as gone: logged in the first pass, never killed.
    LogCapture capture;
    EXPECT_EQ(handler.send_signal_to_child_processes(SIGTERM), KSCodes::KS_MODULE_NO_ERROR);
    ASSERT_EQ(capture.lines().size(), 5u);
    EXPECT_NE(capture.lines()[0].find("INFO: Sent signal 15 to the process: '" + std::to_string(pids[0]) + "'"),
              std::string::npos);
    EXPECT_NE(capture.lines()[4].find("INFO: All processes successfully killed"), std::string::npos);
  }

  SignalHandler lonely(20, root.string());
  {
    LogCapture capture;
    EXPECT_EQ(lonely.send_signal_to_child_processes(SIGTSTP), KSCodes::KS_MODULE_NO_ERROR);
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    LogCapture capture;
    EXPECT_EQ(lonely.send_signal_to_child_processes(SIGTERM), KSCodes::KS_MODULE_NO_ERROR);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("INFO: All processes successfully killed"), std::string::npos);
  }
  fs::remove_all(root);
}

// A live tree under the test process: sh -> sh -> sleep. The inner shells run a further
// command after their child so they do not replace themselves by it.
class LiveTree : public ::testing::Test {
 protected:
  void start(const std::string& inner) { start_tree({"/bin/sh", "-c", "/bin/sh -c '" + inner + "; true'; true"}); }
  // A tree of three processes from `argv`, once the whole chain exists.
  void start_tree(const std::vector<std::string>& argv) {
    tree_.emplace(ChildProcess::spawn(argv));
    for (int i = 0; i < 500 && handler_.get_child_processes().size() < 3; ++i) sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(handler_.get_child_processes().size(), 3u);
  }
  // Pause stops all three processes, continue resumes them all; then the tree is ended.
  void expect_pause_and_continue_reach_all() {
    EXPECT_EQ(handler_.send_signal_to_child_processes(SIGTSTP), KSCodes::KS_MODULE_NO_ERROR);
    EXPECT_EQ(settled_states(true), (std::vector<char>{'T', 'T', 'T'}));
    EXPECT_EQ(handler_.send_signal_to_child_processes(SIGCONT), KSCodes::KS_MODULE_NO_ERROR);
    for (char state : settled_states(false)) EXPECT_NE(state, 'T');
    EXPECT_EQ(handler_.send_signal_to_child_processes(SIGKILL), KSCodes::KS_MODULE_NO_ERROR);
    tree_->wait();
  }
  // The states once every process has acted on its signal: a signal is delivered when
  // its process next runs, which on a loaded machine may be a while. Bounded.
  std::vector<char> settled_states(bool stopped) const {
    std::vector<char> letters = states();
    for (int i = 0; i < 500; ++i) {
      bool settled = true;
      for (char letter : letters) settled = settled && ((letter == 'T') == stopped);
      if (settled) break;
      sleep_for(std::chrono::milliseconds(10));
      letters = states();
    }
    return letters;
  }
  std::vector<char> states() const {
    std::vector<char> letters;
    for (const ChildProcessEntry& child : handler_.get_child_processes()) {
      if (auto now = child.handle ? child.handle->current() : std::nullopt) letters.push_back(now->state);
    }
    return letters;
  }
  SignalHandler handler_{getpid()};
  std::optional<ChildProcess> tree_;
};

TEST_F(LiveTree, TerminationReachesDeepestFirstAndEndsTheTree) {
  start("sleep 30");
  std::vector<ChildProcessEntry> children = handler_.get_child_processes();
  ASSERT_EQ(children.front().listed.name, "sleep");
  LogCapture capture;
  EXPECT_EQ(handler_.send_signal_to_child_processes(SIGTERM), KSCodes::KS_MODULE_NO_ERROR);
  long previous = -1;
  for (const ChildProcessEntry& child : children) {
    long line = find_line(capture, "INFO: Sent signal 15 to the process: '" + std::to_string(child.listed.pid) + "'");
    EXPECT_GT(line, previous) << child.listed.name;
    previous = line;
  }
  EXPECT_GE(find_line(capture, "All processes successfully killed"), 0);
  tree_->wait();  // returns: the tree has ended
}

TEST_F(LiveTree, PauseStopsDescendantsOfAnOrphanedProcessGroup) {
  // A session of its own makes the tree's process group orphaned: the kernel discards the
  // SIGTSTP that reaches any process of it.
  ASSERT_NO_FATAL_FAILURE(start_tree({"/usr/bin/setsid", "/bin/sh", "-c", "/bin/sh -c 'sleep 30; true'; true"}));
  expect_pause_and_continue_reach_all();
}

TEST_F(LiveTree, PauseAndContinueReachEveryDescendant) {
  start("sleep 30");
  expect_pause_and_continue_reach_all();
}

TEST_F(LiveTree, StoppedDescendantsCountAsGoneUntilKilled) {
  start("sleep 30");
  ASSERT_EQ(handler_.send_signal_to_child_processes(SIGTSTP), KSCodes::KS_MODULE_NO_ERROR);
  ASSERT_EQ(settled_states(true), (std::vector<char>{'T', 'T', 'T'}));
  {
    LogCapture capture;
    EXPECT_EQ(handler_.send_signal_to_child_processes(SIGTERM), KSCodes::KS_MODULE_NO_ERROR);
    EXPECT_EQ(find_line(capture, "have status"), -1) << "a stopped process got SIGKILL";
  }
  EXPECT_EQ(states(), (std::vector<char>{'T', 'T', 'T'}));
  EXPECT_EQ(handler_.send_signal_to_child_processes(SIGKILL), KSCodes::KS_MODULE_NO_ERROR);
  int status = tree_->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(LiveTree, DescendantsIgnoringTerminationAreKilled) {
  // The ignored SIGTERM is inherited by the inner shell and its sleep.
  tree_.emplace(ChildProcess::spawn({"/bin/sh", "-c", "trap '' TERM; /bin/sh -c 'sleep 30; true'; true"}));
  for (int i = 0; i < 500 && handler_.get_child_processes().size() < 3; ++i) sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(handler_.get_child_processes().size(), 3u);
  LogCapture capture;
  EXPECT_EQ(handler_.send_signal_to_child_processes(SIGTERM), KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_GE(find_line(capture, "have status: '"), 0);
  EXPECT_GE(find_line(capture, "All processes successfully killed"), 0);
  tree_->wait();  // returns: the tree has ended
  EXPECT_TRUE(handler_.get_child_processes().empty());
}

// How a signal ends a fresh process of its own when nothing catches it: true when the
// process ends by it, false when it lives on (an ignored or stopping signal).
bool ends_a_process_by_default(int signum) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file from the signals whose default dumps one
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signum, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::raise(signum);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == signum;
}

TEST(TerminationSignals, AreEverySignalFromOutsideThatWouldEndTheRun) {
  // The kernel says which signals end a process by default; of those, only the uncatchable
  // SIGKILL, the ignored SIGPIPE and the signals that only a fault of the process raises are
  // left out (SIGABRT, SIGTRAP and SIGSYS are served when another process sends them).
  const std::vector<int> left_out = {SIGKILL, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
  std::vector<int> expected;
  for (int signum = 1; signum <= SIGRTMAX; ++signum) {
    // The C library keeps the signals below SIGRTMIN above the classic ones for itself.
    if (signum > SIGSYS && signum < SIGRTMIN) continue;
    if (signum == SIGSTOP || std::find(left_out.begin(), left_out.end(), signum) != left_out.end()) continue;
    if (ends_a_process_by_default(signum)) expected.push_back(signum);
  }
  ASSERT_TRUE(std::find(expected.begin(), expected.end(), SIGHUP) != expected.end());
  // This test may itself run with signals ignored (started under nohup): judged here is the
  // list of a process that ignores none.
  std::vector<std::pair<int, struct sigaction>> ignored;
  for (int signum = 1; signum <= SIGRTMAX; ++signum) {
    struct sigaction now {};
    if (signum == SIGKILL || signum == SIGSTOP || ::sigaction(signum, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_IGN) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signum, &fallback, nullptr);
    ignored.emplace_back(signum, now);
  }
  const std::vector<int> served = termination_signals();
  for (const auto& [signum, before] : ignored) ::sigaction(signum, &before, nullptr);
  EXPECT_EQ(served, expected);
}

TEST(TerminationSignals, OneIgnoredWhenTheProcessStartedStaysIgnored) {
  // As under nohup; SIGINT and SIGTERM are served all the same, as they always were.
  struct Row {
    int signum;
    bool served_when_ignored;
  };
  for (const Row row : {Row{SIGHUP, false}, Row{SIGUSR1, false}, Row{SIGINT, true}, Row{SIGTERM, true}}) {
    SCOPED_TRACE(strsignal(row.signum));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(row.signum, &ignore, &before), 0);
    const std::vector<int> served = termination_signals();
    ::sigaction(row.signum, &before, nullptr);
    EXPECT_EQ(std::find(served.begin(), served.end(), row.signum) != served.end(), row.served_when_ignored);
    const std::vector<int> again = termination_signals();
    EXPECT_TRUE(std::find(again.begin(), again.end(), row.signum) != again.end()) << "served once not ignored";
  }
}

TEST(DescribeProcess, NamesIdNameStatusAndStartTime) {
  ProcStat stat{.pid = 42, .name = "ksfd", .state = 'D', .ppid = 1, .start_time = 777};
  EXPECT_EQ(describe_process(stat), "{pid=42, name='ksfd', status='disk-sleep', started=777}");
}

}  // namespace
}  // namespace ks
