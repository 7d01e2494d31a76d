// Tables for the mail server process unit: what pidof printed and how it ended, and the
// management script's command lines, stop and start.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

TEST(PidofOutput, EveryProcessIdIsTakenOddTokensAreRejected) {
  struct Row {
    const char* label;
    const char* output;
    std::vector<pid_t> pids;
    std::vector<std::string> rejected;
  };
  const Row rows[] = {
      {"nothing", "", {}, {}},
      {"one with line end", "4242\n", {4242}, {}},
      {"several", "4242 4243\n", {4242, 4243}, {}},
      {"tabs and lines", "\t12\n13 \n", {12, 13}, {}},
      {"own pid skipped", "77 4242\n", {4242}, {"77"}},
      {"init and zero refused", "1 0\n", {}, {"1", "0"}},
      {"signs and words refused", "-5 +5 abc 5x\n", {}, {"-5", "+5", "abc", "5x"}},
      {"too large for a pid", "99999999999999999999\n", {}, {"99999999999999999999"}},
  };
  for (const Row& row : rows) {
    PidScan scan = parse_pidof_output(row.output, 77);
    EXPECT_EQ(scan.pids, row.pids) << row.label;
    EXPECT_EQ(scan.rejected, row.rejected) << row.label;
  }
}

// Only status 0 (found) and 1 (none found) answer the question; anything else leaves it open.
TEST(PidofOutcome, OnlyStatusZeroOrOneAnswers) {
  struct Row {
    const char* label;
    int wait_status;
    std::string problem;
  };
  const Row rows[] = {
      {"found", W_EXITCODE(0, 0), ""},
      {"none found", W_EXITCODE(1, 0), ""},
      {"not in the PATH", W_EXITCODE(127, 0), "'pidof CGServer' could not be run: pidof was not found (status 127)"},
      {"not executable", W_EXITCODE(126, 0),
       "'pidof CGServer' could not be run: pidof could not be executed (status 126)"},
      {"another status", W_EXITCODE(2, 0), "'pidof CGServer' ended with status 2"},
      {"a signal", W_EXITCODE(0, SIGSEGV), "'pidof CGServer' was ended by SIGSEGV"},
  };
  for (const Row& row : rows) {
    ks::ProcessOutcome outcome;
    outcome.wait_status = row.wait_status;
    EXPECT_EQ(pidof_problem(outcome), row.problem) << row.label;
  }
}

TEST(ManagementCommand, TheScriptPathIsOneQuotedWord) {
  EXPECT_EQ(management_command("/etc/init.d/CommuniGate", "stop"), "/etc/init.d/CommuniGate stop");
  EXPECT_EQ(management_command("/opt/cg/it's; rm -rf x", "start"), "'/opt/cg/it'\\''s; rm -rf x' start");
}

// A management script that records its word and leaves a process running, as a real start
// leaves the server. pidof answers that no server runs: mail server stand-ins of other tests
// that run meanwhile carry the server's name, and must never be found here, let alone killed.
class ManagementScript : public ::testing::Test {
 protected:
  ManagementScript() {
    ks::fixtures::write_file(script_, "#!/bin/sh\necho \"$1\" >> '" + dir_ / "words" +
                                          "'\nsleep 60 &\necho $! > '" + dir_ / "left" + "'\n");
    ks::fixtures::write_file(dir_ / "bin/pidof", "#!/bin/sh\nexit 1\n");
    ::chmod(script_.c_str(), 0700);
    ::chmod((dir_ / "bin/pidof").c_str(), 0700);
    ::setenv("PATH", (dir_ / "bin:" + path_).c_str(), 1);
    for (const char* seam : kGraceSeams) ::setenv(seam, "0", 1);
  }
  ~ManagementScript() override {
    ::setenv("PATH", path_.c_str(), 1);
    for (const char* seam : kGraceSeams) ::unsetenv(seam);
    if (pid_t left = left_behind(); left > 0) ::kill(left, SIGKILL);
  }
  pid_t left_behind() const {
    if (::access((dir_ / "left").c_str(), F_OK) != 0) return 0;
    const std::string text = ks::fixtures::read_file(dir_ / "left");
    return static_cast<pid_t>(std::atoi(text.c_str()));
  }
  static constexpr const char* kGraceSeams[] = {"KS_TEST_SEAM_CG_STOP_GRACE_MS", "KS_TEST_SEAM_CG_KILL_GRACE_MS",
                                                "KS_TEST_SEAM_CG_START_WATCH_MS", "KS_TEST_SEAM_CG_START_SETTLE_MS"};
  const std::string path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ks::fixtures::ScratchDir dir_;
  const std::string script_ = dir_ / "Communi Gate";
};

TEST_F(ManagementScript, StopRunsTheScriptAndFindsNoServer) {
  EXPECT_EQ(stop_mail_server(script_).state, ServerState::kStopped);
  EXPECT_EQ(ks::fixtures::read_file(dir_ / "words"), "stop\n");
}

// The run may be the reaper of its orphans; what the start leaves running must not become
// one of them, and the run stays a reaper afterwards.
TEST_F(ManagementScript, StartLeavesWhatTheScriptStartedUnadopted) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const StartOutcome started = start_mail_server(script_).outcome;
  int reaper = 0;
  ::prctl(PR_GET_CHILD_SUBREAPER, &reaper);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(started, StartOutcome::kNotSeen) << "no server appeared";
  EXPECT_EQ(reaper, 1);
  EXPECT_EQ(ks::fixtures::read_file(dir_ / "words"), "start\n");
  const std::optional<ks::ProcStat> left = ks::read_proc_stat(ks::kProcRoot, left_behind());
  ASSERT_TRUE(left.has_value());
  EXPECT_NE(left->ppid, ::getpid());
}

// A start command that never ends is killed at its limit, with what it started in its group.
TEST_F(ManagementScript, AStartThatHangsIsKilledAtTheCommandLimit) {
  const std::string hanging = dir_ / "hanging";
  ks::fixtures::write_file(hanging, "#!/bin/sh\nsleep 60 &\necho $! > '" + dir_ / "left" + "'\nwait\n");
  ::chmod(hanging.c_str(), 0700);
  ::setenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "300", 1);
  const StartOutcome started = start_mail_server(hanging).outcome;
  ::unsetenv("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS");
  EXPECT_EQ(started, StartOutcome::kCommandHung);
  const pid_t left = left_behind();
  ASSERT_GT(left, 0);
  auto gone = [&] {
    const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, left);
    return !stat || stat->state == 'Z' || stat->name != "sleep";
  };
  for (int tries = 0; tries < 100 && !gone(); ++tries) ::usleep(50000);
  EXPECT_TRUE(gone()) << "the start command's child outlived its limit";
}

// A start command that fails, with no server running, is a failed start as soon as it ends,
// reported with how it ended, not as a server that did not appear.
TEST_F(ManagementScript, AStartCommandThatFailsIsReportedWithItsEnd) {
  struct Row {
    const char* label;
    const char* script;
    std::string text;
  };
  const Row rows[] = {
      {"a status above 0", "#!/bin/sh\nexit 3\n", "the start command ended with status 3"},
      {"a signal", "#!/bin/sh\nkill -TERM $PPID\n", "the start command was ended by SIGTERM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string failing = dir_ / "failing";
    ks::fixtures::write_file(failing, row.script);
    ::chmod(failing.c_str(), 0700);
    const StartResult result = start_mail_server(failing);
    EXPECT_EQ(result.outcome, StartOutcome::kCommandFailed);
    EXPECT_EQ(start_failure_text(result, ""), row.text);
  }
}

// A pidof that cannot be found or run, or that fails, tells nothing: never "no server".
TEST_F(ManagementScript, APidofThatCannotAnswerLeavesTheServerUnknown) {
  struct Row {
    const char* label;
    const char* pidof;  // nullptr: none in the PATH
    ServerState state;
    std::string problem;
  };
  const Row rows[] = {
      {"none in the PATH", nullptr, ServerState::kUnknown,
       "'pidof CGServer' could not be run: pidof was not found (status 127)"},
      {"fails", "#!/bin/sh\nexit 3\n", ServerState::kUnknown, "'pidof CGServer' ended with status 3"},
      {"killed, as the shell reports it", "#!/bin/sh\nkill -9 $$\n", ServerState::kUnknown,
       "'pidof CGServer' ended with status 137"},
      {"answers that none runs", "#!/bin/sh\nexit 1\n", ServerState::kStopped, ""},
      {"says found, names nothing", "#!/bin/sh\nexit 0\n", ServerState::kUnknown,
       "'pidof CGServer' ended with status 0 (found) but named no process id"},
      {"says found, names no process id", "#!/bin/sh\necho 'pidof: warning'\nexit 0\n", ServerState::kUnknown,
       "'pidof CGServer' ended with status 0 (found) but named no process id"},
      {"hangs", "#!/bin/sh\nexec /bin/sleep 60\n", ServerState::kUnknown,
       "'pidof CGServer' did not end within 0.3 seconds and was killed"},
  };
  // Only the test's own directory: the system's pidof would find the stand-in servers of
  // other tests.
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  ::setenv("KS_TEST_SEAM_CG_PIDOF_LIMIT_MS", "300", 1);
  for (const Row& row : rows) {
    ::unlink((dir_ / "bin/pidof").c_str());
    if (row.pidof != nullptr) {
      ks::fixtures::write_file(dir_ / "bin/pidof", row.pidof);
      ::chmod((dir_ / "bin/pidof").c_str(), 0700);
    }
    const ServerLookup lookup = look_for_server();
    EXPECT_EQ(lookup.state, row.state) << row.label;
    EXPECT_EQ(lookup.problem, row.problem) << row.label;
  }
  ::unsetenv("KS_TEST_SEAM_CG_PIDOF_LIMIT_MS");
}

}  // namespace
}  // namespace cgmail
