// The harness itself: a sanitizer's report in a started program fails the test that ran it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace ks::e2e {
namespace {

// The probe commits a fault on entering its first hook; the report ends it with the
// harness's sanitizer status, and the run fails its test, also where the test expects the
// program to fail (the leak is reported only as the program ends, after its own success).
TEST_F(ProbeTest, SanitizerReportFailsTheRun) {
  const struct {
    const char* fault;
    bool reported_in_this_build;
    const char* report;
  } rows[] = {
      {"heap_overread", KS_E2E_ADDRESS_SANITIZER, "ERROR: AddressSanitizer: heap-buffer-overflow"},
      {"signed_overflow", KS_E2E_UNDEFINED_SANITIZER, "runtime error: signed integer overflow"},
      {"leak", KS_E2E_ADDRESS_SANITIZER, "ERROR: LeakSanitizer: detected memory leaks"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    if (!row.reported_in_this_build) continue;
    RunResult result;
    EXPECT_NONFATAL_FAILURE(result = run_probe({"-L"}, {{"PROBE_SANITIZER_FAULT", row.fault}}),
                            std::string("sanitizer report from ") + probe_program() + ": ");
    EXPECT_EQ(result.status, kSanitizerExitStatus) << result.err;
    EXPECT_NE(result.err.find(row.report), std::string::npos) << result.err;
  }
  // The same run without a fault passes.
  RunResult clean = run_probe({"-L"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(sanitizer_finding(clean), "");
}

// A run that the test lets go without waiting for it (an assertion failed first) is judged
// all the same, on everything written to its standard error until every writer has closed
// it: here the faulty probe that a launcher left running writes its report only after the
// launcher was let go (it waits until the launcher has been reaped, then a second more), so
// a judgement on what had been read by then would miss it.
TEST_F(ProbeTest, SanitizerReportOfARunLetGoFailsTheTest) {
  if (!KS_E2E_ADDRESS_SANITIZER) GTEST_SKIP() << "no address sanitizer in this build";
  RunRequest launcher = request({"-L"}, {{"PROBE_SANITIZER_FAULT", "heap_overread"}});
  launcher.args = {"-c",
                   "launcher=$$; { while kill -0 \"$launcher\" 2>/dev/null; do sleep 0.05; done; sleep 1; "
                   "exec \"$0\" -L; } & exit 0",
                   launcher.program};
  launcher.program = "/bin/sh";
  EXPECT_NONFATAL_FAILURE(
      {
        RunningProgram program(launcher);
        wait_until([&] { return !alive(program.pid()); });
      },
      "sanitizer report from /bin/sh: ==");
}

// A report that a process left behind by the run writes after the run has ended, while it
// still holds the run's standard error, fails the test, whether the test waits for the run
// or lets it go. (The line stands for a sanitizer's report of that process.)
TEST(Harness, ReportWrittenLateByAProcessLeftBehindFailsTheTest) {
  const std::string report = "==1==ERROR: AddressSanitizer: planted report";
  const RunRequest leaves_a_writer{"/bin/sh", {"-c", "(sleep 4; echo '" + report + "' >&2) & exit 0", "sh"}, {}, {}};
  EXPECT_NONFATAL_FAILURE(
      {
        RunResult result = run(leaves_a_writer);
        EXPECT_EQ(result.status, 0);
      },
      "sanitizer report from /bin/sh: " + report);
  EXPECT_NONFATAL_FAILURE(
      {
        RunningProgram program(leaves_a_writer);
        wait_until([&] { return !alive(program.pid()); });
      },
      "sanitizer report from /bin/sh: " + report);
}

}  // namespace
}  // namespace ks::e2e
