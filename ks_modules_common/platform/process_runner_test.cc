// Process runner: outcomes, capture, what children inherit, stdout ordering, and who adopts
// what a command leaves running.
#include "ks_modules_common/platform/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/shell_words.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

TEST(RunShell, ReportsHowTheChildEnded) {
  struct Case {
    const char* label;
    const char* line;
    bool exited;
    int code;  // exit status or signal
  };
  const Case cases[] = {
      {"success", "true", true, 0},
      {"exit status", "exit 3", true, 3},
      {"killed", "kill -9 $$", false, SIGKILL},
      {"terminated", "kill -15 $$", false, SIGTERM},
  };
  for (const Case& c : cases) {
    ProcessOutcome outcome = run_shell(c.line);
    EXPECT_EQ(outcome.exited(), c.exited) << c.label;
    EXPECT_EQ(c.exited ? outcome.exit_status() : outcome.term_signal(), c.code) << c.label;
  }
}

TEST(RunShell, CapturesStandardOutputAsBytes) {
  ProcessOutcome outcome = run_shell("printf 'a\\nb\\000\\377\\n'", true);
  EXPECT_TRUE(outcome.success());
  EXPECT_EQ(outcome.output, std::string("a\nb\0\xff\n", 6));
}

TEST(RunProcess, MissingProgramThrows) {
  EXPECT_THROW(run_process({"/nonexistent/program"}), std::system_error);
}

// Bits of the classic signals 1 to 31 in a field of a /proc status text; the C library keeps
// its own two above them.
unsigned long long classic_signal_bits(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":\t");
  EXPECT_NE(at, std::string::npos) << field;
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffULL;
}

unsigned long long signal_bit(int signum) { return 1ULL << (signum - 1); }

// Our blocked signals (the pump's) and ignored SIGPIPE must not reach other programs.
TEST(RunProcess, ChildrenStartWithEmptyMaskAndDefaultDispositions) {
  // This test may itself run with signals ignored from its start (under nohup): those stay
  // ignored in the child, but for SIGINT and SIGTERM.
  const unsigned long long ignored_from_start =
      classic_signal_bits(run_process({"/bin/cat", "/proc/self/status"}, true).output, "SigIgn") &
      ~(signal_bit(SIGINT) | signal_bit(SIGTERM));
  ASSERT_EQ(set_signal_handler(SIGTERM, [](int) {}), 0);
  ignore_broken_pipe_signal();
  ProcessOutcome outcome = run_process({"/bin/cat", "/proc/self/status"}, true);
  clear_signal_handler(SIGTERM);
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(classic_signal_bits(outcome.output, "SigBlk"), 0u) << outcome.output;
  EXPECT_EQ(classic_signal_bits(outcome.output, "SigIgn"), ignored_from_start) << outcome.output;
}

// A signal that whoever started the program ignored (nohup ignores SIGHUP) was asked to be
// ignored for the whole run, the programs it starts included: a hang-up of the whole group
// must not end them. SIGINT and SIGTERM, which the program serves all the same, are reset.
TEST(RunProcess, ASignalIgnoredFromTheStartStaysIgnoredInChildren) {
  struct Row {
    const char* label;
    int signum;
    bool ignored_in_child;
  };
  const Row rows[] = {
      {"SIGHUP", SIGHUP, true},
      {"SIGQUIT", SIGQUIT, true},
      {"SIGUSR1", SIGUSR1, true},
      {"SIGINT", SIGINT, false},
      {"SIGTERM", SIGTERM, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(row.signum, &ignore, &before), 0);
    ProcessOutcome outcome = run_process({"/bin/cat", "/proc/self/status"}, true);
    ::sigaction(row.signum, &before, nullptr);
    EXPECT_EQ((classic_signal_bits(outcome.output, "SigIgn") & signal_bit(row.signum)) != 0, row.ignored_in_child)
        << outcome.output;
  }
}

// What we printed before a spawn must precede what the child prints on the shared stdout.
TEST(RunProcess, FlushesOurOutputBeforeTheChildWrites) {
  char path[] = "/tmp/ks_stdout_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::cout.flush();
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  std::cout << "first ";
  std::printf("second ");
  ProcessOutcome outcome = run_process({"/bin/echo", "child"});
  std::cout << "after\n";
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  EXPECT_TRUE(outcome.success());
  EXPECT_EQ(text.str(), "first second child\nafter\n");
}

// With SIGPIPE ignored, output lost to a closed pipe ends the run with status 1 instead
// of a silent death by signal.
TEST(BrokenPipe, LostOutputEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        ignore_broken_pipe_signal();
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        std::cout << "MODULE PID:1" << std::endl;
        end_process(0);
      },
      ::testing::ExitedWithCode(1), "Unable to write to standard output");
}

TEST(ChildProcess, RunningChildIsKilledAndReapedWhenDropped) {
  pid_t pid = -1;
  {
    ChildProcess child = ChildProcess::spawn({"/bin/sleep", "30"});
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_EQ(kill(pid, 0), -1) << "child still exists";
}

// The process id written to `pid_file`.
pid_t pid_written_by(const std::string& pid_file) {
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A daemon that a command leaves running goes to us while we are the reaper of orphans,
// unless the command runs without adopting; either way we are the reaper again afterwards.
TEST(RunShellWithoutAdopting, LeavesTheCommandsDaemonToTheSystem) {
  ASSERT_EQ(become_child_subreaper(), 0);
  fixtures::ScratchDir dir;
  struct Row {
    const char* label;
    bool without_adopting;
  };
  const Row rows[] = {{"plain run adopts", false}, {"run without adopting", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string pid_file = dir / "daemon.pid";
    const std::string line = ShellLine()
                                 .add("/bin/sleep")
                                 .add("30")
                                 .add_syntax(">/dev/null &")
                                 .add("echo")
                                 .add_syntax("$! >")
                                 .add(pid_file)
                                 .str();
    ProcessOutcome outcome = row.without_adopting ? run_shell_without_adopting(line) : run_shell(line);
    ASSERT_TRUE(outcome.success());
    const pid_t daemon = pid_written_by(pid_file);
    ASSERT_GT(daemon, 0);
    // The shell has ended: its orphan has been handed on already.
    std::optional<ProcStat> stat = read_proc_stat(kProcRoot, daemon);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->ppid == ::getpid(), !row.without_adopting);
    int reaper = 0;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &reaper, 0, 0, 0), 0);
    EXPECT_EQ(reaper, 1) << "reaping was not switched on again";

    std::optional<ProcessHandle> handle = ProcessHandle::open(kProcRoot, *stat);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->send_signal(SIGKILL));
    if (stat->ppid == ::getpid()) (void)::waitpid(daemon, nullptr, 0);
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0), 0);
  // A process that was no reaper does not become one.
  EXPECT_TRUE(run_shell_without_adopting("true").success());
  int reaper = -1;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &reaper, 0, 0, 0), 0);
  EXPECT_EQ(reaper, 0);
}

// A command that outlives its limit is killed with everything it started in its group; one
// that ends in time gives its outcome.
TEST(RunShellWithoutAdopting, BoundedRunKillsTheCommandsWholeGroupAtItsLimit) {
  fixtures::ScratchDir dir;
  const std::string pid_file = dir / "grandchild.pid";
  const std::string line =
      ShellLine().add("/bin/sleep").add("30").add_syntax("& echo $! >").add(pid_file).add_syntax("; wait").str();
  std::optional<ProcessOutcome> hung = run_shell_without_adopting(line, std::chrono::milliseconds(300));
  EXPECT_FALSE(hung);
  const pid_t grandchild = pid_written_by(pid_file);
  ASSERT_GT(grandchild, 0);
  auto gone = [&] {
    std::optional<ProcStat> stat = read_proc_stat(kProcRoot, grandchild);
    return !stat || stat->state == 'Z' || stat->name != "sleep";
  };
  // SIGKILL has been sent to the group; the kernel ends its members at once.
  for (int tries = 0; tries < 100 && !gone(); ++tries) ::usleep(50000);
  EXPECT_TRUE(gone()) << "the command's own child outlived the limit";

  std::optional<ProcessOutcome> quick = run_shell_without_adopting("exit 3", std::chrono::milliseconds(30000));
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->exited());
  EXPECT_EQ(quick->exit_status(), 3);
}

// Only the descriptors passed on on purpose reach a child, at 3, 4 and so on in their order,
// sharing their open files with ours; none left open without close-on-exec does.
TEST(ChildProcessSpawn, PassesOnTheInheritedDescriptorsOnly) {
  fixtures::ScratchDir dir;
  fixtures::write_file(dir / "first", "");
  fixtures::write_file(dir / "second", "");
  const int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  const int first = ::open((dir / "first").c_str(), O_RDONLY | O_CLOEXEC);
  const int second = ::open((dir / "second").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stray, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The shell's own descriptors from 3 to the stray's, each named by what it opens.
  std::string line = "for fd in $(seq 3 " + std::to_string(std::max({stray, first, second})) +
                     "); do [ -e /proc/$$/fd/$fd ] && echo \"$fd $(readlink /proc/$$/fd/$fd)\"; done > '" +
                     dir / "seen" + "'; true";
  struct Row {
    const char* label;
    std::vector<int> inherited;
    std::string output;
  };
  const Row rows[] = {
      {"none", {}, ""},
      {"one", {second}, "3 " + dir / "second" + "\n"},
      {"two, in their order", {second, first}, "3 " + dir / "second" + "\n4 " + dir / "first" + "\n"},
  };
  for (const Row& row : rows) {
    ChildProcess child = ChildProcess::spawn({"/bin/sh", "-c", line}, -1, false, row.inherited);
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.label;
    EXPECT_EQ(fixtures::read_file(dir / "seen"), row.output) << row.label;
  }
  EXPECT_EQ(run_shell(line).exit_status(), 0);
  EXPECT_EQ(fixtures::read_file(dir / "seen"), "") << "run_shell passes nothing on";
  ::close(stray);
  ::close(first);
  ::close(second);
  EXPECT_THROW(ChildProcess::spawn({"/bin/true"}, -1, false, {second}), std::system_error)
      << "a descriptor that is not open";
}

// A gated shell runs nothing before its gate opens: the gate sees the shell alive and the
// line not yet run; a gate that stays shut, or throws, ends the shell with 125 unrun.
TEST(RunShellGated, TheLineRunsOnlyOnceTheGateOpens) {
  fixtures::ScratchDir dir;
  const std::string marker = dir / "ran";
  const std::string line = "echo x > '" + marker + "'";
  struct Row {
    const char* label;
    bool open;
    bool throws;
  };
  const Row rows[] = {{"opened", true, false}, {"kept shut", false, false}, {"the namer throws", false, true}};
  for (const Row& row : rows) {
    std::filesystem::remove(marker);
    bool seen_alive = false;
    bool ran_early = true;
    auto at_gate = [&](pid_t pid) {
      seen_alive = read_proc_stat(kProcRoot, pid).has_value();
      ran_early = std::filesystem::exists(marker);
      if (row.throws) throw std::runtime_error("no record");
      return row.open;
    };
    if (row.throws) {
      EXPECT_THROW(run_shell_gated(line, at_gate), std::runtime_error) << row.label;
    } else {
      const ProcessOutcome outcome = run_shell_gated(line, at_gate);
      EXPECT_TRUE(outcome.exited()) << row.label;
      EXPECT_EQ(outcome.exit_status(), row.open ? 0 : 125) << row.label;
    }
    EXPECT_TRUE(seen_alive) << row.label;
    EXPECT_FALSE(ran_early) << row.label;
    EXPECT_EQ(std::filesystem::exists(marker), row.open) << row.label;
  }
}

// The process named at the gate is the command itself, not a shell that waits for it: a
// shell can end (a signal to the named process) while the command it started goes on, and
// the name would then no longer cover the command.
TEST(RunShellGated, TheProcessAtTheGateIsTheCommand) {
  fixtures::ScratchDir dir;
  const std::string pid_file = dir / "pid";
  pid_t at_gate = 0;
  const ProcessOutcome outcome = run_shell_gated("/bin/sh -c 'echo $$ > \"$0\"' '" + pid_file + "'", [&](pid_t pid) {
    at_gate = pid;
    return true;
  });
  EXPECT_TRUE(outcome.success());
  EXPECT_EQ(fixtures::read_file(pid_file), std::to_string(at_gate) + "\n");
}

// A bounded, captured run gives the outcome and output of a command that ends in time; one
// that does not end, or leaves its output open behind it, is killed with its group at the
// limit.
TEST(RunShellCapturing, EndsAtItsLimitWithTheWholeGroup) {
  std::optional<ProcessOutcome> quick = run_shell_capturing("echo 42; exit 1", std::chrono::milliseconds(30000));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->exit_status(), 1);
  EXPECT_EQ(quick->output, "42\n");
  fixtures::ScratchDir dir;
  const std::string pid_file = dir / "left.pid";
  struct Row {
    const char* label;
    std::string line;
  };
  const Row rows[] = {
      {"a command that hangs", "/bin/sleep 30 & echo $! > '" + pid_file + "'; wait"},
      {"an ended command whose child holds its output", "/bin/sleep 30 & echo $! > '" + pid_file + "'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_FALSE(run_shell_capturing(row.line, std::chrono::milliseconds(300)));
    const pid_t left = pid_written_by(pid_file);
    ASSERT_GT(left, 0);
    auto gone = [&] {
      std::optional<ProcStat> stat = read_proc_stat(kProcRoot, left);
      return !stat || stat->state == 'Z' || stat->name != "sleep";
    };
    for (int tries = 0; tries < 100 && !gone(); ++tries) ::usleep(50000);
    EXPECT_TRUE(gone()) << "the command's child outlived the limit";
  }
}

TEST(SignalName, NamesKnownSignalsOnly) {
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(200), "");
}

}  // namespace
}  // namespace ks
