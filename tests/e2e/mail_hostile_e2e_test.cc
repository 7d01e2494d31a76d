// Restores into the live store in a hostile environment: a pidof that answers without
// answering (status 0 with no process id, a hang, an answer that fails only once), restores
// into the live store that are killed or terminated while others wait for their turn, an
// archiver that leaves a process behind, a restore that ends between the steps of a chain.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "ks_modules_common/platform/proc_table.h"
#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// The mail server's waits shortened through the test seams, the start watched for less.
const std::map<std::string, std::string> kHostileWaits =
    with(kShortWaits, {{"KS_TEST_SEAM_CG_START_WATCH_MS", "2000"}});

// What a restore logs while it waits for its turn on the store, and for an archiver that a
// killed restore left running.
constexpr std::string_view kTurnWait =
    "INFO: Another restore into the live CommuniGate store is running: waiting for it to end";
constexpr std::string_view kArchiverWait = "INFO: The archiver of an earlier restore into the live CommuniGate store";

class MailHostileTest : public MailBackedUpTest {
 protected:
  // A second account in domain `domain`, backed up into archive `name`; returns its settings.
  std::string other_account(const std::string& domain, const std::string& name, const std::string& archive) {
    const fs::path other = add_account(domain, name);
    write_sample_account(other);
    start_server();
    RunResult backup = run_mail(backup_args(domain + "/" + name + ".macnt", {"-e", "file_slicing:t"}, archive));
    EXPECT_EQ(backup.status, 0) << backup.err;
    fs::copy_file(work_ + "/" + archive + ".snap", dir_.path() / (archive + ".snap.keep"));
    return "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
           ",user_inboxes:" + module_setting(backup, "user_inboxes");
  }

  std::unique_ptr<RunningProgram> start_restore(const std::string& archive, const fs::path& target,
                                                const std::string& settings,
                                                const std::map<std::string, std::string>& env) {
    fs::copy_file(dir_.path() / (archive + ".snap.keep"), work_ + "/" + archive + ".snap",
                  fs::copy_options::overwrite_existing);
    return std::make_unique<RunningProgram>(request(
        restore_args(target.string(), {"-e", settings + ",without_deployment_restore:no"}, archive), env));
  }

  // A directory holding only a pidof with the shell text `body`, first in a PATH.
  std::string path_with_pidof(const std::string& body) {
    const fs::path bin = dir_.path() / "hostile_bin";
    fs::create_directories(bin);
    write_file(bin / "pidof", "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / "pidof", fs::perms::owner_all, fs::perm_options::add);
    return bin.string() + ":/usr/bin:/bin";
  }

  bool server_runs() const {
    const std::string pid = read_file(pid_file_);
    if (pid.empty()) return false;
    const pid_t server = static_cast<pid_t>(std::stol(pid));
    return alive(server) && read_file(fs::path("/proc") / std::to_string(server) / "comm") == "CGServer\n";
  }
  std::size_t archiver_calls() const {
    std::error_code missing;
    if (!fs::exists(dir_.path() / "ksfd.log", missing)) return 0;
    return occurrences(read_file(dir_.path() / "ksfd.log"), "\n");
  }

  // A restore of the first account held at the archiver's `gate`, then one of d2/w (settings
  // `other_settings`, environment `second_env`) waiting for its turn behind it.
  struct TwoRestores {
    std::unique_ptr<RunningProgram> first;
    std::unique_ptr<RunningProgram> second;
  };
  void start_two(const fs::path& gate, const std::string& other_settings,
                 const std::map<std::string, std::string>& second_env, TwoRestores* two) {
    two->first = start_restore("arch", account_.parent_path(), settings_,
                               with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate.string()}}));
    ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << two->first->err_so_far();
    two->second = start_restore("arch_w", base_ / "Domains" / "d2", other_settings, second_env);
    ASSERT_TRUE(wait_until([&] { return two->second->err_so_far().find(kTurnWait) != std::string::npos; }, 30s))
        << two->second->err_so_far();
  }

  // The processes that the archiver records in the run directory name.
  std::vector<pid_t> named_processes() const {
    std::vector<pid_t> named;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(install_root()) / "var/run/ks_module_communigate_pro_mail")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("archiver.")) named.push_back(static_cast<pid_t>(std::stol(name.substr(9))));
    }
    return named;
  }

  // The process id of the start of the server named in the run directory, once one is
  // named (waited for up to 30 s); -1 when none is.
  pid_t named_start() const {
    const fs::path run_directory = fs::path(install_root()) / "var/run/ks_module_communigate_pro_mail";
    pid_t start = -1;
    (void)wait_until(
        [&] {
          for (const fs::directory_entry& entry : fs::directory_iterator(run_directory)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("start.")) start = static_cast<pid_t>(std::stol(name.substr(6)));
          }
          return start > 0;
        },
        30s);
    return start;
  }

  std::string start_command() const { return script_path_.string() + " start"; }
};

// A pidof that ends with status 0 ("found") but names no process it could have found gives
// no answer: the restore in place must not go on as though the server were stopped.
TEST_F(MailHostileTest, APidofThatSaysFoundButNamesNoProcessRefusesTheRestore) {
  struct Row {
    const char* label;
    std::string pidof;
  };
  const Row rows[] = {
      {"garbage, status 0", "echo 'pidof: warning: garbage'; exit 0"},
      {"nothing, status 0", "exit 0"},
      {"pidof killed by a signal", "kill -KILL $$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    const pid_t server = start_fake_server();
    const std::map<std::string, std::string> live_before = tree_contents(account_);
    const std::size_t calls_before = archiver_calls();
    auto program = start_restore("arch", account_.parent_path(), settings_,
                                 with(kHostileWaits, {{"PATH", path_with_pidof(row.pidof)}}));
    RunResult result = program->wait();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(archiver_calls(), calls_before) << "the archiver wrote the live account under the running server\n"
                                              << result.err;
    EXPECT_TRUE(events().empty()) << "a start ran beside the running server\n" << result.err;
    EXPECT_TRUE(alive(server));
    ::kill(server, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
    EXPECT_EQ(tree_contents(account_), live_before);
  }
}

// A pidof that never ends holds the run; a SIGTERM must still end it in time (the
// termination's own look at the server hangs as well, and is cut at pidof's limit).
TEST_F(MailHostileTest, APidofThatHangsDoesNotMakeTheRunDeafToTermination) {
  start_fake_server();
  const fs::path called = dir_.path() / "pidof_called";
  auto program = start_restore("arch", account_.parent_path(), settings_,
                               with(kHostileWaits, {{"PATH", path_with_pidof("touch '" + called.string() +
                                                                           "'; exec sleep 120")},
                                                  {"KS_TEST_SEAM_CG_PIDOF_LIMIT_MS", "3000"}}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(called); }, 30s)) << program->err_so_far();
  program->send_signal(SIGTERM);
  RunResult result = program->wait(30s);
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_TRUE(events().empty()) << "nothing stopped or started on a pidof that cannot tell\n" << result.err;
}

// Restores into the live store take turns: a second one waits while the first runs. When
// the first is SIGKILLed with its archiver still writing, the second waits for that archiver
// too, and only then looks at the server, writes its account and starts the server: no
// archiver ever runs under a running server, and the server runs at the end.
TEST_F(MailHostileTest, ARestoreKilledBesideAnotherLeavesTheServerToTheNextOnceItsArchiverHasEnded) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  const fs::path gate_a = dir_.path() / "gate_a";
  const fs::path gate_b = dir_.path() / "gate_b";
  start_fake_server();
  fs::remove(dir_.path() / "events");
  TwoRestores two;
  ASSERT_NO_FATAL_FAILURE(
      start_two(gate_a, other_settings, with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate_b.string()}}), &two));
  std::unique_ptr<RunningProgram>& first = two.first;
  std::unique_ptr<RunningProgram>& second = two.second;

  first->send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(first->pid()); }, 30s));
  ASSERT_FALSE(archivers_at(gate_a).empty()) << "the killed restore's archiver still runs";
  // Its name is the archiver's own: a shell that started it could end (a signal sent to the
  // named process) and leave the archiver writing under no name.
  EXPECT_EQ(named_processes(), archivers_at(gate_a));
  ASSERT_TRUE(wait_until([&] { return second->err_so_far().find(kArchiverWait) != std::string::npos; }, 30s))
      << second->err_so_far();
  EXPECT_TRUE(archivers_at(gate_b).empty()) << "an archiver beside the killed restore's";
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"});

  write_file(gate_a, "");
  (void)first->wait();
  // The second's archiver comes once the orphan has ended, with the server still down.
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate_b).empty(); }, 30s)) << second->err_so_far();
  EXPECT_FALSE(server_runs());
  write_file(gate_b, "");
  RunResult second_result = second->wait();
  EXPECT_EQ(second_result.status, 0) << second_result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"})) << second_result.err;
  EXPECT_TRUE(server_runs());
}

// The account of a restore killed with its archiver still writing is not free when the
// restore's own locks go: a retry of that restore and a sliced backup of the account each
// wait for the orphaned archiver (the retry, terminated while it waits, leaves nothing
// behind), and go on once it has ended.
TEST_F(MailHostileTest, TheRetryAndABackupOfAKilledRestoresAccountWaitForItsArchiver) {
  const fs::path gate = dir_.path() / "gate";
  start_fake_server();
  auto killed = start_restore("arch", account_.parent_path(), settings_,
                              with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << killed->err_so_far();
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed->pid()); }, 30s));
  fs::remove(dir_.path() / "ksfd.log");

  // Each in turn, as the other would hold the account's lock while it waits.
  auto retry = start_restore("arch", account_.parent_path(), settings_, kHostileWaits);
  ASSERT_TRUE(wait_until([&] { return retry->err_so_far().find(kArchiverWait) != std::string::npos; }, 30s))
      << retry->err_so_far();
  retry->send_signal(SIGTERM);
  RunResult terminated = retry->wait();
  EXPECT_EQ(terminated.status, 17) << terminated.err;
  RunningProgram backup(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch_again"), kHostileWaits));
  ASSERT_TRUE(wait_until([&] { return backup.err_so_far().find(kArchiverWait) != std::string::npos; }, 30s))
      << backup.err_so_far();
  EXPECT_EQ(archiver_calls(), 0u) << "an archiver ran beside the orphan on its account";
  EXPECT_FALSE(holds_stub(account_)) << "a backup sliced the account under the orphan";

  write_file(gate, "");
  (void)killed->wait();
  RunResult backup_result = backup.wait();
  EXPECT_EQ(backup_result.status, 0) << backup_result.err;
  RunResult retry_result = start_restore("arch", account_.parent_path(), settings_, kHostileWaits)->wait();
  EXPECT_EQ(retry_result.status, 0) << retry_result.err;
  EXPECT_TRUE(server_runs()) << retry_result.err;
}

// Of two restores into the live store, the second waits for its turn; the first, terminated
// while its archiver runs, says its account may be half restored; then the second restores
// and starts the server.
TEST_F(MailHostileTest, ATerminatedRestoreBesideAnotherSaysItsAccountMayBeHalfRestored) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  const fs::path gate_a = dir_.path() / "gate_a";
  start_fake_server();
  TwoRestores two;
  ASSERT_NO_FATAL_FAILURE(start_two(gate_a, other_settings, kHostileWaits, &two));
  std::unique_ptr<RunningProgram>& first = two.first;
  std::unique_ptr<RunningProgram>& second = two.second;

  first->send_signal(SIGTERM);
  RunResult first_result = first->wait();
  EXPECT_EQ(first_result.status, 17) << first_result.err;
  EXPECT_NE(first_result.err.find("the account may be half restored"), std::string::npos) << first_result.err;
  RunResult second_result = second->wait();
  EXPECT_EQ(second_result.status, 0) << second_result.err;
  EXPECT_TRUE(server_runs()) << second_result.err;
  write_file(gate_a, "");
}

// A restore ended while it waits for its turn, or for the archiver of a killed restore,
// never had the store: the server it finds stopped is another run's, which may still be
// writing under it. It says nothing of the server (no "left stopped", no start command to
// run under that archiver), and the run that holds the turn starts the server at its end.
TEST_F(MailHostileTest, ARestoreEndedBeforeItsTurnSaysNothingOfTheServer) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  const fs::path gate_a = dir_.path() / "gate_a";
  struct Row {
    const char* label;
    bool kill_first;  // the turn's holder is SIGKILLed: the second waits for its archiver
    int signum;
  };
  const Row rows[] = {
      {"SIGTERM while waiting for the turn", false, SIGTERM},
      {"SIGHUP while waiting for the turn", false, SIGHUP},
      {"SIGINT while waiting for a killed restore's archiver", true, SIGINT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(gate_a);
    start_fake_server();
    fs::remove(dir_.path() / "events");
    TwoRestores two;
    ASSERT_NO_FATAL_FAILURE(start_two(gate_a, other_settings, kHostileWaits, &two));
    std::unique_ptr<RunningProgram>& first = two.first;
    std::unique_ptr<RunningProgram>& second = two.second;
    if (row.kill_first) {
      first->send_signal(SIGKILL);
      ASSERT_TRUE(wait_until([&] { return second->err_so_far().find(kArchiverWait) != std::string::npos; }, 30s))
          << second->err_so_far();
    }
    second->send_signal(row.signum);
    RunResult second_result = second->wait();
    EXPECT_EQ(second_result.status, 17) << second_result.err;
    EXPECT_EQ(second_result.err.find("left stopped"), std::string::npos) << second_result.err;
    EXPECT_EQ(second_result.err.find("brings it back"), std::string::npos) << second_result.err;
    EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"}) << second_result.err;

    write_file(gate_a, "");
    RunResult first_result = first->wait();
    if (!row.kill_first) {
      EXPECT_EQ(first_result.status, 0) << first_result.err;
      EXPECT_EQ(events(), kStoppedAndStarted) << first_result.err;
      EXPECT_TRUE(server_runs());
    }
    ASSERT_TRUE(wait_until([&] { return archivers_at(gate_a).empty(); }, 30s));
  }
}

// A restore killed while its start of the server still runs (a slow start) leaves that start
// running: the next restore waits for it to end before it looks at the server, so it finds
// the server up, stops it, restores and starts it, and never writes under a server coming up.
TEST_F(MailHostileTest, ARestoreKilledDuringASlowStartLeavesTheNextToWaitForThatStart) {
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto killed = start_restore("arch", account_.parent_path(), settings_,
                              with(kHostileWaits, {{"CG_STANDIN_START", "slow:3"},
                                                   {"KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "20000"}}));
  ASSERT_TRUE(wait_until([&] { return events().size() == 2; }, 30s)) << killed->err_so_far();
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed->pid()); }, 30s));
  RunResult next = start_restore("arch", account_.parent_path(), settings_, kHostileWaits)->wait();
  (void)killed->wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(occurrences(next.err, "INFO: The start of CommuniGate server by an earlier restore (process "), 1u)
      << next.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped", "stop absent running",
                                                "start absent stopped"}))
      << next.err;
  EXPECT_TRUE(server_runs()) << next.err;
}

// An archiver that leaves a process of its own behind (a helper that outlives it) changes
// nothing: the restore starts the server at its end.
TEST_F(MailHostileTest, AnArchiversLeftoverChildDoesNotKeepTheServerDown) {
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto program = start_restore("arch", account_.parent_path(), settings_,
                               with(kHostileWaits, {{"KSFD_STANDIN_FORK_STORM", "2"}}));
  // What the archiver left behind holds the run's standard error open: it goes once the run
  // has ended, so the test need not wait for it.
  ASSERT_TRUE(wait_until([&] { return !alive(program->pid()); }, 60s)) << program->err_so_far();
  for (pid_t pid : processes_with_environment("KSFD_STANDIN_FORK_STORM", "2")) {
    if (read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "sleep\n") ::kill(pid, SIGKILL);
  }
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), kStoppedAndStarted) << result.err;
  EXPECT_TRUE(server_runs()) << result.err;
}

// A chain's first step leaves the server stopped until the chain's last step. Another
// restore into the live store that ends in between finds nobody holding the store and, as
// the last of its own chain, starts the server; the chain's next step then stops it again
// before its archiver writes, so nothing is written under a running server. (Keeping the
// server down across a chain would take a mark that outlives every process of the chain,
// which nothing could tell from one left by a chain that was given up.)
TEST_F(MailHostileTest, ARestoreBetweenAChainsStepsStartsTheServerAndTheChainsNextStepStopsItAgain) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  start_fake_server();
  fs::remove(dir_.path() / "events");
  fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  RunResult step = run_mail(restore_args(account_.parent_path().string(), {"-e", settings_ + ",last:f"}), kHostileWaits);
  ASSERT_EQ(step.status, 0) << step.err;
  RunResult other = start_restore("arch_w", base_ / "Domains" / "d2", other_settings, kHostileWaits)->wait();
  EXPECT_EQ(other.status, 0) << other.err;
  RunResult last = start_restore("arch", account_.parent_path(), settings_, kHostileWaits)->wait();
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped", "stop absent running",
                                                "start absent stopped"}))
      << other.err << last.err;
  EXPECT_TRUE(server_runs());
}

// A restore that finds the server stopped by someone else (for maintenance) and is refused
// before its archiver (here: pidof cannot answer at the look before the archiver) did not
// stop it: it must not say it did.
TEST_F(MailHostileTest, ARestoreThatFoundTheServerStoppedDoesNotClaimToHaveStoppedIt) {
  fs::remove(dir_.path() / "events");
  const fs::path count = dir_.path() / "pidof_calls";
  write_file(count, "0");
  const std::string pidof = "n=$(( $(cat '" + count.string() + "') + 1 )); echo $n > '" + count.string() +
                            "'; [ $n = 2 ] && exit 2; exit 1";
  fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  RunResult result = run_mail(restore_args(account_.parent_path().string(),
                                           {"-e", settings_ + ",without_deployment_restore:no"}),
                              with(kHostileWaits, {{"PATH", path_with_pidof(pidof)}}));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(events().empty()) << result.err;
  EXPECT_EQ(result.err.find("was stopped for the recovery"), std::string::npos) << result.err;
}

// A restore that ends with the server stopped while another restore into the live store
// waits (for its turn, or for the lock of an account the first holds) names that restore in
// its advice: started at once, the server would run under the waiting restore's archiver,
// which may find it stopped. The waiting restore keeps its own road and starts the server
// at its end.
TEST_F(MailHostileTest, TheAdviceOfARestoreLeftStoppedNamesTheRestoreThatWaits) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  // Another backup of the first restore's own account.
  start_server();
  RunResult again = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch_u2"));
  ASSERT_EQ(again.status, 0) << again.err;
  fs::copy_file(work_ + "/arch_u2.snap", dir_.path() / "arch_u2.snap.keep");
  const fs::path gate_a = dir_.path() / "gate_a";
  struct Row {
    const char* label;
    std::string archive;
    fs::path target;
    std::string settings;
    std::string wait;
  };
  const Row rows[] = {
      {"another account's restore waiting for the turn", "arch_w", base_ / "Domains" / "d2", other_settings,
       std::string(kTurnWait)},
      {"a restore of the same account waiting for its lock", "arch_u2", account_.parent_path(), settings_,
       "INFO: Another backup or restore of the mailbox '" + account_.string() + "' is running: waiting for it to "
       "finish"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(gate_a);
    start_fake_server();
    fs::remove(dir_.path() / "events");
    auto first = start_restore("arch", account_.parent_path(), settings_,
                               with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate_a.string()}}));
    ASSERT_TRUE(wait_until([&] { return !archivers_at(gate_a).empty(); }, 30s)) << first->err_so_far();
    auto second = start_restore(row.archive, row.target, row.settings, kHostileWaits);
    ASSERT_TRUE(wait_until([&] { return second->err_so_far().find(row.wait) != std::string::npos; }, 30s))
        << second->err_so_far();
    first->send_signal(SIGINT);
    RunResult first_result = first->wait();
    EXPECT_EQ(first_result.status, 17) << first_result.err;
    EXPECT_EQ(occurrences(first_result.err,
                          "ERROR: CommuniGate server was stopped for the recovery and is left stopped: the restore did "
                          "not finish, the account may be half restored; '" + start_command() +
                              "' brings it back once the restore waiting for the live store (process " +
                              std::to_string(second->pid()) +
                              ") has ended, not before: it may restore under the stopped server, and its own report "
                              "says again how it leaves the server\n"),
              1u)
        << first_result.err;
    write_file(gate_a, "");
    RunResult second_result = second->wait();
    EXPECT_EQ(second_result.status, 0) << second_result.err;
    EXPECT_EQ(events(), kStoppedAndStarted) << second_result.err;
    EXPECT_TRUE(server_runs()) << second_result.err;
    EXPECT_EQ(second_result.err.find("left stopped"), std::string::npos) << second_result.err;
    ASSERT_TRUE(wait_until([&] { return archivers_at(gate_a).empty(); }, 30s));
  }
}

// A restore waiting for the lock of its account while a backup holds it is named too: the
// backup may end at any moment, and that restore then takes the turn, finds the server
// stopped and restores under it.
TEST_F(MailHostileTest, TheAdviceNamesARestoreWaitingForTheLockOfABackup) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  const fs::path gate_backup = dir_.path() / "gate_backup";
  const fs::path gate_a = dir_.path() / "gate_a";
  RunningProgram backup(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch_b"),
                                with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate_backup.string()}})));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate_backup).empty(); }, 30s)) << backup.err_so_far();
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto waiting = start_restore("arch", account_.parent_path(), settings_, kHostileWaits);
  ASSERT_TRUE(wait_until(
      [&] {
        return waiting->err_so_far().find("INFO: Another backup or restore of the mailbox '" + account_.string() +
                                          "' is running: waiting for it to finish") != std::string::npos;
      },
      30s))
      << waiting->err_so_far();
  auto first = start_restore("arch_w", base_ / "Domains" / "d2", other_settings,
                             with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate_a.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate_a).empty(); }, 30s)) << first->err_so_far();
  first->send_signal(SIGINT);
  RunResult first_result = first->wait();
  EXPECT_EQ(first_result.status, 17) << first_result.err;
  EXPECT_NE(first_result.err.find("brings it back once the restore waiting for the live store (process " +
                                  std::to_string(waiting->pid()) + ") has ended, not before"),
            std::string::npos)
      << first_result.err;
  write_file(gate_a, "");
  write_file(gate_backup, "");
  EXPECT_EQ(backup.wait().status, 0);
  RunResult waiting_result = waiting->wait();
  EXPECT_EQ(waiting_result.status, 0) << waiting_result.err;
  ASSERT_TRUE(wait_until([&] { return archivers_at(gate_a).empty(); }, 30s));
}

// A start that never ends, left by a restore killed while it ran, holds the next restore
// only for the start's own limit, counted from when it began: then the next restore ends it
// with its process group, says so, finds the server as that start left it (stopped),
// restores and starts it.
TEST_F(MailHostileTest, AStartLeftHangingByAKilledRestoreIsEndedAfterItsLimit) {
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto killed = start_restore("arch", account_.parent_path(), settings_,
                              with(kHostileWaits, {{"CG_STANDIN_START", "hang"},
                                                   {"KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "600000"}}));
  ASSERT_TRUE(wait_until([&] { return events().size() == 2; }, 30s)) << killed->err_so_far();
  const pid_t start = named_start();
  ASSERT_GT(start, 0) << killed->err_so_far();
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed->pid()); }, 30s));
  ASSERT_TRUE(alive(start)) << "the killed restore's start still runs";

  RunResult next = start_restore("arch", account_.parent_path(), settings_,
                                 with(kHostileWaits, {{"KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "3000"}}))
                       ->wait(90s);
  // Its standard error was held open by the start it left.
  (void)killed->wait();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(occurrences(next.err, "WARNING: The start of CommuniGate server by an earlier restore (process " +
                                      std::to_string(start) + ", '" + start_command() +
                                      "') did not end within 3 seconds of its start: it was ended with its process "
                                      "group\n"),
            1u)
      << next.err;
  EXPECT_FALSE(alive(start));
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped", "start absent stopped"}))
      << next.err;
  EXPECT_TRUE(server_runs()) << next.err;
}

// A restore killed after its start command has ended but before the server has come up (a
// script that leaves a daemon taking its time) leaves a server on its way: the next restore
// gives it the time a start is watched for, finds it running and stops it, instead of
// restoring under it.
TEST_F(MailHostileTest, ARestoreKilledWhileItsStartedServerComesUpLeavesTheNextToStopIt) {
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto killed = start_restore("arch", account_.parent_path(), settings_,
                              with(kHostileWaits, {{"CG_STANDIN_START", "late:3"},
                                                   {"KS_TEST_SEAM_CG_START_WATCH_MS", "20000"}}));
  const pid_t start = named_start();
  ASSERT_GT(start, 0) << killed->err_so_far();
  ASSERT_TRUE(wait_until([&] { return !alive(start); }, 30s)) << killed->err_so_far();
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed->pid()); }, 30s));
  ASSERT_FALSE(server_runs()) << "the server came up before the restore was killed";

  const fs::path gate = dir_.path() / "gate";
  auto next = start_restore("arch", account_.parent_path(), settings_,
                            with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate.string()},
                                                 {"KS_TEST_SEAM_CG_START_WATCH_MS", "20000"}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 60s)) << next->err_so_far();
  // The late server comes up under the archiver, or was stopped before it.
  (void)wait_until([&] { return server_runs() || events().size() > 2; }, 30s);
  write_file(gate, "");
  RunResult result = next->wait(90s);
  (void)killed->wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped", "stop absent running",
                                                "start absent stopped"}))
      << result.err;
  EXPECT_TRUE(server_runs()) << result.err;
}

// A restore ended during its start, once the start command has ended but before the server
// it launched has come up (a script that leaves a daemon taking its time), while another
// restore waits for the turn: a termination (Ctrl-C, SIGTERM, a dropped session's SIGHUP)
// leaves the waiting restore the same watch as a kill does; and a server that comes up
// later than the watch, while a process that the start left in its process group still
// runs, is watched for too. The waiting restore finds the server coming up and stops it:
// its archiver never runs under the server.
TEST_F(MailHostileTest, AStartCutShortLeavesTheWaitingRestoreToStopTheServerItLaunched) {
  const std::string other_settings = other_account("d2", "w", "arch_w");
  const fs::path gate = dir_.path() / "gate";
  struct Row {
    const char* label;
    int signum;
    const char* start;  // when the server that the first restore's start launches comes up
    const char* watch;  // how long the waiting restore watches a start for
  };
  const Row rows[] = {
      {"SIGTERM", SIGTERM, "late:9", "20000"},
      {"SIGINT", SIGINT, "late:9", "20000"},
      {"SIGHUP", SIGHUP, "late:9", "20000"},
      {"SIGKILL, the server up later than the watch", SIGKILL, "late:6", "2000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(gate);
    start_fake_server();
    fs::remove(dir_.path() / "events");
    auto first = start_restore("arch", account_.parent_path(), settings_,
                               with(kHostileWaits, {{"CG_STANDIN_START", row.start},
                                                    {"KS_TEST_SEAM_CG_START_WATCH_MS", "30000"}}));
    const pid_t start = named_start();
    ASSERT_GT(start, 0) << first->err_so_far();
    auto second = start_restore("arch_w", base_ / "Domains" / "d2", other_settings,
                                with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate.string()},
                                                     {"KS_TEST_SEAM_CG_START_WATCH_MS", row.watch}}));
    ASSERT_TRUE(wait_until([&] { return second->err_so_far().find(kTurnWait) != std::string::npos; }, 30s))
        << second->err_so_far();
    // The start command has ended; what it launched (in its process group) comes up later.
    ASSERT_TRUE(wait_until([&] { return !alive(start); }, 30s)) << first->err_so_far();
    first->send_signal(row.signum);
    ASSERT_TRUE(wait_until([&] { return !alive(first->pid()); }, 30s));
    ASSERT_FALSE(server_runs()) << "the server came up before the first restore ended";

    ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 60s)) << second->err_so_far();
    // The late server is up under the archiver by now, unless it was stopped before it.
    (void)wait_until([&] { return server_runs() || ::kill(-start, 0) != 0; }, 30s);
    EXPECT_FALSE(server_runs()) << "the server came up under the waiting restore's archiver";
    write_file(gate, "");
    RunResult second_result = second->wait(90s);
    RunResult first_result = first->wait();
    if (row.signum != SIGKILL) {
      EXPECT_EQ(first_result.status, 17) << first_result.err;
    }
    EXPECT_EQ(second_result.status, 0) << second_result.err;
    EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped",
                                                  "stop absent running", "start absent stopped"}))
        << second_result.err;
    EXPECT_TRUE(server_runs()) << second_result.err;
  }
}

// A restore ended while it watches for the server of a start that a killed restore left
// (here by a termination) leaves that start named: the next restore watches in its turn,
// and stops the server when it comes up instead of restoring under it.
TEST_F(MailHostileTest, ARestoreEndedWhileItWatchesForALeftStartLeavesTheWatchToTheNext) {
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto killed = start_restore("arch", account_.parent_path(), settings_,
                              with(kHostileWaits, {{"CG_STANDIN_START", "late:12"},
                                                   {"KS_TEST_SEAM_CG_START_WATCH_MS", "30000"}}));
  const pid_t start = named_start();
  ASSERT_GT(start, 0) << killed->err_so_far();
  ASSERT_TRUE(wait_until([&] { return !alive(start); }, 30s)) << killed->err_so_far();
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed->pid()); }, 30s));

  auto watching = start_restore("arch", account_.parent_path(), settings_, kHostileWaits);
  ASSERT_TRUE(wait_until(
      [&] {
        return watching->err_so_far().find("INFO: A start of CommuniGate server by an earlier restore has ended: "
                                           "watching") != std::string::npos;
      },
      30s))
      << watching->err_so_far();
  watching->send_signal(SIGTERM);
  RunResult watched = watching->wait();
  EXPECT_EQ(watched.status, 17) << watched.err;
  ASSERT_FALSE(server_runs()) << "the server came up before the watching restore ended";

  const fs::path gate = dir_.path() / "gate";
  auto next = start_restore("arch", account_.parent_path(), settings_,
                            with(kHostileWaits, {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 60s)) << next->err_so_far();
  // The late server is up under the archiver by now, unless it was stopped before it.
  (void)wait_until([&] { return server_runs() || ::kill(-start, 0) != 0; }, 30s);
  EXPECT_FALSE(server_runs()) << "the server came up under the next restore's archiver";
  write_file(gate, "");
  RunResult result = next->wait(90s);
  (void)killed->wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped", "stop absent running",
                                                "start absent stopped"}))
      << result.err;
  EXPECT_TRUE(server_runs()) << result.err;
}

// A start's process id can be given again once its process group has ended (a killed
// restore's termination ended it): to the leader of another group that has since ended too,
// while a member of that group runs on (a daemon that forked twice, a pipeline whose first
// command ended). That group is none of the start's: the next restore must leave it alone.
TEST_F(MailHostileTest, ARestoreLeavesAloneAGroupThatALeftStartsReusedIdNames) {
  int member_pipe[2];
  ASSERT_EQ(::pipe(member_pipe), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setsid();
    const pid_t member = ::fork();
    if (member == 0) {
      ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    (void)!::write(member_pipe[1], &member, sizeof member);
    ::_exit(0);
  }
  ::close(member_pipe[1]);
  pid_t member = -1;
  (void)!::read(member_pipe[0], &member, sizeof member);
  ::close(member_pipe[0]);
  ASSERT_EQ(::waitpid(leader, nullptr, 0), leader);
  ASSERT_GT(member, 0);
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, member);
  ASSERT_TRUE(stat);
  // Ended with the test, while the id is still its own.
  struct MemberEnd {
    ks::ProcStat stat;
    ~MemberEnd() {
      const std::optional<ks::ProcStat> now = ks::read_proc_stat(ks::kProcRoot, stat.pid);
      if (now && now->start_time == stat.start_time) ::kill(stat.pid, SIGKILL);
    }
  } end_member{*stat};
  // The record a restore ended during its start leaves, naming the start by the id the
  // other group now bears, as if it had begun when that group did.
  write_file(fs::path(install_root()) / "var/run/ks_module_communigate_pro_mail" /
                 fmt::format("start.{}.{}", leader, stat->start_time),
             "'" + start_command() + "'");

  RunResult next = start_restore("arch", account_.parent_path(), settings_,
                                 with(kHostileWaits, {{"KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "4000"}}))
                       ->wait(90s);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(alive(member)) << "a process group that is none of the start's was ended\n" << next.err;
}

// The fixture ends every fake server its test started, not only the one its pid file names
// last: a test that starts a second one while the first runs leaves nothing behind.
TEST(MailFixture, EndsEveryServerItsTestStarted) {
  struct Bench : MailTest {
    void TestBody() override {}
    using MailTest::start_fake_server;
  };
  pid_t first = -1;
  pid_t second = -1;
  {
    Bench bench;
    first = bench.start_fake_server();
    second = bench.start_fake_server();
    ASSERT_TRUE(alive(first));
    ASSERT_TRUE(alive(second));
  }
  EXPECT_TRUE(wait_until([&] { return !alive(first) && !alive(second); }, 10s));
}

}  // namespace
}  // namespace ks::e2e
