// Process runner: outcomes, capture, what children inherit, and stdout ordering.
#include "ks_modules_common/platform/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/signal_pump.h"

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

// Our blocked signals (the pump's) and ignored SIGPIPE must not reach other programs.
TEST(RunProcess, ChildrenStartWithEmptyMaskAndDefaultDispositions) {
  ASSERT_EQ(set_signal_handler(SIGTERM, [](int) {}), 0);
  ignore_broken_pipe_signal();
  ProcessOutcome outcome = run_process({"/bin/cat", "/proc/self/status"}, true);
  clear_signal_handler(SIGTERM);
  signal(SIGPIPE, SIG_DFL);
  // Bits of the classic signals 1 to 31; the C library keeps its own two above them.
  auto classic_bits = [&](const std::string& field) {
    size_t at = outcome.output.find(field + ":\t");
    EXPECT_NE(at, std::string::npos) << field;
    return std::stoull(outcome.output.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffULL;
  };
  EXPECT_EQ(classic_bits("SigBlk"), 0u) << outcome.output;
  EXPECT_EQ(classic_bits("SigIgn"), 0u) << outcome.output;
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

TEST(SignalName, NamesKnownSignalsOnly) {
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(200), "");
}

}  // namespace
}  // namespace ks
