// The single exit path and the program-entry wrapper (run in child processes).
#include "ks_modules_common/platform/process_exit.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace ks {
namespace {

TEST(ProcessExitDeathTest, HooksRunOnceNewestFirst) {
  // EXPECT_EXIT runs the block in a child process, so hooks added here never reach later tests;
  // the pattern demands both lines once each, the last-added hook first.
  EXPECT_EXIT(
      {
        add_exit_hook([] { std::fputs("first\n", stderr); });
        add_exit_hook([] { std::fputs("second\n", stderr); });
        end_process(3);
      },
      testing::ExitedWithCode(3), "^second\nfirst\n$");
}

TEST(ProcessExitDeathTest, HookThatEndsTheProcessLetsTheOthersRunOnceWithItsStatus) {
  // Before end_process the status is empty, so the first line must not print. The hook added last
  // runs first, sees 3 and ends with 4; the remaining hook then sees 4, and the process exits with
  // 4.
  EXPECT_EXIT(
      {
        if (ending_status()) std::fputs("status before the end\n", stderr);
        add_exit_hook([] { std::fprintf(stderr, "last %d\n", ending_status().value_or(-1)); });
        add_exit_hook([] {
          std::fprintf(stderr, "ending %d\n", ending_status().value_or(-1));
          end_process(4);
        });
        end_process(3);
      },
      testing::ExitedWithCode(4), "^ending 3\nlast 4\n$");
}

TEST(ProcessExitDeathTest, HookErrorIsAnErrorLineAndTheOtherHooksStillRun) {
  // The throwing hook, added last, runs first; its error becomes an ERROR log line, and the other
  // hook still prints "last".
  EXPECT_EXIT(
      {
        add_exit_hook([] { std::fputs("last\n", stderr); });
        add_exit_hook([] { throw std::runtime_error("hook failed"); });
        end_process(3);
      },
      testing::ExitedWithCode(3), "^\\[[^]]*\\] ks_modules_common_tests ERROR: (\\[[^]]*\\]: )?hook failed\nlast\n$");
}

TEST(ProcessExitDeathTest, UncaughtErrorEndsWithStatusOneAndItsDescriptionAsAnErrorLine) {
  char program[] = "/usr/bin/prog";
  char* argv[] = {program, nullptr};
  // The log line format with its time stamp and module name (and, in debug mode, the site).
  EXPECT_EXIT(guarded_main(1, argv, []() -> int { throw std::runtime_error("socket closed"); }),
              testing::ExitedWithCode(1),
              "^\\[[^]]*\\] ks_modules_common_tests ERROR: (\\[[^]]*\\]: )?socket closed\n$");
  // A body that returns normally ends the process with its result, and nothing has to appear on
  // standard error.
  EXPECT_EXIT(guarded_main(1, argv, [] { return 7; }), testing::ExitedWithCode(7), "");
}

TEST(ProcessExitTest, ArgumentsAreRecorded) {
  set_process_arguments({"/bin/prog", "-1"});
  ASSERT_EQ(process_arguments().size(), 2u);
  EXPECT_EQ(process_arguments()[1], "-1");
  // The recorded arguments are process-wide, so they are emptied again for the tests that follow.
  set_process_arguments({});
}

}  // namespace
}  // namespace ks
