// Restores of a backed-up mail account through the real program: whole and granular, into a
// fresh directory and into the live account around a running server, and the failure roads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// Walks the whole tree under root and hands the test only each entry's own file name, not its
// path, stopping at the first match; an empty tree gives false. The iterator does not descend
// through directory links, and it throws if root is missing.
bool holds_entry(const fs::path& root, const std::function<bool(const std::string&)>& test) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (test(entry.path().filename().string())) return true;
  }
  return false;
}

// True on the first regular file whose name ends in .kscp and whose size is zero. The name is
// checked before the type and the size, so directories never reach file_size. Since the iterator
// does not follow directory links, empty files behind a link under root are not counted.
bool holds_empty_stub(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().ends_with(".kscp") && entry.is_regular_file() && fs::file_size(entry) == 0) {
      return true;
    }
  }
  return false;
}

// The mail server's grace times shortened through the test seams, so no test waits for the
// product's half minute.
const std::map<std::string, std::string> kShortGraces = {{"KS_TEST_SEAM_CG_STOP_GRACE_MS", "300"},
                                                         {"KS_TEST_SEAM_CG_KILL_GRACE_MS", "5000"},
                                                         {"KS_TEST_SEAM_CG_START_WATCH_MS", "5000"}};

// Each test starts with account d1/u backed up by the real program with file slicing, its live
// tree recorded, and a spare copy of the snapshot tar for repeated restores.
class MailRestoreTest : public MailTest {
 protected:
  MailRestoreTest() {
    account_ = add_account("d1", "u");
    messages_ = write_sample_account(account_);
    // A stub that holds a message from an earlier granular restore: archived as it is.
    write_file(account_ / "INBOX.mslc" / "0000000001|1|data1.kscp", "restored earlier\n");
    start_server();
    // Taken after the server start and before the backup, so the archive and this map describe the
    // same tree; full and in-place restores are compared against it.
    live_before_ = tree_contents(account_);
    RunResult backup = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
    EXPECT_EQ(backup.status, 0) << backup.err;
    // The values come from what the backup reported for the module. inboxes_ alone lacks
    // user_mailbox_path, which is how one test forces the fallback to the server's base directory.
    inboxes_ = "user_inboxes:" + module_setting(backup, "user_inboxes");
    settings_ = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") + "," + inboxes_;
    // Kept once here, because each restore consumes work_/arch.snap; restore() and start_restore()
    // copy it back before every run.
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
    // A fresh, empty directory outside the live base, so restores into it touch no server.
    target_ = dir_.path() / "restored";
    fs::create_directory(target_);
  }

  // The snapshot tar is consumed by each restore: put it back first.
  RunResult restore(const fs::path& target, const std::vector<std::string>& extra,
                    const std::map<std::string, std::string>& env = {}) {
    // overwrite_existing is needed because a refused restore leaves the tar in place, as the
    // granular-list test expects.
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    return run_mail(restore_args(target.string(), extra), env);
  }

  // The same restore started in the background.
  std::unique_ptr<RunningProgram> start_restore(const fs::path& target, const std::vector<std::string>& extra,
                                                const std::map<std::string, std::string>& env = {}) {
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    // Returns at once; the caller must wait() on the program or signal it.
    return std::make_unique<RunningProgram>(request(restore_args(target.string(), extra), env));
  }

  // Live mail server processes that the management script started (they carry this test's
  // pid file in their environment).
  std::vector<pid_t> started_servers() const {
    std::vector<pid_t> servers;
    // Only processes carrying this fixture's pid file in their environment count, so servers from
    // other tests are never seen.
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) {
      // The /proc comm file ends in a line feed, hence the newline in the compared name.
      if (read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "CGServer\n") servers.push_back(pid);
    }
    return servers;
  }

  // The exact command the program names in its warnings and errors about a stopped server.
  std::string start_command() const { return script_path_.string() + " start"; }

  fs::path account_;
  fs::path target_;
  std::vector<SampleMessage> messages_;
  // Relative path to contents of every file in the account before any restore.
  std::map<std::string, std::string> live_before_;
  std::string inboxes_;
  std::string settings_;
};

// A restore into target_, not the live base, so the server is neither stopped nor started; the
// whole account must come back byte for byte.
TEST_F(MailRestoreTest, FullRestoreCopiesTheAccountAndDropsOnlyTheEmptyStubs) {
  RunResult result = restore(target_, {"-e", settings_});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(tree_contents(target_ / "u.macnt"), live_before_) << "byte-exact, the filled stub kept";
  EXPECT_TRUE(events().empty()) << "no server runs: nothing stopped or started";
}

// Every sample stub is chosen, plus data2 with no trailing line feed, to check how the program
// appends to a list whose last line is unterminated.
TEST_F(MailRestoreTest, GranularRestoreFillsEveryChosenStubFromItsDataFile) {
  const fs::path list = dir_.path() / "granular.list";
  std::string chosen;
  for (const SampleMessage& message : messages_) chosen += "u.macnt/" + message.stub + "\n";
  chosen += "u.macnt/INBOX.mslc/data2";  // chosen by the user too; no final line feed
  write_file(list, chosen);

  // without_deployment_restore:no turns the deployment on, and that is what fills the chosen
  // stubs.
  RunResult result = restore(target_, {"-f", list.string(), "-e", settings_ + ",without_deployment_restore:no"});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const SampleMessage& message : messages_) {
    EXPECT_EQ(read_file(target_ / "u.macnt" / message.stub), message.text) << message.stub;
  }
  // data1, the mbox and the mb4 file were fetched only to fill stubs and are removed afterwards;
  // data2 stays because the user listed it.
  EXPECT_FALSE(fs::exists(target_ / "u.macnt" / "INBOX.mslc" / "data1")) << "restored only for filling";
  EXPECT_FALSE(fs::exists(target_ / "u.macnt" / "INBOX.mbox"));
  EXPECT_FALSE(fs::exists(target_ / "u.macnt" / "INBOX.mb4" / "data1.mb4"));
  EXPECT_EQ(read_file(target_ / "u.macnt" / "INBOX.mslc" / "data2"), read_file(account_ / "INBOX.mslc" / "data2"))
      << "the user's own choice stays";
  // The program rewrites the list: it adds a line feed after the unterminated data2 line, then one
  // line for each data file it restored only for filling.
  EXPECT_EQ(read_file(list), chosen + "\nu.macnt/INBOX.mslc/data1\nu.macnt/INBOX.mbox\nu.macnt/INBOX.mb4/data1.mb4\n");
  // A name starting with a dot marks a temporary file the program left behind.
  EXPECT_FALSE(holds_entry(target_, [](const std::string& name) { return name.starts_with("."); }))
      << "no temporary file left";
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
  EXPECT_TRUE(events().empty()) << "a stopped server is no business of a restore elsewhere: not started";
}

// Without the deployment setting the chosen stub comes back empty and its data file is not
// restored at all.
TEST_F(MailRestoreTest, GranularRestoreWithoutDeploymentLeavesTheStubsEmptyAndSaysSo) {
  const fs::path list = dir_.path() / "granular.list";
  write_file(list, "u.macnt/" + messages_[0].stub + "\n");
  RunResult result = restore(target_, {"-f", list.string(), "-e", settings_});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(target_ / "u.macnt" / messages_[0].stub), "");
  EXPECT_FALSE(fs::exists(target_ / "u.macnt" / "INBOX.mslc" / "data1"));
  EXPECT_NE(result.err.find("WARNING: The restored email stubs were not filled: the deployment did not run"),
            std::string::npos) << result.err;
}

// The first listed stub's data file is missing from the archive. The second stub is still filled,
// so one failure does not stop the rest, yet the run ends with status 1.
TEST_F(MailRestoreTest, AMissingDataFileFailsTheDeploymentAfterTheOtherStubs) {
  const fs::path list = dir_.path() / "granular.list";
  write_file(list, "u.macnt/INBOX.mslc/5|6|data9.kscp\nu.macnt/" + messages_[1].stub + "\n");
  RunResult result = restore(target_, {"-f", list.string(), "-e", settings_ + ",without_deployment_restore:no"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(read_file(target_ / "u.macnt" / messages_[1].stub), messages_[1].text);
  // data1 was fetched to fill the second stub; it must be cleaned away even though the deployment
  // failed.
  EXPECT_FALSE(fs::exists(target_ / "u.macnt" / "INBOX.mslc" / "data1")) << "cleaned after the failure";
  EXPECT_NE(result.err.find("ERROR: Deployment ended with error code: 1"), std::string::npos) << result.err;
}

// A directory of the destination replaced by a link once the archiver is done (the stand-in
// does it, as anyone who can write there might): neither the filling nor the clean-up reaches
// what the link leads to, each says so once for everything behind the link, and the rest of
// the restore goes on. The stubs behind the link are chosen messages not restored: status 1.
TEST_F(MailRestoreTest, ALinkSwappedIntoTheDestinationAfterTheArchiverLeadsNowhere) {
  // Behind the link: a file named like a data file restored only for filling, and empty
  // files named like stubs, wherever the link would put them.
  const fs::path outside = dir_.path() / "outside";
  // The same files are written both at the top of outside and in outside/INBOX.mslc, so whichever
  // directory becomes the link, they sit exactly where the restore would reach through it.
  for (const fs::path& dir : {outside, outside / "INBOX.mslc"}) {
    fs::create_directories(dir);
    write_file(dir / "data1", "precious\n");
    write_file(dir / "0000000046|20221019100457|data1.kscp", "");
    write_file(dir / "17|Wed Oct 19 10:05:00 2022|INBOX.mbox.kscp", "");
  }
  // Compared after every case: nothing behind the link may be written, filled or removed.
  const auto outside_before = tree_contents(outside);
  const fs::path list = dir_.path() / "granular.list";
  std::string chosen;
  for (const SampleMessage& message : messages_) chosen += "u.macnt/" + message.stub + "\n";

  struct Case {
    const char* label;
    bool granular;
    std::string swapped;  // below the destination
  };
  // Four cases: granular or full restore, with the link replacing either the stub directory or the
  // whole account directory.
  const Case cases[] = {
      {"granular, stub directory", true, "u.macnt/INBOX.mslc"},
      {"granular, account directory", true, "u.macnt"},
      {"full, stub directory", false, "u.macnt/INBOX.mslc"},
      {"full, account directory", false, "u.macnt"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty target, and the list is rewritten because a granular run
    // appends to it.
    fs::remove_all(target_);
    fs::create_directory(target_);
    write_file(list, chosen);
    std::vector<std::string> extra = {"-e", settings_};
    if (c.granular) extra = {"-f", list.string(), "-e", settings_ + ",without_deployment_restore:no"};
    // These variables ask the archiver side to replace target_/swapped with a link to outside once
    // it has finished unpacking.
    RunResult result = restore(target_, extra,
                               {{"KSFD_STANDIN_SWAP_DIR", (target_ / c.swapped).string()},
                                {"KSFD_STANDIN_SWAP_TARGET", outside.string()}});
    // Granular runs end with status 1 because the stubs behind the link were chosen but not
    // filled; a full restore has nothing it must fill, so it ends with 0.
    EXPECT_EQ(result.status, c.granular ? 1 : 0) << c.label << "\n" << result.err;
    EXPECT_EQ(tree_contents(outside), outside_before) << c.label;
    EXPECT_NE(result.err.find("WARNING: Skipping "), std::string::npos) << c.label << "\n" << result.err;
    EXPECT_NE(result.err.find("'" + (target_ / c.swapped).string() + "' is a symbolic link"), std::string::npos)
        << c.label << "\n" << result.err;
    EXPECT_TRUE(fs::is_symlink(target_ / c.swapped)) << c.label;
    // holds_empty_stub does not follow the link, so this checks only the stubs on this side of it.
    if (!c.granular) {
      EXPECT_FALSE(holds_empty_stub(target_)) << c.label << ": the stubs this side of the link are removed";
      continue;
    }
    std::size_t filled = 0;
    for (const SampleMessage& message : messages_) {
      const std::string stub = "u.macnt/" + message.stub;
      // The trailing slash keeps a sibling whose name merely starts the same from counting as
      // behind the link. When swapped is u.macnt, every stub is skipped and filled stays 0.
      if (stub.starts_with(c.swapped + "/")) continue;
      EXPECT_EQ(read_file(target_ / stub), message.text) << c.label << ": filled this side of the link";
      ++filled;
    }
    // Example: with swapped u.macnt and N messages, behind is N and filled is 0, so the program
    // reports N of N not filled, 0 filled.
    const std::size_t behind = messages_.size() - filled;
    EXPECT_EQ(occurrences(result.err, "WARNING: Skipping " + std::to_string(behind) + " email stubs ("), 1u)
        << c.label << ": one line for the stubs behind the link\n" << result.err;
    // Stubs behind the link get one summary line, never one warning each.
    EXPECT_EQ(occurrences(result.err, "WARNING: Skipping the stub"), 0u) << c.label << "\n" << result.err;
    EXPECT_NE(result.err.find("ERROR: Filling in email stubs: " + std::to_string(behind) + " of " +
                              std::to_string(messages_.size()) + " not filled, " + std::to_string(filled) + " filled\n"),
              std::string::npos)
        << c.label << "\n" << result.err;
  }
}

// The target is the account's parent, so this restore writes into the live store. data2 is removed
// first so the observed path shows, at stop and at start, whether the archiver had already run.
TEST_F(MailRestoreTest, InPlaceRestoreStopsTheServerFirstAndStartsItAfter) {
  start_fake_server();
  const fs::path live = account_.parent_path();
  fs::remove(account_ / "INBOX.mslc" / "data2");
  RunResult result = restore(live, {"-e", settings_ + ",without_deployment_restore:no"},
                             {{"CG_STANDIN_OBSERVE", (account_ / "INBOX.mslc" / "data2").string()}});
  ASSERT_EQ(result.status, 0) << result.err;
  // The event strings carry the observed path's presence and the server's state: absent while
  // still running at stop, present and stopped at start.
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start present stopped"}))
      << "stop, then the archiver, then start";
  EXPECT_NE(result.err.find("INFO: Trying to stop CommuniGate server before the recovery"), std::string::npos);
  EXPECT_NE(result.err.find("INFO: Trying to start CommuniGate server after the recovery"), std::string::npos);
  // The live account is back as it was, and every stub was filled in place.
  EXPECT_EQ(tree_contents(account_), live_before_);
  EXPECT_FALSE(holds_empty_stub(account_));
}

// A descriptor that the agent left open without close-on-exec reaches the module, but none of
// the programs the module starts: the archiver, the management script (as it stops and as it
// starts the server), and so neither the mail server, which would hold it for its whole life.
// Nor does the archiver carry anything of the restore's own: it is named, not handed a lock.
TEST_F(MailRestoreTest, ADescriptorTheCallerLeftOpenReachesNoProgramTheModuleStarts) {
  start_fake_server();
  // Without O_CLOEXEC: the module inherits it.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD returns the lowest free descriptor of 60 or above, a number the program's own low
  // descriptors will not reuse. The original is closed so only this one stays open.
  const int held = ::fcntl(opened, F_DUPFD, 60);
  ::close(opened);
  ASSERT_GE(held, 60);
  // $$ is expanded by the shell running the script, so the path names the script's own descriptor
  // table.
  const std::string held_path = "/proc/$$/fd/" + std::to_string(held);
  const fs::path script_log = dir_.path() / "script.fds";
  const fs::path ksfd_log = dir_.path() / "ksfd.fds";
  // The management script is replaced: it still names the base directory and logs on each run
  // whether the held descriptor is open. It runs once to stop and once to start, hence two lines.
  write_script("BASEFOLDER=" + base_.string() + "\nif [ -e " + held_path + " ]; then echo open; else echo closed; fi >>" +
               script_log.string() + "\n");
  RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                             {{"KSFD_STANDIN_FD_LOG", ksfd_log.string()}});
  ::close(held);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> ksfd_descriptors = split_lines(read_file(ksfd_log));
  ASSERT_FALSE(ksfd_descriptors.empty());
  // Each archiver call logs its open descriptors; only standard input, output and error may be
  // there.
  for (const std::string& line : ksfd_descriptors) EXPECT_EQ(line, "0 1 2") << "the archiver's descriptors";
  EXPECT_EQ(split_lines(read_file(script_log)), (std::vector<std::string>{"closed", "closed"}))
      << "the management script's descriptor " << held << " as it stops and as it starts the server";
  const std::vector<pid_t> servers = started_servers();
  ASSERT_EQ(servers.size(), 1u);
  const fs::path server_fds = fs::path("/proc") / std::to_string(servers[0]) / "fd";
  EXPECT_FALSE(fs::exists(server_fds / std::to_string(held)));
  // The error_code overload tolerates a descriptor that closes between listing and reading.
  // canonical resolves base_ the way /proc shows link targets, so any descriptor of the server
  // open on the base directory would fail this check.
  for (const auto& entry : fs::directory_iterator(server_fds)) {
    std::error_code gone;
    EXPECT_NE(fs::read_symlink(entry.path(), gone), fs::canonical(base_)) << "the server holds the store";
  }
}

// A deployment whose client check fails (here: the management script names no base
// directory) comes after the archiver has written the live account: the release still runs,
// so no empty stub stays in the live mailbox and the server's state is reported.
TEST_F(MailRestoreTest, AFailedClientCheckBeforeTheDeploymentStillRunsTheRelease) {
  start_fake_server();
  // The script no longer sets the base directory, so the client check fails after the archiver has
  // already written the live account.
  write_script("# the base directory is set elsewhere\n");
  RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                             kShortGraces);
  // Status 2 and one stop event: the release ran and filled or removed the stubs, but the server
  // was not started, which the single warning reports.
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("ERROR: The module is unable to run on this client.\n"), std::string::npos) << result.err;
  EXPECT_FALSE(holds_empty_stub(account_)) << result.err;
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"});
  EXPECT_EQ(occurrences(result.err, "WARNING: CommuniGate server stays stopped after the recovery: a restore with "
                                    "the deployment, or '" + start_command() + "', brings it back\n"),
            1u)
      << result.err;
}

TEST_F(MailRestoreTest, InPlaceRestoreWithoutStartLeavesTheServerStoppedAndSaysSo) {
  struct Row {
    const char* label;
    std::string extra;
  };
  // Both rows stop the server and never start it: one has no deployment, and one is not the last
  // restore of its chain.
  const Row rows[] = {
      {"a whole restore without the deployment", ""},
      {"a restore that is not the last of its chain", ",last:f,without_deployment_restore:no"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The events file is removed and a new server started for each row, because the previous row
    // left its server stopped.
    fs::remove(dir_.path() / "events");
    start_fake_server();
    RunResult result = restore(account_.parent_path(), {"-e", settings_ + row.extra});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"});
    EXPECT_TRUE(started_servers().empty());
    EXPECT_EQ(occurrences(result.err, "WARNING: CommuniGate server stays stopped after the recovery: a restore with "
                                      "the deployment, or '" + start_command() + "', brings it back\n"),
              1u)
        << result.err;
    EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
  }
}

TEST_F(MailRestoreTest, AServerThatIgnoresTheStopIsKilledBeforeTheArchiverRunsAndTheKillIsLogged) {
  pid_t server = start_fake_server();
  // The server ignores the stop, and the observed path never exists. The 300 ms stop grace in
  // kShortGraces is what turns into 0.3 seconds in the expected warning.
  RunResult result = restore(account_.parent_path(), {"-e", settings_},
                             with(kShortGraces, {{"CG_STANDIN_STOP", "ignore"},
                                                 {"CG_STANDIN_OBSERVE", (account_ / "nothing").string()}}));
  ASSERT_EQ(result.status, 0) << result.err;
  // Waited for, because the kill may land after the run returns.
  EXPECT_TRUE(wait_until([&] { return !alive(server); }, 5s));
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"});
  EXPECT_NE(result.err.find("WARNING: CommuniGate server did not stop within 0.3 seconds of the stop command: "
                            "killed the processes " + std::to_string(server) + "\n"),
            std::string::npos)
      << result.err;
}

TEST_F(MailRestoreTest, TerminationAfterTheStopNeitherStartsTheServerNorLeavesHalfStubs) {
  const pid_t server = start_fake_server();
  const fs::path list = dir_.path() / "granular.list";
  write_file(list, "u.macnt/" + messages_[0].stub + "\n");
  // Copied by hand because this test builds its RunningProgram directly rather than through
  // start_restore.
  fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  // The backup of the fixture left its archiver calls: the log appears again only once this
  // restore's archiver runs, after the stop.
  fs::remove(dir_.path() / "ksfd.log");
  RunningProgram program(request(
      restore_args(account_.parent_path().string(), {"-f", list.string(), "-e", settings_ + ",without_deployment_restore:no"}),
      {{"KSFD_STANDIN_SLEEP", "30"}}));
  // The waits run in order: the stop was issued, this restore's archiver has started, and the
  // server is gone. That puts SIGTERM after the stop and during unpacking.
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 30s));
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir_.path() / "ksfd.log"); }, 30s));
  // After the stop, not while the stop command still runs.
  ASSERT_TRUE(wait_until([&] { return !alive(server); }, 30s));
  program.send_signal(SIGTERM);
  RunResult result = program.wait();
  // Status 17 is what a SIGTERM-ended restore returns in every termination test here; the server
  // must stay stopped, with no temporary files in the account.
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"}) << "not started again";
  EXPECT_FALSE(holds_entry(account_, [](const std::string& name) { return name.starts_with("."); }));
  EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was stopped for the recovery and is left stopped: "
                                    "the restore did not finish, the account may be half restored; '" +
                                        start_command() + "' brings it back\n"),
            1u)
      << result.err;
}

// The pidfd_open seam fails with ENOSYS, so the program must follow the server without a pidfd.
// One row lets the stop command end the server; the other has it ignore the stop so it must be
// killed.
TEST_F(MailRestoreTest, AServerWhosePidfdIsRefusedIsStillStoppedFirstAndNeverStartedTwice) {
  struct Row {
    const char* label;
    const char* stop_mode;
  };
  const Row rows[] = {
      {"the stop command ends it", "kill"},
      {"it ignores the stop and is killed by its id", "ignore"},
  };
  const fs::path data2 = account_ / "INBOX.mslc" / "data2";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Per row, the events file and data2 are reset, so each row sees only its own stop and start.
    fs::remove(dir_.path() / "events");
    fs::remove(data2);
    pid_t server = start_fake_server();
    RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                               with(kShortGraces, {{"KS_TEST_SEAM_PIDFD_OPEN", "ENOSYS"},
                                                   {"CG_STANDIN_STOP", row.stop_mode},
                                                   {"CG_STANDIN_OBSERVE", data2.string()}}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start present stopped"}))
        << "stop, then the archiver, then start";
    EXPECT_TRUE(wait_until([&] { return !alive(server); }, 5s));
    std::vector<pid_t> started = started_servers();
    EXPECT_EQ(started.size(), 1u) << "exactly one server afterwards";
    // Kills the server this row started, so the next row counts only its own and none outlive the
    // test.
    for (pid_t pid : started) ::kill(pid, SIGKILL);
  }
}

TEST_F(MailRestoreTest, AWorkDirectoryInTheBaseDirectoryCountsAsInPlaceWithoutTheSetting) {
  start_fake_server();
  const fs::path data2 = account_ / "INBOX.mslc" / "data2";
  fs::remove(data2);
  // Only user_inboxes is given, so the program must find the server's base directory itself to see
  // that the target is live.
  RunResult result = restore(account_.parent_path(), {"-e", inboxes_ + ",without_deployment_restore:no"},
                             with(kShortGraces, {{"CG_STANDIN_OBSERVE", data2.string()}}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start present stopped"}))
      << "stop, then the archiver, then start";
  EXPECT_NE(result.err.find("WARNING: The setting user_mailbox_path is absent: the in-place test used the "
                            "CommuniGate server's base directory '" + base_.string() + "'\n"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(holds_empty_stub(account_));
}

// Without the base directory nobody can tell whether the restore lands under the running
// server: the run ends before anything is stopped or restored.
TEST_F(MailRestoreTest, AnUnreadableManagementScriptEndsTheRestoreBeforeAnythingIsTouched) {
  start_fake_server();
  // A FIFO in place of the script: reading it would block without a writer, so it must be refused
  // as not a regular file.
  fs::remove(script_path_);
  ASSERT_EQ(::mkfifo(script_path_.c_str(), 0700), 0);
  // The archiver log as it stands after the fixture's backup; it must not grow if the archiver
  // never runs.
  const std::string archiver_calls = read_file(dir_.path() / "ksfd.log");
  RunResult result = restore(account_.parent_path(), {"-e", inboxes_ + ",without_deployment_restore:no"},
                             with(kShortGraces, {}));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("ERROR: Unable to tell whether the restore writes into the live CommuniGate store: the "
                            "management script '" + script_path_.string() +
                            "' could not be read: it is not a regular file; nothing was stopped or restored\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(events().empty()) << "the server was not touched";
  EXPECT_EQ(read_file(dir_.path() / "ksfd.log"), archiver_calls) << "the archiver never ran";
  EXPECT_EQ(tree_contents(account_), live_before_);
}

TEST_F(MailRestoreTest, AnArchiverFailureAfterTheStopLeavesTheServerStoppedAndSaysSo) {
  start_fake_server();
  RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                             with(kShortGraces, {{"KSFD_STANDIN_FAIL", "unpack=12"}}));
  EXPECT_EQ(result.status, 12) << result.err;
  EXPECT_EQ(events(), std::vector<std::string>{"stop absent running"}) << "kept stopped: the store may be half restored";
  EXPECT_TRUE(started_servers().empty());
  EXPECT_EQ(occurrences(result.err, "ERROR: CommuniGate server was stopped for the recovery and is left stopped: "
                                    "the restore did not finish, the account may be half restored; '" +
                                        start_command() + "' brings it back\n"),
            1u)
      << result.err;
}

TEST_F(MailRestoreTest, AServerThatDoesNotStartAfterTheRecoveryFailsTheRun) {
  start_fake_server();
  RunResult result = restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                             with(kShortGraces, {{"CG_STANDIN_START", "none"}, {"KS_TEST_SEAM_CG_START_WATCH_MS", "300"}}));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"}));
  EXPECT_NE(result.err.find("ERROR: CommuniGate server did not start after the recovery: no server process "
                            "appeared within 0.3 seconds of the start command; '" + start_command() + "' brings it back\n"),
            std::string::npos)
      << result.err;
  // The failed start surfaces twice: once as its own error and once as the release step's error
  // code.
  EXPECT_NE(result.err.find("ERROR: Release resource after restore ended with error code: 1\n"), std::string::npos)
      << result.err;
}

TEST_F(MailRestoreTest, TerminationWhileTheStartIsWatchedStartsTheServerOnlyOnce) {
  start_fake_server();
  auto program = start_restore(account_.parent_path(), {"-e", settings_ + ",without_deployment_restore:no"},
                               with(kShortGraces, {{"CG_STANDIN_START", "none"}, {"KS_TEST_SEAM_CG_START_WATCH_MS", "60000"}}));
  // Two events mean the stop and the start command have both run.
  ASSERT_TRUE(wait_until([&] { return events().size() == 2; }, 30s)) << program->err_so_far();
  program->send_signal(SIGTERM);
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(events(), (std::vector<std::string>{"stop absent running", "start absent stopped"}));
  // Termination during the watch must not issue a second start.
  EXPECT_EQ(occurrences(result.err, "Trying to start CommuniGate server after the recovery"), 1u) << result.err;
}

TEST_F(MailRestoreTest, TerminationBeforeTheArchiverRanClaimsNoUnfilledStubs) {
  start_fake_server();
  const fs::path list = dir_.path() / "granular.list";
  write_file(list, "u.macnt/" + messages_[0].stub + "\n");
  const std::string archiver_calls = read_file(dir_.path() / "ksfd.log");
  auto program = start_restore(account_.parent_path(), {"-f", list.string(), "-e", settings_},
                               with(kShortGraces, {{"CG_STANDIN_STOP", "slow:30"}}));
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 30s)) << program->err_so_far();
  program->send_signal(SIGTERM);
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(read_file(dir_.path() / "ksfd.log"), archiver_calls) << "the archiver never ran";
  // Without the deployment this run would normally warn about unfilled stubs, as the earlier test
  // shows; here nothing was restored, so the warning must not appear.
  EXPECT_EQ(result.err.find("The restored email stubs were not filled"), std::string::npos) << result.err;
}

// A granular list that would hold the run or fill its memory is refused before the mail
// server is touched or anything restored.
TEST_F(MailRestoreTest, GranularListThatIsNoBoundedRegularFileIsRefused) {
  // Each row replaces the list with something unbounded or oversized and expects a refusal before
  // any stop or restore.
  start_fake_server();
  struct Row {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Row rows[] = {
      {"named pipe without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "it is not a regular file"},
      {"larger than any list", [](const fs::path& p) {
         write_file(p, "u.macnt/INBOX.mslc/data1\n");
         // 64 MiB plus one byte is 67108865, one past the 67108864-byte limit named in the
         // expected reason.
         fs::resize_file(p, 64 * 1024 * 1024 + 1);
       },
       "it is larger than 67108864 bytes"},
  };
  for (const Row& row : rows) {
    const fs::path list = dir_.path() / "granular.list";
    fs::remove(list);
    row.make(list);
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    // The 20-second timeout turns a blocking read of the FIFO or device into a test failure
    // instead of a hang.
    RunResult result = run(request(restore_args(account_.parent_path().string(),
                                                {"-f", list.string(), "-e", settings_ + ",without_deployment_restore:no"})),
                           20s);
    EXPECT_EQ(result.status, 1) << row.label << "\n" << result.err;
    EXPECT_NE(result.err.find("ERROR: Unable to read the granular list '" + list.string() + "': " + row.reason),
              std::string::npos)
        << row.label << "\n" << result.err;
    EXPECT_TRUE(events().empty()) << row.label << ": the server was not touched";
    EXPECT_EQ(tree_contents(account_), live_before_) << row.label;
    // The refusal comes before the archiver, so the snapshot tar is not consumed.
    EXPECT_TRUE(fs::exists(work_ + "/arch.snap")) << row.label << ": the snapshot is kept for a retry";
  }
}

// An account whose name is not ASCII goes into the archive under its bytes and comes back
// the same, whole and message by message.
TEST_F(MailTest, AccountWithAnEightBitNameRoundTrips) {
  const fs::path account = add_account("d1", "caf\xc3\xa9");
  const std::vector<SampleMessage> messages = write_sample_account(account);
  start_server();
  const auto live = tree_contents(account);
  // The backup must list the stub under the account's name exactly as given, byte for byte.
  RunResult backup = run_mail(backup_args("d1/caf\xc3\xa9.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_NE(std::find(backup.out_lines().begin(), backup.out_lines().end(), "caf\xc3\xa9.macnt/" + messages[0].stub),
            backup.out_lines().end())
      << backup.out;
  const std::string settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                               ",user_inboxes:" + module_setting(backup, "user_inboxes");
  // Kept before the full restore consumes the tar, so the granular restore below can put it back.
  fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");

  const fs::path whole = dir_.path() / "whole";
  fs::create_directory(whole);
  // The whole account comes back into a fresh directory under the same name bytes.
  RunResult full = run_mail(restore_args(whole.string(), {"-e", settings}));
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(tree_contents(whole / "caf\xc3\xa9.macnt"), live);

  const fs::path chosen = dir_.path() / "chosen";
  fs::create_directory(chosen);
  const fs::path list = dir_.path() / "granular.list";
  write_file(list, "caf\xc3\xa9.macnt/" + messages[1].stub + "\n");
  fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  // A single stub is chosen by its path under that name; the deployment fills it with its message
  // text.
  RunResult granular =
      run_mail(restore_args(chosen.string(), {"-f", list.string(), "-e", settings + ",without_deployment_restore:no"}));
  ASSERT_EQ(granular.status, 0) << granular.err;
  EXPECT_EQ(read_file(chosen / "caf\xc3\xa9.macnt" / messages[1].stub), messages[1].text);
}

}  // namespace
}  // namespace ks::e2e
