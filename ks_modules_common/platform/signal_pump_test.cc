// The signal-aware wait: handlers run inside sleeps, child waits and fd waits, and nest.
#include "ks_modules_common/platform/signal_pump.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ks_modules_common/platform/process_runner.h"

namespace ks {
namespace {

using std::chrono::milliseconds;

// Registers handlers for the test and removes them again, whatever the test's outcome.
class SignalPumpTest : public ::testing::Test {
 protected:
  void handle(int signum, SignalCallback callback) {
    ASSERT_EQ(set_signal_handler(signum, std::move(callback)), 0);
    registered_.push_back(signum);
  }
  void TearDown() override {
    for (int signum : registered_) clear_signal_handler(signum);
  }
  std::vector<int> seen_;

 private:
  std::vector<int> registered_;
};

TEST_F(SignalPumpTest, WriteThatWouldBlockServesSignalsMeanwhile) {
  ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  handle(SIGUSR1, [&](int) {
    seen_.push_back(SIGUSR1);
    ::close(fds[0]);  // the reader goes away: the waiting write must end with EPIPE
  });
  raise(SIGUSR1);
  ASSERT_EQ(write_all(fds[1], "room enough"), 0);
  EXPECT_TRUE(seen_.empty()) << "a write that need not wait ran a handler";

  const std::string more_than_a_pipe_holds(1024 * 1024, 'x');
  EXPECT_EQ(write_all(fds[1], more_than_a_pipe_holds), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(seen_, std::vector<int>{SIGUSR1});
  ::close(fds[1]);
}

TEST_F(SignalPumpTest, PendingSignalWaitsForTheNextDispatchPoint) {
  handle(SIGUSR1, [this](int signum) { seen_.push_back(signum); });
  raise(SIGUSR1);
  EXPECT_TRUE(seen_.empty()) << "handler ran outside a wait";
  sleep_for(milliseconds(10));
  EXPECT_EQ(seen_, std::vector<int>{SIGUSR1});
  EXPECT_EQ(dispatch_signals(), 0);
}

TEST_F(SignalPumpTest, ExplicitDispatchRunsPendingHandlers) {
  handle(SIGUSR2, [this](int signum) { seen_.push_back(signum); });
  raise(SIGUSR2);
  EXPECT_EQ(dispatch_signals(), 1);
  EXPECT_EQ(seen_, std::vector<int>{SIGUSR2});
}

// A loop of short steps serves a pending signal once the interval has passed since it last
// served, and reads the clock only every so many steps: a look at the signal descriptor on
// every step would cost more than a small step.
TEST_F(SignalPumpTest, StepsServeAPendingSignalOnceTheIntervalHasPassed) {
  handle(SIGUSR1, [this](int signum) { seen_.push_back(signum); });
  raise(SIGUSR1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen_.empty() && std::chrono::steady_clock::now() < give_up) dispatch_signals_per_step();
  ASSERT_EQ(seen_, std::vector<int>{SIGUSR1});

  raise(SIGUSR1);
  for (unsigned step = 1; step < kStepsPerClockRead; ++step) dispatch_signals_per_step();
  EXPECT_EQ(seen_.size(), 1u) << "served before the clock was read";
  std::this_thread::sleep_for(kSignalServingInterval);
  for (unsigned step = 0; step < kStepsPerClockRead; ++step) dispatch_signals_per_step();
  EXPECT_EQ(seen_, (std::vector<int>{SIGUSR1, SIGUSR1}));
}

// The shape of pause and continue: the pause handler sleeps until the continue handler,
// which runs nested inside that sleep, lets it go; the child wait then goes on.
TEST_F(SignalPumpTest, SecondSignalRunsInsideASleepingHandlerDuringAChildWait) {
  bool paused = false;
  handle(SIGTSTP, [&](int signum) {
    seen_.push_back(signum);
    paused = true;
    while (paused) sleep_for(milliseconds(20));
    seen_.push_back(-signum);
  });
  handle(SIGCONT, [&](int signum) {
    seen_.push_back(signum);
    paused = false;
  });
  ProcessOutcome outcome = run_shell("kill -TSTP $PPID; sleep 0.2; kill -CONT $PPID; exit 4");
  EXPECT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.exit_status(), 4);
  EXPECT_EQ(seen_, (std::vector<int>{SIGTSTP, SIGCONT, -SIGTSTP}));
}

// A termination request while the process waits on a descriptor (as on a network read)
// must still reach its handler.
TEST_F(SignalPumpTest, HandlerRunsWhileWaitingOnADescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  handle(SIGTERM, [&](int signum) {
    seen_.push_back(signum);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  ChildProcess child = ChildProcess::spawn({"/bin/sh", "-c", "sleep 0.1; kill -TERM $PPID"});
  int revents = wait_fd(fds[0], POLLIN);
  EXPECT_TRUE(revents & POLLIN);
  EXPECT_EQ(seen_, std::vector<int>{SIGTERM});
  EXPECT_EQ(child.wait(), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(SignalPumpTest, HandlerRunsDuringCapturedRunAndOutputStaysWhole) {
  handle(SIGUSR1, [this](int signum) { seen_.push_back(signum); });
  ProcessOutcome outcome = run_shell("echo one; kill -USR1 $PPID; sleep 0.1; echo two", true);
  EXPECT_EQ(outcome.output, "one\ntwo\n");
  EXPECT_EQ(seen_, std::vector<int>{SIGUSR1});
}

TEST_F(SignalPumpTest, WaitChildRefusesAPidThatIsNotOurChild) {
  EXPECT_EQ(wait_child(1), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A signal that a fault of the process raises reaches its handler only when another process
// sent it; raised from within (abort(), a sanitizer, a raise of its own) it ends the process
// with that signal as it would without a handler, even at a dispatch point.
TEST(FaultSignals, RaisedFromWithinEndTheProcessDespiteAHandler) {
  struct Row {
    const char* label;
    int signum;
    void (*raise_it)(int signum);
  };
  const Row rows[] = {
      {"abort()", SIGABRT, [](int) { std::abort(); }},
      {"raise(SIGABRT)", SIGABRT, [](int signum) { ::raise(signum); }},
      {"raise(SIGTRAP)", SIGTRAP, [](int signum) { ::raise(signum); }},
      {"raise(SIGSYS)", SIGSYS, [](int signum) { ::raise(signum); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EXIT(
        {
          rlimit no_core{};
          ::setrlimit(RLIMIT_CORE, &no_core);
          if (set_signal_handler(row.signum, [](int) { std::_Exit(7); }) != 0) std::_Exit(3);
          row.raise_it(row.signum);
          sleep_for(milliseconds(200));
          dispatch_signals();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(row.signum), "");
  }
}

TEST(FaultSignals, SentByAnotherProcessReachTheirHandler) {
  for (int signum : {SIGABRT, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(signum));
    EXPECT_EXIT(
        {
          if (set_signal_handler(signum, [](int) { std::_Exit(7); }) != 0) std::_Exit(3);
          const pid_t self = ::getpid();
          if (::fork() == 0) {
            ::kill(self, signum);
            std::_Exit(0);
          }
          sleep_for(std::chrono::seconds(30));
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(7), "");
  }
}

}  // namespace
}  // namespace ks
