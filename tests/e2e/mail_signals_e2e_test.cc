// Signals that would end the mail program at once, sent while an in-place restore's archiver
// runs with the mail server stopped: each is served as a termination, so the archiver and its
// child end with the run, the release reports the server it leaves stopped, and the run fails.
// A signal that whoever started the program ignored (nohup's SIGHUP) stays ignored.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

class MailSignalsTest : public MailTest {
 protected:
  MailSignalsTest() {
    account_ = add_account("d1", "u");
    write_sample_account(account_);
    start_server();
    settings_ = back_up_for_restore("d1/u.macnt");
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
  }

  // An in-place restore of the account (into its domain directory, the server running),
  // started once its snapshot tar is put back; `nohup` starts it with SIGHUP ignored.
  std::unique_ptr<RunningProgram> start_in_place_restore(const std::map<std::string, std::string>& env,
                                                         bool nohup = false) {
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    std::map<std::string, std::string> all = kShortWaits;
    for (const auto& [key, value] : env) all[key] = value;
    RunRequest run_request = request(restore_args(account_.parent_path().string(), {"-e", settings_ + ",without_deployment_restore:no"}), all);
    if (nohup) {
      run_request.args.insert(run_request.args.begin(), run_request.program);
      run_request.program = "/usr/bin/nohup";
    }
    return std::make_unique<RunningProgram>(run_request);
  }

  fs::path account_;
  std::string settings_;
};

TEST_F(MailSignalsTest, ASignalThatWouldEndTheRunIsServedAsATermination) {
  struct Row {
    const char* label;
    int signum;
  };
  const Row rows[] = {
      {"a dropped session's SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1},
      {"SIGUSR2", SIGUSR2},                   {"SIGALRM", SIGALRM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    start_fake_server();
    // The archiver waits for a child of its own, so the run stays in it until the signal.
    auto program = start_in_place_restore({{"KSFD_STANDIN_GRANDCHILD", "60"}});
    pid_t child = 0;
    ASSERT_TRUE(wait_until([&] { return (child = descendant_named(program->pid(), "sleep")) != 0; }, 30s))
        << program->err_so_far();
    ASSERT_EQ(events(), std::vector<std::string>{"stop absent running"}) << "the server is stopped under the archiver";
    program->send_signal(row.signum);
    RunResult result = program->wait(60s);
    EXPECT_FALSE(result.signaled) << "ended by the signal itself\n" << result.err;
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_FALSE(alive(child)) << "the archiver's child outlived the run";
    EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was stopped for the recovery and is left stopped"),
              1u)
        << result.err;
    EXPECT_EQ(occurrences(result.err, "INFO: Module was terminated. MODULE PID: " + std::to_string(program->pid())), 1u)
        << result.err;
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

TEST_F(MailSignalsTest, ASignalIgnoredByWhoeverStartedTheRunStaysIgnored) {
  start_fake_server();
  const fs::path gate = dir_.path() / "gate";
  auto program = start_in_place_restore({{"KSFD_STANDIN_GATE", gate.string()}}, /*nohup=*/true);
  ASSERT_TRUE(wait_until([&] { return descendant_named(program->pid(), "ksfd") != 0; }, 30s)) << program->err_so_far();
  program->send_signal(SIGHUP);
  write_file(gate, "");
  RunResult result = program->wait(60s);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("Module was terminated"), std::string::npos) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"}));
}

}  // namespace
}  // namespace ks::e2e
