// Signals from outside on roads beyond a single signal to the program: a hang-up that reaches
// the whole process group of a run started under nohup, signals whose default ends a process
// sent by another process (a supervisor's SIGABRT), and bursts of mixed signals. Each while an
// in-place restore's archiver runs with the mail server stopped.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kShortWaits = {{"KS_TEST_SEAM_CG_STOP_GRACE_MS", "300"},
                                                        {"KS_TEST_SEAM_CG_KILL_GRACE_MS", "5000"},
                                                        {"KS_TEST_SEAM_CG_START_WATCH_MS", "5000"},
                                                        {"KS_TEST_SEAM_CG_START_SETTLE_MS", "300"}};

class MailSignalRoadsTest : public MailTest {
 protected:
  MailSignalRoadsTest() {
    account_ = add_account("d1", "u");
    write_sample_account(account_);
    start_server();
    settings_ = back_up_for_restore("d1/u.macnt");
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
  }

  // An in-place restore of the account, started through `wrappers` (each an argv head, the
  // program's words follow), in a session and process group of its own.
  std::unique_ptr<RunningProgram> start_in_place_restore(const std::map<std::string, std::string>& env,
                                                         const std::vector<std::string>& wrappers = {}) {
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    std::map<std::string, std::string> all = kShortWaits;
    for (const auto& [key, value] : env) all[key] = value;
    RunRequest run_request =
        request(restore_args(account_.parent_path().string(), {"-e", settings_ + ",without_deployment_restore:no"}), all);
    std::vector<std::string> head = {"/usr/bin/setsid"};
    head.insert(head.end(), wrappers.begin(), wrappers.end());
    head.push_back(run_request.program);
    run_request.args.insert(run_request.args.begin(), head.begin() + 1, head.end());
    run_request.program = head.front();
    return std::make_unique<RunningProgram>(run_request);
  }

  void kill_fake_servers() {
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }

  fs::path account_;
  std::string settings_;
};

// A dropped session under nohup: the hang-up reaches the run's whole process group, the
// archiver included. Whoever started the run asked for it to go on: the archiver must not be
// the one that ends.
TEST_F(MailSignalRoadsTest, AHangUpOfTheWholeGroupOfARunUnderNohupLeavesTheRestoreGoingOn) {
  start_fake_server();
  const fs::path gate = dir_.path() / "gate";
  auto program = start_in_place_restore({{"KSFD_STANDIN_GATE", gate.string()}}, {"/usr/bin/nohup"});
  pid_t archiver = 0;
  ASSERT_TRUE(wait_until([&] { return (archiver = descendant_named(program->pid(), "ksfd")) != 0; }, 30s))
      << program->err_so_far();
  ASSERT_EQ(::getpgid(program->pid()), program->pid()) << "the run leads its own process group";
  ::kill(-program->pid(), SIGHUP);
  write_file(gate, "");
  RunResult result = program->wait(60s);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"})) << result.err;
  kill_fake_servers();
}

// Signals whose default action ends a process, sent by another process (a supervisor's
// watchdog sends SIGABRT): the run must not end at once with the server stopped and the
// archiver going on alone in the live account.
TEST_F(MailSignalRoadsTest, ASignalSentFromOutsideWhoseDefaultEndsTheProgramIsServedAsATermination) {
  struct Row {
    const char* label;
    int signum;
  };
  const Row rows[] = {{"SIGABRT", SIGABRT}, {"SIGTRAP", SIGTRAP}, {"SIGSYS", SIGSYS}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    start_fake_server();
    auto program = start_in_place_restore({{"KSFD_STANDIN_GRANDCHILD", "60"}});
    pid_t child = 0;
    ASSERT_TRUE(wait_until([&] { return (child = descendant_named(program->pid(), "sleep")) != 0; }, 30s))
        << program->err_so_far();
    program->send_signal(row.signum);
    // Once the program has ended, whatever of the run is left is looked at and ended, so the
    // run's standard error reaches its end.
    wait_until([&] { return !alive(program->pid()); }, 60s);
    const bool child_outlived = alive(child);
    if (child_outlived) ::kill(child, SIGKILL);
    RunResult result = program->wait(60s);
    EXPECT_FALSE(result.signaled) << "ended by the signal itself\n" << result.err;
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_FALSE(child_outlived) << "the archiver's child outlived the run";
    EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was stopped for the recovery and is left stopped"),
              1u)
        << result.err;
    kill_fake_servers();
  }
}

// Several signals in a row, of kinds that each alone end the run or pause it: one termination,
// served once, nothing of the run left behind. A pause that reaches the run while it ends must
// not hold the ending: a further SIGTERM, sent once the run has logged a pause, is served too.
TEST_F(MailSignalRoadsTest, ABurstOfMixedSignalsIsServedAsOneTermination) {
  struct Row {
    const char* label;
    std::vector<int> signals;
  };
  const Row rows[] = {
      {"HUP, TERM, INT", {SIGHUP, SIGTERM, SIGINT}},
      {"TSTP, then HUP", {SIGTSTP, SIGHUP}},
      {"TERM, then TSTP", {SIGTERM, SIGTSTP}},
      {"a flood of real-time signals", std::vector<int>(200, SIGRTMIN + 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    start_fake_server();
    auto program = start_in_place_restore({{"KSFD_STANDIN_GRANDCHILD", "60"}});
    pid_t child = 0;
    ASSERT_TRUE(wait_until([&] { return (child = descendant_named(program->pid(), "sleep")) != 0; }, 30s))
        << program->err_so_far();
    for (int signum : row.signals) program->send_signal(signum);
    if (wait_until([&] { return program->err_so_far().find("put on pause") != std::string::npos; }, 10s))
      program->send_signal(SIGTERM);
    RunResult result = program->wait(60s);
    EXPECT_FALSE(result.signaled) << result.err;
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_FALSE(alive(child));
    if (alive(child)) ::kill(child, SIGKILL);
    EXPECT_EQ(occurrences(result.err, "INFO: Module was terminated. MODULE PID: " + std::to_string(program->pid())), 1u)
        << result.err;
    EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was stopped for the recovery and is left stopped"),
              1u)
        << result.err;
    kill_fake_servers();
  }
}

// A pause and its continuation in a row (an agent that pauses and at once resumes the task):
// the run goes on to its end, however the two reach the program together.
TEST_F(MailSignalRoadsTest, APauseAndItsContinuationInARowLeaveTheRunGoingOn) {
  start_fake_server();
  const fs::path gate = dir_.path() / "gate";
  auto program = start_in_place_restore({{"KSFD_STANDIN_GATE", gate.string()}});
  ASSERT_TRUE(wait_until([&] { return descendant_named(program->pid(), "ksfd") != 0; }, 30s)) << program->err_so_far();
  program->send_signal(SIGTSTP);
  program->send_signal(SIGCONT);
  write_file(gate, "");
  RunResult result = program->wait(60s);
  EXPECT_EQ(result.status, 0) << result.err;
  kill_fake_servers();
}

}  // namespace
}  // namespace ks::e2e
