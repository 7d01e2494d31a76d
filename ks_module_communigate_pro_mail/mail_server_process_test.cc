// Tables for the mail server process unit: what pidof printed, and the management script's
// command lines.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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
  EXPECT_TRUE(stop_mail_server(script_));
  EXPECT_EQ(ks::fixtures::read_file(dir_ / "words"), "stop\n");
}

// The run may be the reaper of its orphans; what the start leaves running must not become
// one of them, and the run stays a reaper afterwards.
TEST_F(ManagementScript, StartLeavesWhatTheScriptStartedUnadopted) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const StartOutcome started = start_mail_server(script_);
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
  const StartOutcome started = start_mail_server(hanging);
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

}  // namespace
}  // namespace cgmail
