// The life cycle of a restore around the mail server: every road at the end decided from
// one table, and the class followed through its calls against a server in memory and a run
// directory of the test's own.
#include "ks_module_communigate_pro_mail/server_life_cycle.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

using Codes = ks::KSCodes;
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
  // Fields: phase, stopped here, last of chain, end, server.
  const Row rows[] = {
      {"refused: pidof could not tell, nothing touched", {Phase::kNothingDone, false, false, End::kFailure, kUnknown},
       Road::kNothing},
      {"refused at a chain's last step: pidof could not tell", {Phase::kNothingDone, false, true, End::kRelease, kUnknown},
       Road::kNothing},
      {"pidof could not tell whether the stop succeeded", {Phase::kStopping, true, true, End::kRelease, kUnknown},
       Road::kCannotTell},
      {"refused: the server could not be stopped", {Phase::kNothingDone, false, true, End::kRelease, kRuns},
       Road::kNothing},
      {"terminated waiting for the turn, the server stopped by the run that holds it",
       {Phase::kWaitingForTurn, false, true, End::kTerminated, kStopped}, Road::kNothing},
      {"terminated waiting for the turn, a step that is not the last",
       {Phase::kWaitingForTurn, false, false, End::kTerminated, kStopped}, Road::kNothing},
      {"terminated waiting for the turn, pidof cannot tell",
       {Phase::kWaitingForTurn, false, true, End::kTerminated, kUnknown}, Road::kNothing},
      {"terminated after the turn, before the look, a chain's last step, the server stopped by an earlier step",
       {Phase::kNothingDone, false, true, End::kTerminated, kStopped}, Road::kLeftNothingDone},
      {"terminated during the stop, which then ended", {Phase::kStopping, true, true, End::kTerminated, kStopped},
       Road::kLeftNothingDone},
      {"terminated during the stop, the server still going down", {Phase::kStopping, true, true, End::kTerminated, kRuns},
       Road::kLeftStopping},
      {"terminated during the stop of a step that is not the last",
       {Phase::kStopping, true, false, End::kTerminated, kRuns}, Road::kLeftStopping},
      {"a failure after the stop, before the archiver", {Phase::kStopped, true, false, End::kRelease, kStopped},
       Road::kStartAgain},
      {"an unhandled error after the stop, before the archiver", {Phase::kStopped, true, true, End::kFailure, kStopped},
       Road::kStartAgain},
      {"a failure before the archiver, the server found stopped, a chain's last step",
       {Phase::kStopped, false, true, End::kRelease, kStopped}, Road::kLeftNothingDone},
      {"a failure before the archiver, the server found stopped, not the last step",
       {Phase::kStopped, false, false, End::kFailure, kStopped}, Road::kNothing},
      {"terminated at the archiver", {Phase::kArchiverStarted, true, true, End::kTerminated, kStopped},
       Road::kLeftHalfRestored},
      {"archiver failure", {Phase::kArchiverStarted, true, false, End::kFailure, kStopped}, Road::kLeftHalfRestored},
      {"archiver failure of a chain's last step that found the server stopped",
       {Phase::kArchiverStarted, false, true, End::kFailure, kStopped}, Road::kLeftHalfRestored},
      {"a step that is not the last", {Phase::kArchiverStarted, true, false, End::kSuccess, kStopped},
       Road::kStaysStopped},
      {"a middle step that found the server stopped", {Phase::kArchiverStarted, false, false, End::kSuccess, kStopped},
       Road::kStaysStopped},
      {"a last step without the deployment", {Phase::kArchiverStarted, true, true, End::kRelease, kStopped},
       Road::kStaysStopped},
      {"a last step that found the server stopped", {Phase::kDeployed, false, true, End::kRelease, kStopped},
       Road::kStart},
      {"success", {Phase::kDeployed, true, true, End::kRelease, kStopped}, Road::kStart},
      {"terminated after the deployment", {Phase::kDeployed, true, true, End::kTerminated, kStopped},
       Road::kLeftBeforeStart},
      {"server back on its own after the deployment", {Phase::kDeployed, true, true, End::kRelease, kRuns},
       Road::kCameBack},
      {"server back on its own at a step that is not the last", {Phase::kArchiverStarted, true, false, End::kSuccess, kRuns},
       Road::kCameBack},
      {"server back on its own, found stopped", {Phase::kArchiverStarted, false, true, End::kFailure, kRuns},
       Road::kCameBack},
      {"pidof cannot tell at the end", {Phase::kDeployed, true, true, End::kRelease, kUnknown}, Road::kCannotTell},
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
    if (state == ServerState::kRuns && !stays_up_at_stop) state = ServerState::kStopped;
    return look();
  }
  StartResult start() override {
    ++starts;
    if (on_start) on_start();
    if (start_outcome == StartOutcome::kStarted) state = ServerState::kRuns;
    return {start_outcome, {}};
  }
  ServerState state = ServerState::kRuns;
  StartOutcome start_outcome = StartOutcome::kStarted;
  int stops = 0;
  int starts = 0;
  bool stays_up_at_stop = false;
  std::function<void()> on_stop;
  std::function<void()> on_start;
};

// The life cycle followed through its calls, on a store directory and a script that this
// test owns, with the server in memory.
// The life cycle followed through its calls, with the server in memory and the run
// directory inside the test's scratch directory.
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
  RunDirectoryPlace place() const { return RunDirectoryPlace{dir_.path(), "var/run/mail"}; }
  std::unique_ptr<LifeCycle> life() { return std::make_unique<LifeCycle>(server_, place()); }
  int stop(LifeCycle& life) { return life.stop(script_, true); }
  std::string start_command() const { return management_command(script_, "start"); }
  // Whether another process could take the turn now (a lock of this process's own would
  // not conflict with its other locks in a way a test can rely on).
  bool turn_free_for_another_process() const {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(place().path().c_str(), O_RDONLY | O_DIRECTORY);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  ks::fixtures::ScratchDir dir_;
  const std::string script_ = dir_ / "CommuniGate.init";
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  ks::LogCapture capture_{false};
};

TEST_F(LifeCycleRun, ARestoreStopsTheServerAndStartsItOnceAfterTheDeployment) {
  std::unique_ptr<LifeCycle> owned = life();
  LifeCycle& life = *owned;
  ASSERT_EQ(stop(life), Codes::KS_MODULE_NO_ERROR);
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
  std::unique_ptr<LifeCycle> owned = life();
  LifeCycle& life = *owned;
  ASSERT_EQ(stop(life), Codes::KS_MODULE_NO_ERROR);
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
    std::unique_ptr<LifeCycle> owned = life();
  LifeCycle& life = *owned;
    ASSERT_EQ(stop(life), Codes::KS_MODULE_NO_ERROR);
    server_->state = ServerState::kRuns;
    EXPECT_FALSE(life.archiver_may_start());
    EXPECT_EQ(life.phase(), Phase::kStopped);
    EXPECT_EQ(logged().back(), "ERROR: CommuniGate server runs again before the recovery: it was started after it had "
                               "been stopped for it; nothing was restored");
    EXPECT_TRUE(life.finish(false, false)) << "nothing restored: a running server is as it should be";
  }
  {
    std::unique_ptr<LifeCycle> owned = life();
  LifeCycle& life = *owned;
    ASSERT_EQ(stop(life), Codes::KS_MODULE_NO_ERROR);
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
  std::unique_ptr<LifeCycle> owned = life();
  LifeCycle& life = *owned;
  EXPECT_EQ(stop(life), Codes::KS_MODULE_ERROR_WRONG_OPERATION);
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
    std::unique_ptr<LifeCycle> owned = life();
  LifeCycle& life = *owned;
    ASSERT_EQ(stop(life), Codes::KS_MODULE_NO_ERROR);
    const std::size_t before = logged().size();
    EXPECT_TRUE(life.finish(false, row.terminated));
    const std::vector<std::string> lines = logged();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), row.end_lines);
    EXPECT_EQ(server_->starts, row.starts);
  }
}

// Each restore takes the turn before it looks at the server and keeps it until its start has
// ended: another run can't take it meanwhile, and the next one finds the server as the
// last left it, so every restore is one whole stop, archiver and start.
TEST_F(LifeCycleRun, RestoresIntoTheStoreTakeTurns) {
  bool held_during_stop = false;
  bool held_during_start = false;
  server_->on_stop = [&] { held_during_stop = !turn_free_for_another_process(); };
  server_->on_start = [&] { held_during_start = !turn_free_for_another_process(); };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<LifeCycle> owned = life();
    ASSERT_EQ(stop(*owned), Codes::KS_MODULE_NO_ERROR);
    ASSERT_TRUE(owned->archiver_may_start());
    EXPECT_FALSE(turn_free_for_another_process());
    EXPECT_TRUE(owned->finish(true, false));
    EXPECT_TRUE(turn_free_for_another_process()) << "the turn outlived the run's end";
    EXPECT_EQ(server_->stops, round);
    EXPECT_EQ(server_->starts, round);
  }
  EXPECT_TRUE(held_during_stop);
  EXPECT_TRUE(held_during_start);
  EXPECT_TRUE(std::filesystem::is_empty(place().path())) << "nothing of a run outlives it";
}

// A run directory that can't be made or trusted refuses the restore before the server is
// looked at, let alone stopped, and the end says nothing more.
TEST_F(LifeCycleRun, ARunDirectoryThatCannotBeTrustedIsRefusedBeforeAnythingIsStopped) {
  struct Row {
    const char* label;
    std::function<void()> arrange;
    std::string problem;
  };
  const std::string run = place().path();
  const std::string elsewhere = dir_ / "elsewhere";
  const struct passwd* account = ::getpwuid(::geteuid());
  const std::string name = account != nullptr ? account->pw_name : std::to_string(::geteuid());
  // Every refusal says whose the run directory must be and what must change.
  // A command for what is in its place, or for a directory others may have written in, would act
  // on what another account may have put there.
  const std::string remove_it = "; it must be a directory of the account " + name +
                                " that no other account may write in: remove what is in its place as root, then run "
                                "the program again";
  const Row rows[] = {
      {"a link in its place",
       [&] {
         std::filesystem::create_directories(elsewhere);
         std::filesystem::create_directories(std::filesystem::path(run).parent_path());
         std::filesystem::create_directory_symlink(elsewhere, run);
       },
       "'" + run + "' could not be opened: it is a symbolic link; it must be a directory of the account " + name +
           " that no other account may write in: remove the link as root with 'rm " + run +
           "', then run the program again"},
      {"others may write in it",
       [&] {
         std::filesystem::create_directories(run);
         ::chmod(run.c_str(), 0777);
       },
       "'" + run + "' is not the program's own (owner " + name +
           ", mode 777): another account could make or remove what it holds" + remove_it},
      {"a file in its place",
       [&] { ks::fixtures::write_file(run, ""); },
       "'" + run + "' could not be opened: Not a directory" + remove_it},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(dir_ / "var");
    row.arrange();
    server_ = std::make_shared<FakeServer>();
    std::unique_ptr<LifeCycle> owned = life();
    EXPECT_EQ(stop(*owned), Codes::KS_MODULE_ERROR_WRONG_OPERATION);
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back(), "ERROR: Unable to take the turn on the live CommuniGate store: the run directory " +
                                   row.problem + "; nothing was stopped or restored");
    const std::size_t lines = logged().size();
    EXPECT_TRUE(owned->finish(false, false));
    EXPECT_EQ(logged().size(), lines) << "nothing more to say";
    EXPECT_EQ(server_->stops, 0);
    EXPECT_EQ(server_->starts, 0);
  }
}

// A termination during a slow stop leaves a server that may still be on its way down: the
// run says so, and that nothing was restored.
TEST_F(LifeCycleRun, ATerminationDuringTheStopSaysTheServerMayBeStopping) {
  std::unique_ptr<LifeCycle> owned = life();
  server_->on_stop = [&] {
    // The interrupt handler runs in the stop's wait, while the server still runs.
    EXPECT_TRUE(owned->finish(false, true));
  };
  server_->stays_up_at_stop = true;
  (void)stop(*owned);
  EXPECT_EQ(server_->starts, 0);
  const std::vector<std::string> lines = logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR: CommuniGate server was being stopped for the recovery when the run ended: it may still "
                      "be stopping or be stopped; nothing was restored; '" + start_command() + "' brings it back"),
            lines.end())
      << capture_.text();
}

// The archiver is named, with the accounts it writes, before it starts; the name goes with
// the run once the archiver has ended, and stays while it still runs, for the next run to
// wait for.
TEST_F(LifeCycleRun, TheArchiverIsNamedUntilItHasEnded) {
  const std::vector<DirectoryIdentity> accounts = {{1, 2}, {3, 4}};
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended" : "still running");
    const pid_t archiver = ::fork();
    if (archiver == 0) {
      ::pause();
      ::_exit(0);
    }
    std::unique_ptr<LifeCycle> owned = life();
    ASSERT_EQ(stop(*owned), Codes::KS_MODULE_NO_ERROR);
    ASSERT_TRUE(owned->archiver_may_start());
    ASSERT_TRUE(owned->name_archiver(archiver, accounts));
    const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, archiver);
    ASSERT_TRUE(stat.has_value());
    const std::string record = place().path() + "/" + record_name(NamedKind::kArchiver, archiver, stat->start_time);
    ArchiverRecord named;
    ASSERT_TRUE(parse_archiver_record(ks::fixtures::read_file(record), &named));
    EXPECT_EQ(named.operation, ArchiverRecord::Operation::kRestoreInPlace);
    EXPECT_EQ(named.accounts, accounts);
    EXPECT_EQ(named.run_pid, ::getpid()) << "named as this run's";
    if (ended) {
      ::kill(archiver, SIGKILL);
      ::waitpid(archiver, nullptr, 0);
    }
    EXPECT_TRUE(owned->finish(true, false));
    EXPECT_EQ(std::filesystem::exists(record), !ended);
    if (!ended) {
      ::kill(archiver, SIGKILL);
      ::waitpid(archiver, nullptr, 0);
    }
  }
}

// A run that leaves the server stopped while other restores wait for the turn, or for the
// lock of an account (its own, or one a backup holds and may let go of at any moment), names
// them in its advice: the first to take the turn may find the server stopped and restore
// under it, so the server is to be started only once they have ended. A restore that has
// ended is not named.
TEST_F(LifeCycleRun, TheAdviceToStartTheServerNamesTheRestoresThatWait) {
  const DirectoryIdentity held{7, 8};
  const DirectoryIdentity other{9, 9};
  // Each waiter is a process of its own, named as a waiting restore names itself.
  std::vector<pid_t> children;
  auto waiter = [&](const std::vector<DirectoryIdentity>& wanted) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    children.push_back(child);
    const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, child);
    ks::fixtures::write_file(place().path() + "/" + record_name(NamedKind::kWaiter, child, stat ? stat->start_time : 0),
                             archiver_accounts_text(wanted));
    return child;
  };
  std::filesystem::create_directories(place().path());
  ::chmod(place().path().c_str(), 0700);
  const pid_t for_turn = waiter({});
  const pid_t for_held = waiter({other, held});
  const pid_t for_other = waiter({other});
  const pid_t ended = waiter({});
  ::kill(ended, SIGKILL);
  ::waitpid(ended, nullptr, 0);
  std::vector<pid_t> named{for_turn, for_held, for_other};
  std::sort(named.begin(), named.end());
  std::string waiting;
  for (pid_t pid : named) waiting += (waiting.empty() ? "" : ", ") + std::to_string(pid);
  const std::string tail = " once the restores waiting for the live store (processes " + waiting +
                           ") have ended, not before: they may restore under the stopped server, and their own reports "
                           "say again how they leave the server";
  struct Row {
    const char* label;
    bool deployed;
    bool terminated;
    StartOutcome start;
    std::string line;
  };
  const Row rows[] = {
      {"terminated after the stop", false, true, StartOutcome::kStarted,
       "ERROR: CommuniGate server was stopped for the recovery and is left stopped: the restore did not finish, the "
       "account may be half restored; '" + start_command() + "' brings it back" + tail},
      {"stays stopped without the deployment", false, false, StartOutcome::kStarted,
       "WARNING: CommuniGate server stays stopped after the recovery: a restore with the deployment brings it back, "
       "or '" + start_command() + "' brings it back" + tail},
      {"the start failed", true, false, StartOutcome::kNotSeen,
       "ERROR: CommuniGate server did not start after the recovery: no server process appeared within 10 seconds of "
       "the start command; '" + start_command() + "' brings it back" + tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_ = std::make_shared<FakeServer>();
    server_->start_outcome = row.start;
    std::unique_ptr<LifeCycle> owned = life();
    ASSERT_EQ(stop(*owned), Codes::KS_MODULE_NO_ERROR) << "a waiting restore is nothing to wait for";
    ASSERT_TRUE(owned->archiver_may_start());
    (void)owned->finish(row.deployed, row.terminated);
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back(), row.line);
  }
  EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(place().path()), std::filesystem::directory_iterator(),
                          [](const std::filesystem::directory_entry&) { return true; }),
            3)
      << "the name of the waiter that ended stayed";
  for (pid_t child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// A termination while the start command runs leaves a server that a script may have
// launched already: the run says it may be starting or stopped, what it did to the start,
// and how long to give it before pidof tells.
TEST_F(LifeCycleRun, ATerminationDuringTheStartSaysTheServerMayBeStarting) {
  struct Row {
    const char* label;
    bool deployed;
    std::string line;
  };
  const Row rows[] = {
      {"after the deployment", true,
       "ERROR: CommuniGate server was being started after the recovery when the run ended: it may be starting or be "
       "stopped: the run ends the start command, but not what the command has left running to bring it up; 'pidof "
       "CGServer' tells which once 70 seconds have passed since the start began (the start command's limit and the "
       "watch after it); the account was restored; if it does not run then, '" + start_command() + "' brings it "
       "back"},
      {"again, nothing restored", false,
       "ERROR: CommuniGate server was being started again when the run ended: it may be starting or be stopped: the "
       "run ends the start command, but not what the command has left running to bring it up; 'pidof CGServer' "
       "tells which once 70 seconds have passed since the start began (the start command's limit and the watch "
       "after it); nothing was restored; if it does not run then, '" + start_command() + "' brings it back"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_ = std::make_shared<FakeServer>();
    server_->start_outcome = StartOutcome::kCommandHung;
    std::unique_ptr<LifeCycle> owned = life();
    // The interrupt handler runs in the start's wait, before the server has come up.
    server_->on_start = [&] { EXPECT_TRUE(owned->finish(row.deployed, true)); };
    ASSERT_EQ(stop(*owned), Codes::KS_MODULE_NO_ERROR);
    if (row.deployed) {
      ASSERT_TRUE(owned->archiver_may_start());
    }
    (void)owned->finish(row.deployed, false);
    const std::vector<std::string> lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << capture_.text();
    EXPECT_EQ(capture_.text().find("left stopped"), std::string::npos) << capture_.text();
  }
}

}  // namespace
}  // namespace cgmail
