// Tables for the mail server process unit: what pidof printed and how it ended, the
// management script's command lines, and the roads of a restore's life cycle around the
// server, decided and followed.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// ---------------------------------------------------------------------------------------
// The life cycle

using LifeCycle = MailServerLifeCycle;
using Phase = LifeCycle::Phase;
using End = LifeCycle::End;
using Road = LifeCycle::Road;

// Every road at the end of an in-place run, in one place.
TEST(LifeCycleRoads, EveryEndIsDecidedFromThePhase) {
  struct Row {
    const char* label;
    LifeCycle::RunEnd run_end;
    Road road;
  };
  constexpr ServerState kRuns = ServerState::kRuns;
  constexpr ServerState kStopped = ServerState::kStopped;
  constexpr ServerState kUnknown = ServerState::kUnknown;
  // Fields: phase, owner, last of chain, end, server, others running.
  const Row rows[] = {
      {"refused: pidof could not tell, nothing touched", {Phase::kNothingDone, false, false, End::kFailure, kUnknown, false},
       Road::kNothing},
      {"refused at a chain's last step: pidof could not tell", {Phase::kNothingDone, false, true, End::kRelease, kUnknown, false},
       Road::kNothing},
      {"pidof could not tell whether the stop succeeded", {Phase::kNothingDone, true, true, End::kRelease, kUnknown, false},
       Road::kCannotTell},
      {"refused: the server could not be stopped", {Phase::kNothingDone, false, true, End::kRelease, kRuns, false},
       Road::kNothing},
      {"terminated at the lock, a chain's last step, the server stopped by an earlier step",
       {Phase::kNothingDone, false, true, End::kTerminated, kStopped, false}, Road::kLeftNothingDone},
      {"terminated at the lock, a step that is not the last", {Phase::kNothingDone, false, false, End::kTerminated, kStopped, false},
       Road::kNothing},
      {"terminated during the stop, which then ended", {Phase::kNothingDone, true, true, End::kTerminated, kStopped, false},
       Road::kLeftNothingDone},
      {"terminated during the stop, the server still running", {Phase::kNothingDone, true, true, End::kTerminated, kRuns, false},
       Road::kNothing},
      {"a failure after the stop, before the archiver", {Phase::kStopped, true, false, End::kRelease, kStopped, false},
       Road::kStartAgain},
      {"an unhandled error after the stop, before the archiver", {Phase::kStopped, true, true, End::kFailure, kStopped, false},
       Road::kStartAgain},
      {"a failure before the archiver, the server found stopped, a chain's last step",
       {Phase::kStopped, false, true, End::kRelease, kStopped, false}, Road::kLeftNothingDone},
      {"a failure before the archiver, the server found stopped, not the last step",
       {Phase::kStopped, false, false, End::kFailure, kStopped, false}, Road::kNothing},
      {"terminated at the archiver", {Phase::kArchiverStarted, true, true, End::kTerminated, kStopped, false},
       Road::kLeftHalfRestored},
      {"archiver failure", {Phase::kArchiverStarted, true, false, End::kFailure, kStopped, false}, Road::kLeftHalfRestored},
      {"archiver failure of a chain's last step that found the server stopped",
       {Phase::kArchiverStarted, false, true, End::kFailure, kStopped, false}, Road::kLeftHalfRestored},
      {"a step that is not the last", {Phase::kArchiverStarted, true, false, End::kSuccess, kStopped, false},
       Road::kStaysStopped},
      {"a middle step that found the server stopped", {Phase::kArchiverStarted, false, false, End::kSuccess, kStopped, false},
       Road::kStaysStopped},
      {"a last step without the deployment", {Phase::kArchiverStarted, true, true, End::kRelease, kStopped, false},
       Road::kStaysStopped},
      {"a last step that found the server stopped", {Phase::kDeployed, false, true, End::kRelease, kStopped, false},
       Road::kStart},
      {"success", {Phase::kDeployed, true, true, End::kRelease, kStopped, false}, Road::kStart},
      {"terminated after the deployment", {Phase::kDeployed, true, true, End::kTerminated, kStopped, false},
       Road::kLeftBeforeStart},
      {"success while another restore still holds the store", {Phase::kDeployed, true, true, End::kRelease, kStopped, true},
       Road::kLeftToOthers},
      {"archiver failure while another restore still holds the store",
       {Phase::kArchiverStarted, true, true, End::kFailure, kStopped, true}, Road::kHalfRestoredLeftToOthers},
      {"terminated at the archiver while another restore still holds the store",
       {Phase::kArchiverStarted, true, true, End::kTerminated, kStopped, true}, Road::kHalfRestoredLeftToOthers},
      {"a step that is not the last while another restore still holds the store",
       {Phase::kArchiverStarted, true, false, End::kSuccess, kStopped, true}, Road::kLeftToOthers},
      {"terminated before the archiver while another restore still holds the store",
       {Phase::kStopped, true, true, End::kTerminated, kStopped, true}, Road::kLeftToOthers},
      {"server back on its own after the deployment", {Phase::kDeployed, true, true, End::kRelease, kRuns, false},
       Road::kCameBack},
      {"server back on its own at a step that is not the last", {Phase::kArchiverStarted, true, false, End::kSuccess, kRuns, false},
       Road::kCameBack},
      {"server back on its own, found stopped", {Phase::kArchiverStarted, false, true, End::kFailure, kRuns, false},
       Road::kCameBack},
      {"pidof cannot tell at the end", {Phase::kDeployed, true, true, End::kRelease, kUnknown, false}, Road::kCannotTell},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LifeCycle::decide(row.run_end), row.road) << row.label;
  }
}

// A mail server in memory: the stop stops it, a start starts it unless told to fail.
struct FakeServer : ServerControl {
  ServerLookup look() override {
    ServerLookup lookup;
    lookup.state = state;
    if (state == ServerState::kUnknown) lookup.problem = "'pidof CGServer' ended with status 3";
    return lookup;
  }
  ServerLookup stop() override {
    ++stops;
    if (on_stop) on_stop();
    if (state == ServerState::kRuns) state = ServerState::kStopped;
    return look();
  }
  StartOutcome start() override {
    ++starts;
    if (start_outcome == StartOutcome::kStarted) state = ServerState::kRuns;
    return start_outcome;
  }
  ServerState state = ServerState::kRuns;
  StartOutcome start_outcome = StartOutcome::kStarted;
  int stops = 0;
  int starts = 0;
  std::function<void()> on_stop;
};

// The life cycle followed through its calls, on a store directory and a script that this
// test owns, with the server in memory.
class LifeCycleRun : public ::testing::Test {
 protected:
  LifeCycleRun() { ks::fixtures::write_file(script_, "#!/bin/sh\n"); }
  // The lines logged, each from its level on ("INFO: ...").
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const std::string& line : capture_.lines()) {
      for (const char* level : {"INFO: ", "WARNING: ", "ERROR: "}) {
        if (std::size_t at = line.find(level); at != std::string::npos) {
          lines.push_back(line.substr(at));
          break;
        }
      }
    }
    return lines;
  }
  int stop(LifeCycle& life) { return life.stop(script_, dir_.path(), true); }
  std::string start_command() const { return management_command(script_, "start"); }

  ks::fixtures::ScratchDir dir_;
  const std::string script_ = dir_ / "CommuniGate.init";
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  ks::LogCapture capture_{false};
};

TEST_F(LifeCycleRun, ARestoreStopsTheServerAndStartsItOnceAfterTheDeployment) {
  LifeCycle life(server_);
  ASSERT_EQ(stop(life), ks::KSCodes::KS_MODULE_NO_ERROR);
  ASSERT_TRUE(life.archiver_may_start());
  EXPECT_TRUE(life.finish(true, false));
  EXPECT_TRUE(life.finish(true, false)) << "the interrupt handler may call the release again";
  EXPECT_EQ(server_->stops, 1);
  EXPECT_EQ(server_->starts, 1);
  EXPECT_EQ(logged(), (std::vector<std::string>{"INFO: Trying to stop CommuniGate server before the recovery",
                                                "INFO: Trying to start CommuniGate server after the recovery"}));
}

TEST_F(LifeCycleRun, AFailedStartFailsTheRun) {
  server_->start_outcome = StartOutcome::kEndedAtOnce;
  LifeCycle life(server_);
  ASSERT_EQ(stop(life), ks::KSCodes::KS_MODULE_NO_ERROR);
  ASSERT_TRUE(life.archiver_may_start());
  EXPECT_FALSE(life.finish(true, false));
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged().back(), "ERROR: CommuniGate server did not start after the recovery: the server ended within 2 "
                             "seconds of its start; '" + start_command() + "' brings it back");
}

// Nothing is restored under a server that came back before the archiver; a server that came
// back after it fails the run, and is not started a second time.
TEST_F(LifeCycleRun, AServerBackOnItsOwnFailsTheRun) {
  {
    LifeCycle life(server_);
    ASSERT_EQ(stop(life), ks::KSCodes::KS_MODULE_NO_ERROR);
    server_->state = ServerState::kRuns;
    EXPECT_FALSE(life.archiver_may_start());
    EXPECT_EQ(life.phase(), Phase::kStopped);
    EXPECT_EQ(logged().back(), "ERROR: CommuniGate server runs again before the recovery: it was started after it had "
                               "been stopped for it; nothing was restored");
    EXPECT_TRUE(life.finish(false, false)) << "nothing restored: a running server is as it should be";
  }
  {
    LifeCycle life(server_);
    ASSERT_EQ(stop(life), ks::KSCodes::KS_MODULE_NO_ERROR);
    ASSERT_TRUE(life.archiver_may_start());
    server_->state = ServerState::kRuns;
    EXPECT_FALSE(life.finish(true, false));
    EXPECT_EQ(logged().back(), "ERROR: CommuniGate server runs again though the recovery kept it stopped: it was "
                               "started while the archiver restored, so the account may have been written under the "
                               "running server");
  }
  EXPECT_EQ(server_->starts, 0);
}

// With pidof unable to tell, nothing is stopped, and nothing is started.
TEST_F(LifeCycleRun, APidofThatCannotTellStopsAndStartsNothing) {
  server_->state = ServerState::kUnknown;
  LifeCycle life(server_);
  EXPECT_EQ(stop(life), ks::KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
  EXPECT_EQ(logged().back(), "ERROR: Unable to tell whether CommuniGate server runs: 'pidof CGServer' ended with "
                             "status 3; nothing was stopped or restored");
  EXPECT_TRUE(life.finish(false, false));
  EXPECT_EQ(server_->stops, 0);
  EXPECT_EQ(server_->starts, 0);
}

// Before its archiver a restore has restored nothing: a failure starts the server it stopped
// again; a termination leaves it stopped, and the report says that nothing was restored.
TEST_F(LifeCycleRun, ARunEndedBeforeItsArchiverSaysNothingWasRestored) {
  struct Row {
    const char* label;
    bool terminated;
    int starts;
    std::vector<std::string> end_lines;
    ServerState found = ServerState::kRuns;
  };
  const Row rows[] = {
      {"a failure after the stop", false, 1, {"INFO: Trying to start CommuniGate server again: nothing was restored"}},
      {"terminated after the stop", true, 0,
       {"ERROR: CommuniGate server was stopped for the recovery and is left stopped: nothing was restored; '" +
        start_command() + "' brings it back"}},
      {"terminated after finding the server stopped", true, 0,
       {"ERROR: CommuniGate server was found stopped and is left stopped: nothing was restored; '" + start_command() +
        "' brings it back"},
       ServerState::kStopped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_ = std::make_shared<FakeServer>();
    server_->state = row.found;
    LifeCycle life(server_);
    ASSERT_EQ(stop(life), ks::KSCodes::KS_MODULE_NO_ERROR);
    const std::size_t before = logged().size();
    EXPECT_TRUE(life.finish(false, row.terminated));
    const std::vector<std::string> lines = logged();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), row.end_lines);
    EXPECT_EQ(server_->starts, row.starts);
  }
}

// Two restores into one store, in either order of ending: the first to end leaves the
// server to the other, which starts it; the second found the server stopped by the first,
// so it also starts it again when it fails before its archiver.
TEST_F(LifeCycleRun, OfTwoRestoresIntoOneStoreTheLastToEndDecides) {
  struct Row {
    const char* label;
    bool first_ends_first;
    bool second_fails_early;
  };
  const Row rows[] = {
      {"the first ends first", true, false},
      {"the second ends first", false, false},
      {"the first ends first, the second fails before its archiver", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_ = std::make_shared<FakeServer>();
    LifeCycle first(server_);
    LifeCycle second(server_);
    ASSERT_EQ(stop(first), ks::KSCodes::KS_MODULE_NO_ERROR);
    ASSERT_EQ(stop(second), ks::KSCodes::KS_MODULE_NO_ERROR);
    EXPECT_EQ(server_->stops, 1) << "the second found it stopped";
    ASSERT_TRUE(first.archiver_may_start());
    if (!row.second_fails_early) ASSERT_TRUE(second.archiver_may_start());
    LifeCycle& early = row.first_ends_first ? first : second;
    LifeCycle& late = row.first_ends_first ? second : first;
    const std::size_t before = logged().size();
    EXPECT_TRUE(early.finish(true, false));
    EXPECT_EQ(server_->starts, 0) << "not under the other's archiver";
    const std::vector<std::string> lines = logged();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()),
              std::vector<std::string>{"INFO: Another restore into the live CommuniGate store is still running: "
                                       "starting the server is left to it"});
    EXPECT_TRUE(late.finish(!row.second_fails_early, false));
    EXPECT_EQ(server_->starts, 1);
    EXPECT_EQ(server_->state, ServerState::kRuns);
  }
}

// A store that cannot be held against other restores is refused before the server is
// looked at, let alone stopped, and the end says nothing more.
TEST_F(LifeCycleRun, AStoreThatCannotBeHeldIsRefusedBeforeAnythingIsStopped) {
  struct stat store {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &store), 0);
  const std::filesystem::path door = "/dev/shm" + store_door_name(store.st_dev, store.st_ino);
  struct Row {
    const char* label;
    std::string store;
    bool door_blocked;  // a directory where the door's object would be
    std::string error;
  };
  const Row rows[] = {
      {"the store is missing", dir_ / "missing", false,
       "ERROR: Unable to hold the live CommuniGate store against other restores: the store '" + dir_ / "missing" +
           "' could not be opened: No such file or directory; nothing was stopped or restored"},
      {"its door cannot be made", dir_.path(), true,
       "ERROR: Unable to hold the live CommuniGate store against other restores: its lock '" +
           store_door_name(store.st_dev, store.st_ino) + "' could not be taken: Invalid argument; nothing was "
           "stopped or restored"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.door_blocked) ASSERT_TRUE(std::filesystem::create_directory(door));
    server_ = std::make_shared<FakeServer>();
    LifeCycle life(server_);
    EXPECT_EQ(life.stop(script_, row.store, true), ks::KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back(), row.error);
    const std::size_t lines = logged().size();
    EXPECT_TRUE(life.finish(false, false));
    EXPECT_EQ(logged().size(), lines) << "nothing more to say";
    EXPECT_EQ(server_->stops, 0);
    EXPECT_EQ(server_->starts, 0);
    if (row.door_blocked) std::filesystem::remove(door);
  }
}

// The door that a stop passes is the store's own, by its device and inode, whatever path or
// management script the restore came by; and it leaves nothing behind.
TEST_F(LifeCycleRun, TheStopPassesTheStoresDoorWhateverPathNamesIt) {
  const std::filesystem::path link = dir_ / "store link";
  std::filesystem::create_directory_symlink(dir_.path(), link);
  struct stat store {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &store), 0);
  const std::string door = store_door_name(store.st_dev, store.st_ino);
  int held_during_stop = -1;
  server_->on_stop = [&] {
    const int fd = ::shm_open(door.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return;
    held_during_stop = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0;
    ::close(fd);
  };
  LifeCycle life(server_);
  ASSERT_EQ(life.stop(dir_ / "another script", link, true), ks::KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_EQ(held_during_stop, 1) << "the door of the store was not held while the server stopped";
  ASSERT_TRUE(life.archiver_may_start());
  EXPECT_TRUE(life.finish(true, false));
  EXPECT_FALSE(std::filesystem::exists("/dev/shm" + door)) << "the door was left behind";
}

}  // namespace
}  // namespace cgmail
