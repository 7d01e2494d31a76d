// Restores around the running mail server through the real program, where a restore could
// write under the live server, hang, or report an outage as a success: a second path to the
// store, a base directory that tells nothing, a pidof that cannot be run, a backup of the
// same account at the same time, two restores into the live store taking turns, where they
// meet, a server that
// comes back under the archiver, a stop that takes long, a start that hangs or a server that
// ends at once, a chain step whose archiver fails.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

class MailLiveServerTest : public MailTest {
 protected:
  MailLiveServerTest() {
    account_ = add_account("d1", "u");
    messages_ = write_sample_account(account_);
    start_server();
    RunResult backup = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
    EXPECT_EQ(backup.status, 0) << backup.err;
    inboxes_ = "user_inboxes:" + module_setting(backup, "user_inboxes");
    settings_ = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") + "," + inboxes_;
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
  }

  // The snapshot tar is consumed by each restore: put it back first.
  void put_back_snapshot() {
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  }
  RunResult restore(const fs::path& target, const std::vector<std::string>& extra,
                    const std::map<std::string, std::string>& env = {}) {
    put_back_snapshot();
    return run_mail(restore_args(target.string(), extra), env);
  }
  std::unique_ptr<RunningProgram> start_restore(const fs::path& target, const std::vector<std::string>& extra,
                                                const std::map<std::string, std::string>& env = {}) {
    put_back_snapshot();
    return std::make_unique<RunningProgram>(request(restore_args(target.string(), extra), env));
  }

  std::string start_command() const { return script_path_.string() + " start"; }
  std::string left_stopped(const std::string& reason) const {
    return "ERROR: CommuniGate server was stopped for the recovery and is left stopped: " + reason + "; '" +
           start_command() + "' brings it back\n";
  }
  // The fake server of the pid file runs (whoever started it).
  bool server_runs() const {
    const std::string pid = read_file(pid_file_);
    if (pid.empty()) return false;
    const pid_t server = static_cast<pid_t>(std::stol(pid));
    return alive(server) && read_file(fs::path("/proc") / std::to_string(server) / "comm") == "CGServer\n";
  }
  std::string archiver_calls() const {
    std::error_code missing;
    return fs::exists(dir_.path() / "ksfd.log", missing) ? read_file(dir_.path() / "ksfd.log") : std::string();
  }

  fs::path account_;
  std::vector<SampleMessage> messages_;
  std::string inboxes_;
  std::string settings_;
};

// A bind mount of the base directory is the same store under another path: a restore there
// is in place, with or without the recorded account path.
TEST_F(MailLiveServerTest, ASecondPathToTheBaseDirectoryIsInPlace) {
  const fs::path mount = dir_.path() / "mnt";
  fs::create_directory(mount);
  // The program runs in a private mount namespace of its own, which holds the bind mount.
  auto in_namespace = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c",
                                      "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", base_.string(),
                                      mount.string()};
    words.insert(words.end(), args.begin(), args.end());
    RunRequest run_request = request(words, kShortWaits);
    run_request.program = "/usr/bin/unshare";
    return run_request;
  };
  RunRequest probe = in_namespace({"/bin/true"});
  RunResult probed = run(probe);
  if (probed.status != 0) GTEST_SKIP() << "no bind mount in a private mount namespace here: " << probed.err;

  struct Row {
    const char* label;
    fs::path target;
    std::string settings;
  };
  const Row rows[] = {
      {"the domain directory through the mount, without the setting", mount / "Domains" / "d1", inboxes_},
      {"the mount itself, with the setting", mount, settings_},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    const pid_t server = start_fake_server();
    put_back_snapshot();
    RunResult result = run(in_namespace(
        [&] {
          std::vector<std::string> args = {mail_program()};
          for (const std::string& word :
               restore_args(row.target.string(), {"-e", row.settings + ",without_deployment_restore:no"})) {
            args.push_back(word);
          }
          return args;
        }()));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"})) << result.err;
    EXPECT_FALSE(alive(server)) << "stopped for the restore";
    ::kill(server, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

// A base directory line that the program can't use tells nothing about where the restore
// lands: with the server running the restore is refused before anything is stopped,
// restored or appended; with the server stopped there is nothing to stop and it goes on
// (without the deployment, whose client check wants a base directory line).
TEST_F(MailLiveServerTest, AnUnusableBaseDirectoryRefusesARunningServersRestoreOnly) {
  const std::string base = base_.string();
  struct Row {
    const char* label;
    std::string script_head;  // empty: no script at all
    std::string shown;        // what the message names
  };
  const Row rows[] = {
      {"quoted, with a comment", "BASEFOLDER=\"" + base + "\"   # mail data\n",
       "the base directory '" + base + "\"   # mail data'"},
      {"parameter expansion", "BASEFOLDER=${BASEFOLDER:-" + base + "}\n",
       "the base directory '${BASEFOLDER:-" + base + "}'"},
      {"empty", "BASEFOLDER=\n", "the base directory '.'"},
      {"indented", "  BASEFOLDER=" + base + "\n", "names no base directory"},
      {"exported", "export BASEFOLDER=" + base + "\n", "names no base directory"},
      {"no script", "", "could not be read"},
  };
  const fs::path list = dir_.path() / "granular.list";
  const std::string chosen = "u.macnt/" + messages_[2].stub + "\n";
  const fs::path data2 = account_ / "INBOX.mslc" / "data2";
  const std::string data2_bytes = read_file(data2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.script_head.empty()) {
      fs::remove(script_path_);
    } else {
      write_script(row.script_head);
    }
    for (bool running : {true, false}) {
      SCOPED_TRACE(running ? "server running" : "server stopped");
      fs::remove(dir_.path() / "events");
      fs::remove(data2);
      write_file(list, chosen);
      const pid_t server = running ? start_fake_server() : -1;
      const std::string calls_before = archiver_calls();
      RunResult result = restore(account_.parent_path(),
                                 {"-f", list.string(), "-e", inboxes_}, kShortWaits);
      const std::string problem = "Unable to tell whether the restore writes into the live CommuniGate store: ";
      if (running) {
        EXPECT_EQ(result.status, 1) << result.err;
        const std::size_t at = result.err.find("ERROR: " + problem);
        ASSERT_NE(at, std::string::npos) << result.err;
        const std::string line = result.err.substr(at, result.err.find('\n', at) - at);
        EXPECT_NE(line.find("the management script '" + script_path_.string() + "'"), std::string::npos) << line;
        EXPECT_NE(line.find(row.shown), std::string::npos) << line;
        EXPECT_TRUE(events().empty()) << "the server was not touched";
        EXPECT_EQ(archiver_calls(), calls_before) << "the archiver never ran";
        EXPECT_EQ(read_file(list), chosen) << "the list is as the operator wrote it";
        EXPECT_FALSE(fs::exists(data2));
        ::kill(server, SIGKILL);
        EXPECT_TRUE(wait_until([&] { return !alive(server); }, 10s));
      } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("WARNING: " + problem), std::string::npos) << result.err;
        EXPECT_NE(archiver_calls(), calls_before) << "the restore went on";
        EXPECT_TRUE(fs::exists(account_ / messages_[2].stub)) << "the chosen stub was restored";
        EXPECT_FALSE(fs::exists(data2)) << "the data file restored only for filling is gone again";
        EXPECT_TRUE(events().empty()) << "nothing to stop, nothing to start";
      }
    }
    fs::remove(account_ / messages_[2].stub);
  }
  write_file(data2, data2_bytes);
}

// A restore that the in-place test cannot judge goes on only because the server is stopped,
// and may write the live account all the same: it holds the locks of the accounts its
// settings name, so a sliced backup of the account waits for it instead of taking the
// restore's stubs for its own.
TEST_F(MailLiveServerTest, TheRestoreThatGoesOnBecauseTheServerIsStoppedHoldsItsAccounts) {
  // The backup's account paths follow the first line; the in-place test can't tell which
  // line the shell ends with.
  write_script("BASEFOLDER=" + base_.string() + "\nBASEFOLDER=" + (dir_.path() / "elsewhere").string() + "\n");
  const fs::path gate = dir_.path() / "gate";
  const std::string calls_before = archiver_calls();
  auto restore = start_restore(account_.parent_path(), {"-e", inboxes_},
                               with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return archiver_calls() != calls_before; }, 30s)) << restore->err_so_far();
  ASSERT_NE(restore->err_so_far().find("the server does not run, so the restore goes on as one into a separate "
                                       "directory"),
            std::string::npos)
      << restore->err_so_far();
  RunningProgram backup(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch2")));
  EXPECT_TRUE(wait_until(
      [&] {
        return backup.err_so_far().find("INFO: Another backup or restore of the mailbox '" + account_.string() +
                                        "' is running: waiting for it to finish") != std::string::npos;
      },
      20s))
      << backup.err_so_far();
  write_file(gate, "");
  RunResult restored = restore->wait();
  RunResult backed_up = backup.wait();
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(backed_up.status, 0) << backed_up.err;
  EXPECT_EQ(stub_members(archive_path("arch2")), messages_.size()) << "the backup archived every stub";
  EXPECT_FALSE(holds_stub(account_)) << "no stub left in the live account";
  EXPECT_TRUE(events().empty()) << "the server was never touched";
}

// A whole restore into the live account and a sliced backup of it take turns, whichever
// comes first; the one that waits says so. Without that, a restore inside the backup's
// archiving removes the backup's stubs, and a backup inside a restore reads a half restored
// account.
TEST_F(MailLiveServerTest, ARestoreAndASlicedBackupOfOneAccountTakeTurns) {
  const std::string waits = "INFO: Another backup or restore of the mailbox '" + account_.string() +
                            "' is running: waiting for it to finish";
  const fs::path gate = dir_.path() / "gate";
  const std::vector<std::string> restore_extra = {"-e", settings_ + ",without_deployment_restore:no"};
  for (bool backup_first : {true, false}) {
    SCOPED_TRACE(backup_first ? "the backup first" : "the restore first");
    fs::remove(gate);
    fs::remove(dir_.path() / "events");
    fs::remove(archive_path("arch2"));
    start_fake_server();
    const std::map<std::string, std::string> gated = {{"KSFD_STANDIN_GATE", gate.string()}};
    std::unique_ptr<RunningProgram> backup;
    std::unique_ptr<RunningProgram> restore;
    if (backup_first) {
      backup = std::make_unique<RunningProgram>(
          request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch2"), gated));
      ASSERT_TRUE(wait_until([&] { return backup->err_so_far().find("Stub files written") != std::string::npos; }, 30s))
          << backup->err_so_far();
      restore = start_restore(account_.parent_path(), restore_extra, kShortWaits);
      ASSERT_TRUE(wait_until([&] { return restore->err_so_far().find(waits) != std::string::npos; }, 30s))
          << restore->err_so_far();
      EXPECT_TRUE(events().empty()) << "the waiting restore has not stopped the server yet";
    } else {
      restore = start_restore(account_.parent_path(), restore_extra, with(kShortWaits, gated));
      ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 30s)) << restore->err_so_far();
      backup = std::make_unique<RunningProgram>(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch2")));
      ASSERT_TRUE(wait_until([&] { return backup->err_so_far().find(waits) != std::string::npos; }, 30s))
          << backup->err_so_far();
    }
    write_file(gate, "");
    RunResult backed_up = backup->wait();
    RunResult restored = restore->wait();
    EXPECT_EQ(backed_up.status, 0) << backed_up.err;
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(stub_members(archive_path("arch2")), messages_.size()) << "the backup archived every stub";
    EXPECT_FALSE(holds_stub(account_)) << "no stub left in the live account";
    EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"}));
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

// A restore terminated while it waits for the account has restored nothing, so its release
// has nothing to remove: the stubs in the live account are the waiting backup's.
TEST_F(MailLiveServerTest, ARestoreTerminatedWhileItWaitsForTheAccountLeavesTheBackupsStubsAndTheList) {
  const fs::path gate = dir_.path() / "gate";
  start_fake_server();
  RunningProgram backup(
      request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch2"), {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return backup.err_so_far().find("Stub files written") != std::string::npos; }, 30s))
      << backup.err_so_far();
  // A granular restore whose stub needs a data file that is not there: the list would get it
  // appended, but only by a restore that gets past its wait and the stop.
  const fs::path list = dir_.path() / "granular.list";
  const std::string list_text = "u.macnt/INBOX.mslc/0000000047|20221019100500|data9.kscp\n";
  write_file(list, list_text);
  auto restore = start_restore(account_.parent_path(),
                               {"-f", list.string(), "-e", settings_ + ",without_deployment_restore:no"}, kShortWaits);
  ASSERT_TRUE(wait_until([&] { return restore->err_so_far().find("INFO: Another backup or restore") != std::string::npos; },
                         30s))
      << restore->err_so_far();
  restore->send_signal(SIGTERM);
  RunResult restored = restore->wait(30s);
  EXPECT_EQ(restored.status, 17) << restored.err;
  EXPECT_EQ(read_file(list), list_text) << "the list is extended only once the restore goes on";
  write_file(gate, "");
  RunResult backed_up = backup.wait();
  EXPECT_EQ(backed_up.status, 0) << backed_up.err;
  EXPECT_EQ(stub_members(archive_path("arch2")), messages_.size()) << "the backup archived every stub";
  EXPECT_TRUE(events().empty()) << "the server was never touched";
}

// A start that never ends, a start command that fails, or a server that ends right after its
// start, is an outage: the run fails with the reason. A termination during a hanging start
// ends the run in the termination's time, saying that the server may be starting or stopped
// (the script may have launched it already) and how to tell.
TEST_F(MailLiveServerTest, AStartThatHangsOrAServerThatEndsAtOnceIsAFailedStart) {
  const std::vector<std::string> extra = {"-e", settings_ + ",without_deployment_restore:no"};
  struct Row {
    const char* label;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const Row rows[] = {
      {"a hanging start, bounded",
       {{"CG_STANDIN_START", "hang"}, {"KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "1000"}},
       "ERROR: CommuniGate server did not start after the recovery: the start command did not end within 1 "
       "seconds and was killed; '" + start_command() + "' brings it back\n"},
      {"a server that ends at once",
       {{"CG_STANDIN_START", "die"}, {"KS_TEST_SEAM_CG_START_SETTLE_MS", "3000"}},
       "ERROR: CommuniGate server did not start after the recovery: the server ended within 3 seconds of its "
       "start; '" + start_command() + "' brings it back\n"},
      {"a start command that fails", {{"CG_STANDIN_START", "fail"}},
       "ERROR: CommuniGate server did not start after the recovery: the start command ended with status 1; '" +
           start_command() + "' brings it back\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    start_fake_server();
    auto program = start_restore(account_.parent_path(), extra, with(kShortWaits, row.env));
    RunResult result = program->wait(60s);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(occurrences(result.err, row.error), 1u) << result.err;
    EXPECT_EQ(result.err.find("left stopped"), std::string::npos) << "said once\n" << result.err;
  }

  fs::remove(dir_.path() / "events");
  start_fake_server();
  auto program = start_restore(account_.parent_path(), extra, with(kShortWaits, {{"CG_STANDIN_START", "hang"}}));
  ASSERT_TRUE(wait_until([&] { return events().size() == 2; }, 30s)) << program->err_so_far();
  program->send_signal(SIGTERM);
  RunResult result = program->wait(30s);
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was being started after the recovery when the run "
                                    "ended: it may be starting or be stopped: the run ends the start command, but "
                                    "not what the command has left running to bring it up; 'pidof CGServer' tells "
                                    "which once 65 seconds have passed since the start began (the start command's "
                                    "limit and the watch after it); the account was restored; if it does not run "
                                    "then, '" + start_command() + "' brings it back\n"),
            1u)
      << result.err;
  EXPECT_EQ(result.err.find("left stopped"), std::string::npos) << result.err;
  // The start stays named for the next restore into the live store, which watches for a
  // server it may still bring up; none follows here.
  std::size_t starts_named = 0;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(install_root()) / "var/run/ks_module_communigate_pro_mail")) {
    if (!entry.path().filename().string().starts_with("start.")) continue;
    ++starts_named;
    fs::remove(entry.path());
  }
  EXPECT_EQ(starts_named, 1u);
}

// A restore that is not the last of its chain leaves the server stopped for the last one,
// but only once its archiver has done its part; a failed archiver is an error.
TEST_F(MailLiveServerTest, AChainStepWhoseArchiverFailsReportsTheStoppedServerAsAnError) {
  start_fake_server();
  RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",last:f"},
                             with(kShortWaits, {{"KSFD_STANDIN_FAIL", "unpack=12"}}));
  EXPECT_EQ(result.status, 12) << result.err;
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"});
  EXPECT_EQ(occurrences(result.err, left_stopped("the restore did not finish, the account may be half restored")), 1u)
      << result.err;
  EXPECT_EQ(result.err.find("stays stopped"), std::string::npos) << result.err;
}

// A termination served once the stubs are filled must not leave the run waiting for a start
// that hangs: it ends in the termination's time and reports the server left stopped.
TEST_F(MailLiveServerTest, TerminationDuringALongFillEndsInTimeDespiteAHangingStart) {
  constexpr int kMessages = 40000;
  const fs::path big = add_account("d1", "big");
  start_server();
  fs::create_directories(big / "INBOX.mslc");
  std::string data;
  std::string list;
  for (int i = 1; i <= kMessages; ++i) {
    const std::string id = fmt::format("{:010}", i);
    data += "\x01\x01\x01 " + std::to_string(i) + " " + id + " 20221019100500 R\nSubject: " + id + "\n\nbody\n";
    list += "big.macnt/INBOX.mslc/" + id + "|20221019100500|data1.kscp\n";
  }
  write_file(big / "INBOX.mslc" / "data1", data);
  RunResult backup = run_mail(backup_args("d1/big.macnt", {"-e", "file_slicing:t"}, "big"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                               ",user_inboxes:" + module_setting(backup, "user_inboxes");
  const fs::path list_path = dir_.path() / "big.list";
  write_file(list_path, list);
  start_fake_server();
  const fs::path first_stub = big / "INBOX.mslc" / ("0000000001|20221019100500|data1.kscp");
  RunningProgram program(request(restore_args(big.parent_path().string(),
                                              {"-f", list_path.string(), "-e", settings + ",without_deployment_restore:no"},
                                              "big"),
                                 with(kShortWaits, {{"CG_STANDIN_START", "hang"}})));
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code missing;
        return fs::file_size(first_stub, missing) > 0 && !missing;
      },
      120s))
      << program.err_so_far();
  program.send_signal(SIGTERM);
  // The bound is generous: a run that waits for the hanging start outlives it.
  RunResult result = program.wait(60s);
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was stopped for the recovery and is left stopped"), 1u)
      << result.err;
}

// Two restores into the live store at once, of accounts in two domains, take turns: the
// second waits while the first runs, then stops the server the first started, restores and
// starts it again. Neither leaves the start to the other.
TEST_F(MailLiveServerTest, InPlaceRestoresTakeTurns) {
  const fs::path other = add_account("d2", "w");
  write_sample_account(other);
  start_server();
  RunResult backup = run_mail(backup_args("d2/w.macnt", {"-e", "file_slicing:t"}, "arch_w"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string other_settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                                     ",user_inboxes:" + module_setting(backup, "user_inboxes");
  const fs::path gate = dir_.path() / "gate";
  start_fake_server();
  fs::remove(dir_.path() / "ksfd.log");
  auto first = start_restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                             with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}}));
  // The first's archiver has been called, and waits at the gate.
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir_.path() / "ksfd.log"); }, 30s)) << first->err_so_far();

  RunningProgram second(request(
      restore_args(other.parent_path().string(), {"-e", other_settings + ",without_deployment_restore:no"}, "arch_w"),
      kShortWaits));
  ASSERT_TRUE(wait_until(
      [&] {
        return second.err_so_far().find("INFO: Another restore into the live CommuniGate store is running: waiting "
                                        "for it to end\n") != std::string::npos;
      },
      30s))
      << second.err_so_far();
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"}) << "not started under the first's archiver";

  write_file(gate, "");
  RunResult first_result = first->wait();
  EXPECT_EQ(first_result.status, 0) << first_result.err;
  RunResult second_result = second.wait();
  EXPECT_EQ(second_result.status, 0) << second_result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped", "stop absent running",
                                                "start absent stopped"}))
      << first_result.err << second_result.err;
  EXPECT_TRUE(server_runs());
}

// A run that has issued the stop and is terminated before the server has gone says that the
// server may be on its way down, and that nothing was restored.
TEST_F(MailLiveServerTest, ATerminationDuringASlowStopSaysTheServerMayBeStopping) {
  for (const int signum : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signum);
    const pid_t server = start_fake_server();
    fs::remove(dir_.path() / "events");
    fs::remove(dir_.path() / "ksfd.log");
    // The stop command ends at once; the server takes its time to go (longer than the run).
    auto program = start_restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                                 with(kShortWaits, {{"CG_STANDIN_STOP", "ignore"},
                                                    {"KS_TEST_SEAM_CG_STOP_GRACE_MS", "60000"}}));
    ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 30s)) << program->err_so_far();
    program->send_signal(signum);
    RunResult result = program->wait();
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was being stopped for the recovery when the run "
                                      "ended: it may still be stopping or be stopped; nothing was restored; '"),
              1u)
        << result.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "ksfd.log")) << "the archiver ran";
    ::kill(server, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

// The runs meet in a directory of the program's own below the installation root, never in
// one where others can write (a file another user made first there could hold or refuse a
// restore), and nothing of a run is left there after a termination during the start but
// the start's name, which the next restore takes for a start to watch.
TEST_F(MailLiveServerTest, RestoresMeetOnlyInTheProgramsOwnDirectoryAndLeaveNothingThere) {
  auto ours = [](const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.find("communigate") != std::string::npos || name.find("live_store") != std::string::npos) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> shm_before = ours("/dev/shm");
  const std::vector<std::string> tmp_before = ours("/tmp");
  start_fake_server();
  fs::remove(dir_.path() / "events");
  auto program = start_restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                               with(kShortWaits, {{"CG_STANDIN_START", "hang"}}));
  ASSERT_TRUE(wait_until([&] { return events().size() == 2; }, 60s)) << program->err_so_far();
  program->send_signal(SIGTERM);
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(ours("/dev/shm"), shm_before);
  EXPECT_EQ(ours("/tmp"), tmp_before);
  const fs::path run_directory = fs::path(install_root()) / "var/run/ks_module_communigate_pro_mail";
  struct stat st {};
  ASSERT_EQ(::lstat(run_directory.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(run_directory)) {
    left.push_back(entry.path().filename().string());
    if (left.back().starts_with("start.")) fs::remove(entry.path());
  }
  ASSERT_EQ(left.size(), 1u) << "a run left more than its start's name in the run directory";
  EXPECT_TRUE(left.front().starts_with("start.")) << left.front();
  for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
}

// Without pidof nobody can tell whether the server runs: the restore is refused before
// anything is stopped or restored, whichever test finds it in place.
TEST_F(MailLiveServerTest, APathWithoutPidofRefusesTheRestoreBeforeAnythingIsTouched) {
  // Nothing in the PATH: the system's pidof would find the stand-in servers of other tests.
  const fs::path empty = dir_.path() / "nothing";
  fs::create_directory(empty);
  struct Row {
    const char* label;
    std::string script_head;
    std::string settings;
  };
  const Row rows[] = {
      {"in place by the recorded account path", "BASEFOLDER=" + base_.string() + "\n", settings_},
      {"in place by the base directory", "BASEFOLDER=" + base_.string() + "\n", inboxes_},
      {"a base directory that tells nothing", "BASEFOLDER=\n", inboxes_},
  };
  const std::map<std::string, std::string> live_before = tree_contents(account_);
  const pid_t server = start_fake_server();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    write_script(row.script_head);
    const std::string calls_before = archiver_calls();
    RunResult result = restore(account_.parent_path(), {"-e", row.settings + ",without_deployment_restore:no"},
                               with(kShortWaits, {{"PATH", empty.string()}}));
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(occurrences(result.err, "ERROR: Unable to tell whether CommuniGate server runs: 'pidof CGServer' could "
                                      "not be run: pidof was not found (status 127); nothing was stopped or "
                                      "restored\n"),
              1u)
        << result.err;
    EXPECT_EQ(result.err.find("after the recovery"), std::string::npos) << "nothing said of a start\n" << result.err;
    EXPECT_TRUE(events().empty()) << "the server was not touched";
    EXPECT_EQ(archiver_calls(), calls_before) << "the archiver never ran";
    EXPECT_EQ(tree_contents(account_), live_before);
    EXPECT_TRUE(alive(server));
  }
}

// A server that comes back while the archiver restores (a supervisor's restart) fails the
// run: the account may have been written under it. The run does not start it a second time.
TEST_F(MailLiveServerTest, AServerRestartedAtTheArchiversStartFailsTheRun) {
  const fs::path gate = dir_.path() / "gate";
  start_fake_server();
  const std::string calls_before = archiver_calls();
  auto program = start_restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                               with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return archiver_calls() != calls_before; }, 30s)) << program->err_so_far();
  start_fake_server();
  write_file(gate, "");
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server runs again though the recovery kept it stopped: it was "
                                    "started while the archiver restored, so the account may have been written "
                                    "under the running server\n"),
            1u)
      << result.err;
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"}) << "never started by the run";
  EXPECT_TRUE(server_runs());
}

// The last step of a chain finds the server stopped by the first; when it fails, it says
// that the server is left stopped.
TEST_F(MailLiveServerTest, AChainsLastStepThatFailsReportsTheServerLeftStopped) {
  const fs::path gate = dir_.path() / "gate";
  struct Row {
    const char* label;
    std::map<std::string, std::string> env;
    bool terminate;
    int status;
  };
  const Row rows[] = {
      {"its archiver fails", {{"KSFD_STANDIN_FAIL", "unpack=12"}}, false, 12},
      {"terminated at its archiver", {{"KSFD_STANDIN_GATE", gate.string()}}, true, 17},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "events");
    start_fake_server();
    RunResult step = restore(account_.parent_path(), {"-e", settings_ + ",last:f"}, kShortWaits);
    ASSERT_EQ(step.status, 0) << step.err;
    const std::string calls_before = archiver_calls();
    auto last = start_restore(account_.parent_path(), {"-e", settings_ + ",last:t,without_deployment_restore:no"},
                              with(kShortWaits, row.env));
    if (row.terminate) {
      ASSERT_TRUE(wait_until([&] { return archiver_calls() != calls_before; }, 30s)) << last->err_so_far();
      last->send_signal(SIGTERM);
    }
    RunResult result = last->wait();
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"}) << "stopped by the first step only";
    EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was found stopped and is left stopped: the restore "
                                      "did not finish, the account may be half restored; '" +
                                          start_command() + "' brings it back\n"),
              1u)
        << result.err;
  }
}

// An orderly shutdown may take longer than any limit on a command: the stop is waited for
// to its end, and the server is not killed in the middle of it.
TEST_F(MailLiveServerTest, AStopThatOutlastsTheCommandLimitIsWaitedFor) {
  start_fake_server();
  RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                             with(kShortWaits, {{"CG_STANDIN_STOP", "slow:2"}, {"KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", "500"}}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "stop finished", "start absent stopped"}));
  EXPECT_EQ(result.err.find("killed"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace ks::e2e
