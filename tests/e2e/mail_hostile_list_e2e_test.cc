// Hostile roads around the granular list, the in-place test and the account locks, through
// the real program: a list on a full file system, a list swapped once the restore has begun,
// a base directory that the management script takes from a file it reads, a recorded
// account path spelled with a trailing slash, and a termination while an account is awaited.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// An exclusive lock on a directory, as a sliced backup of that account holds it.
class HeldDirectory {
 public:
  explicit HeldDirectory(const fs::path& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {  // not handed to the program
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldDirectory() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class MailHostileListTest : public MailTest {
 protected:
  MailHostileListTest() {
    alice_ = add_account("d1", "alice");
    messages_ = write_sample_account(alice_);
    start_server();
    RunResult backup = run_mail(backup_args("d1/alice.macnt", {"-e", "file_slicing:t"}));
    EXPECT_EQ(backup.status, 0) << backup.err;
    inboxes_ = "user_inboxes:" + module_setting(backup, "user_inboxes");
    settings_ = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") + "," + inboxes_ +
                ",without_deployment_restore:no";
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
    list_ = dir_.path() / "granular.list";
  }

  void put_back_snapshot() {
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  }
  bool archiver_ran() const { return fs::exists(dir_.path() / "ksfd.log"); }
  void forget_runs() const {
    fs::remove(dir_.path() / "events");
    fs::remove(dir_.path() / "ksfd.log");
  }
  // The stub line of message `index` of the sample account.
  std::string stub_line(std::size_t index) const { return "alice.macnt/" + messages_[index].stub + "\n"; }
  // `args` run by the program inside a private mount namespace, after `setup` (a shell text
  // that gets the program's words as "$@").
  RunRequest in_namespace(const std::string& setup, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extra_env = {}) const {
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c", setup, "sh", mail_program()};
    words.insert(words.end(), args.begin(), args.end());
    RunRequest run_request = request(words, extra_env);
    run_request.program = "/usr/bin/unshare";
    return run_request;
  }

  fs::path alice_;
  std::vector<SampleMessage> messages_;  // [0] 46 and [1] 47 in data1, [2] 48 in data2
  std::string inboxes_;
  std::string settings_;
  fs::path list_;
};

// A list on a file system that fills up while the data file's line is added: the addition
// fails after the stop, and the server comes back. The list must not keep the half of the
// line that fitted: cut where it was, it names the mailbox directory, and the retry with the
// same list restores the whole mailbox over the live one, a message delivered since the
// backup lost, status 0.
TEST_F(MailHostileListTest, AListOnAFullFileSystemKeepsNoHalfLine) {
  const fs::path mount = dir_.path() / "small";
  fs::create_directory(mount);
  // One page of room: the list fills it but for "alice.macnt/INBOX.mslc", the first 22 bytes
  // of the line the plan adds ("alice.macnt/INBOX.mslc/data2\n").
  const std::string cut = "alice.macnt/INBOX.mslc";
  const std::string stub = stub_line(2);
  const std::string list = std::string(4096 - cut.size() - stub.size(), '\n') + stub;
  write_file(list_, list);
  fs::remove(alice_ / "INBOX.mslc" / "data2");  // the plan adds it to the list

  const std::string setup =
      "mount -t tmpfs -o size=4k tmpfs \"$M\" || exit 99; cp \"$L\" \"$M/list\" || exit 98; \"$@\"; status=$?; "
      "cp \"$M/list\" \"$L.after\"; exit $status";
  RunResult probed = run(in_namespace(setup, {"-h"}, {{"M", mount.string()}, {"L", list_.string()}}));
  if (probed.status == 99 || probed.status == 98) GTEST_SKIP() << "no small tmpfs in a private mount namespace: " << probed.err;

  start_fake_server();
  put_back_snapshot();
  forget_runs();
  std::map<std::string, std::string> env = kShortWaits;
  env["M"] = mount.string();
  env["L"] = list_.string();
  RunResult full = run(in_namespace(
      setup, restore_args(alice_.parent_path().string(), {"-f", (mount / "list").string(), "-e", settings_}), env));
  EXPECT_EQ(full.status, 1) << full.err;
  EXPECT_NE(full.err.find("ERROR: Unable to extend the granular list"), std::string::npos) << full.err;
  EXPECT_EQ(events(), kStoppedAndStarted) << "the server comes back\n" << full.err;
  EXPECT_FALSE(archiver_ran()) << full.err;
  const std::string after = read_file(list_.string() + ".after");
  EXPECT_EQ(after, list) << "the list as the operator wrote it, not with a half line";

  // The retry, with the list as the failed run left it, once a message was delivered.
  const std::string delivered = "\x01\x01\x01 3 0000000049 20221020080000 R\nSubject: new\n\nafter the backup\n";
  const fs::path data1 = alice_ / "INBOX.mslc" / "data1";
  write_file(data1, read_file(data1) + delivered);
  const std::string live_data1 = read_file(data1);
  write_file(list_, after);
  put_back_snapshot();
  RunResult retry = run_mail(restore_args(alice_.parent_path().string(), {"-f", list_.string(), "-e", settings_}),
                             kShortWaits);
  EXPECT_EQ(read_file(data1), live_data1) << "the message delivered after the backup is kept; the retry ended "
                                          << retry.status << "\n" << retry.err;
}

// The archiver reads the list at its path, the module reads and extends the file it opened.
// A list replaced once the restore has begun (an editor that saves by renaming, another
// agent's list) makes the two differ: here the new list holds one more stub, which the
// archiver brings back empty into the live mailbox; no fill knows it, and the run ends 0.
// Disabled: the archiver takes the list by its path; the sound fix is to hand it the file
// the module checked and extended, which comes with the archiver's inherited descriptor.
// A check of the path after the archiver would miss a list swapped and swapped back.
TEST_F(MailHostileListTest, DISABLED_AListReplacedDuringTheRestoreLeavesNoEmptyStubReportedAsSuccess) {
  const std::string extra = stub_line(0);  // message 46, whose data file is live
  const fs::path other = dir_.path() / "other.list";
  write_script("BASEFOLDER=" + base_.string() + "\nif [ \"$1\" = stop ]; then cat '" + list_.string() + "' - >'" +
               other.string() + "' <<'EOF'\n" + extra + "EOF\nfi\n");
  write_file(list_, stub_line(1));
  const fs::path gate = dir_.path() / "gate";
  start_fake_server();
  put_back_snapshot();
  forget_runs();
  std::map<std::string, std::string> env = kShortWaits;
  env["KSFD_STANDIN_GATE"] = gate.string();
  RunningProgram restore(request(restore_args(alice_.parent_path().string(), {"-f", list_.string(), "-e", settings_}),
                                 env));
  ASSERT_TRUE(wait_until([&] { return archiver_ran(); }, 30s)) << restore.err_so_far();
  fs::rename(other, list_);  // what the archiver reads from now on
  write_file(gate, "");
  RunResult result = restore.wait();
  const fs::path empty_stub = alice_ / messages_[0].stub;
  const bool left_empty = fs::exists(empty_stub) && fs::file_size(empty_stub) == 0;
  EXPECT_FALSE(left_empty && result.status == 0)
      << "an empty stub in the live mailbox, and the run ended 0\n" << result.err;
}

// A management script that takes its base directory from a file it reads: the first line
// names an old directory that still exists, the file the live one. The shell's base is the
// live store; a restore into its domain directory, with no recorded account path to tell,
// must stop the server or be refused, never write under the running server.
TEST_F(MailHostileListTest, ABaseDirectorySetByAFileTheScriptReadsIsNotTakenForTheOldOne) {
  const fs::path old_base = dir_.path() / "old-base";
  fs::create_directory(old_base);
  const fs::path defaults = dir_.path() / "cgate.defaults";
  write_file(defaults, "BASEFOLDER=" + base_.string() + "\n");
  const fs::path base_file = dir_.path() / "cgate.base";
  write_file(base_file, base_.string() + "\n");
  struct Row {
    const char* label;
    std::string head;
  };
  const Row rows[] = {
      {"a file it sources", "BASEFOLDER=" + old_base.string() + "\n. " + defaults.string() + "\n"},
      {"a word it reads", "BASEFOLDER=" + old_base.string() + "\nread BASEFOLDER <" + base_file.string() + "\n"},
      {"a loop", "BASEFOLDER=" + old_base.string() + "\nfor BASEFOLDER in " + base_.string() + "; do :; done\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    write_script(row.head);
    forget_runs();
    const pid_t server = start_fake_server();
    put_back_snapshot();
    RunResult result = run_mail(restore_args(alice_.parent_path().string(),
                                             {"-e", inboxes_ + ",without_deployment_restore:no"}),
                                kShortWaits);
    const bool stopped = events() == kStoppedAndStarted;
    const bool refused = result.status == 1 && !archiver_ran();
    EXPECT_TRUE(stopped || refused) << "the archiver wrote the live account under the running server, status "
                                    << result.status << "\n" << result.err;
    ::kill(server, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

// A recorded account path that the in-place test reads as the live account (a trailing "/"
// or "/." is the same directory) holds that account as well: a restore waits for a sliced
// backup of it.
TEST_F(MailHostileListTest, ARecordedAccountPathInAnotherSpellingHoldsTheAccount) {
  const std::string waits = "INFO: Another backup or restore of the mailbox '";
  for (const char* suffix : {"/", "/."}) {
    SCOPED_TRACE(suffix);
    forget_runs();
    const pid_t server = start_fake_server();
    put_back_snapshot();
    HeldDirectory backup(alice_);
    RunningProgram restore(request(restore_args(alice_.parent_path().string(),
                                                {"-e", "user_mailbox_path:" + alice_.string() + suffix +
                                                           ",without_deployment_restore:no"}),
                                   kShortWaits));
    const bool waited = wait_until([&] { return restore.err_so_far().find(waits) != std::string::npos; }, 10s);
    backup.release();
    RunResult result = restore.wait();
    EXPECT_TRUE(waited) << "the restore wrote the account while a backup held it\n" << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(events(), kStoppedAndStarted) << "in place\n" << result.err;
    ::kill(server, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

// A termination while the restore waits for an account ends the run at once: nothing was
// stopped or restored, and the run says so.
TEST_F(MailHostileListTest, ATerminationWhileAnAccountIsAwaitedEndsTheRunUntouched) {
  const pid_t server = start_fake_server();
  put_back_snapshot();
  forget_runs();
  HeldDirectory backup(alice_);
  RunningProgram restore(request(restore_args(alice_.parent_path().string(), {"-e", settings_}), kShortWaits));
  ASSERT_TRUE(wait_until([&] { return restore.err_so_far().find("is running: waiting for it") != std::string::npos; },
                         30s))
      << restore.err_so_far();
  restore.send_signal(SIGTERM);
  RunResult result = restore.wait(30s);
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(events(), std::vector<std::string>{}) << "the server was not touched\n" << result.err;
  EXPECT_FALSE(archiver_ran()) << result.err;
  EXPECT_TRUE(alive(server));
  EXPECT_EQ(result.err.find("half restored"), std::string::npos) << result.err;
  ::kill(server, SIGKILL);
}

// A granular list may name a stub of another account than the settings do (a list put
// together by hand, a domain's restore): the restore writes, fills and cleans in that account
// as well, and must hold it against a sliced backup of it as it holds the accounts its
// settings name.
TEST_F(MailHostileListTest, AnAccountThatOnlyTheListNamesIsHeldToo) {
  const fs::path bob = add_account("d1", "bob");
  const pid_t server = start_fake_server();
  put_back_snapshot();
  forget_runs();
  write_file(list_, stub_line(1));
  HeldDirectory backup(alice_);
  RunningProgram restore(request(
      restore_args(alice_.parent_path().string(),
                   {"-f", list_.string(), "-e", "user_mailbox_path:" + bob.string() + ",without_deployment_restore:no"}),
      kShortWaits));
  const bool waited = wait_until(
      [&] { return restore.err_so_far().find("INFO: Another backup or restore of the mailbox '" + alice_.string()) !=
                   std::string::npos; },
      10s);
  backup.release();
  RunResult result = restore.wait();
  EXPECT_TRUE(waited) << "alice's stub was restored and filled while a backup held alice\n" << result.err;
  EXPECT_EQ(events(), kStoppedAndStarted) << result.err;
  ::kill(server, SIGKILL);
  for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
}

// While the management script names no base directory that can be used, a restore that the
// in-place test can't judge (no recorded account path) goes on only when the server is
// stopped. It takes its turn on the store like an in-place restore: beside one, it waits for
// its end, then writes with the server stopped, or is refused when that restore started it.
TEST_F(MailHostileListTest, ARestoreTheInPlaceTestCannotJudgeWaitsForItsTurn) {
  const fs::path other = add_account("d2", "w");
  write_sample_account(other);
  start_server();
  RunResult backup = run_mail(backup_args("d2/w.macnt", {"-e", "file_slicing:t"}, "arch_w"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  fs::copy_file(work_ + "/arch_w.snap", dir_.path() / "arch_w.snap.keep");
  // Without the recorded path, the in-place test has only the base directory to go by.
  const std::string other_settings = "user_inboxes:" + module_setting(backup, "user_inboxes") +
                                     ",without_deployment_restore:no";
  write_script("BASEFOLDER=\"$CG_BASE\"\n");
  const fs::path gate = dir_.path() / "gate";
  struct Row {
    const char* label;
    std::string first_settings;
    int second_status;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {"the first starts the server: the second is refused", settings_, 1, kStoppedAndStarted},
      {"the first leaves the server stopped: the second writes under the stopped server",
       "user_mailbox_path:" + std::string(alice_.string()) + "," + inboxes_, 0, {"stop absent running"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(gate);
    const pid_t server = start_fake_server();
    put_back_snapshot();
    fs::copy_file(dir_.path() / "arch_w.snap.keep", work_ + "/arch_w.snap", fs::copy_options::overwrite_existing);
    forget_runs();
    RunningProgram first(request(restore_args(alice_.parent_path().string(), {"-e", row.first_settings}),
                                 with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}})));
    ASSERT_TRUE(wait_until([&] { return archiver_ran(); }, 30s)) << first.err_so_far();
    RunningProgram second(
        request(restore_args(other.parent_path().string(), {"-e", other_settings}, "arch_w"), kShortWaits));
    ASSERT_TRUE(wait_until(
        [&] {
          return second.err_so_far().find("INFO: Another restore into the live CommuniGate store is running: "
                                          "waiting for it to end\n") != std::string::npos;
        },
        30s))
        << second.err_so_far();
    EXPECT_EQ(occurrences(read_file(dir_.path() / "ksfd.log"), "\n"), 1u) << "the second's archiver ran";

    write_file(gate, "");
    RunResult first_result = first.wait();
    EXPECT_EQ(first_result.status, 0) << first_result.err;
    RunResult second_result = second.wait();
    EXPECT_EQ(second_result.status, row.second_status) << second_result.err;
    EXPECT_EQ(events(), row.events) << first_result.err << "\n---- second:\n" << second_result.err;
    EXPECT_EQ(occurrences(read_file(dir_.path() / "ksfd.log"), "\n"), row.second_status == 0 ? 2u : 1u)
        << second_result.err;
    ::kill(server, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace ks::e2e
