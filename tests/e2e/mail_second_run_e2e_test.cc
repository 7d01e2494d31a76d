// A restore or a backup run a second time while the first still runs shares the first's
// snapshot directory: the second is refused at once, before it unpacks, removes, stops or
// writes anything, and the first ends as though it had run alone. Run again after the first
// was killed, it waits for the archiver the first left running. A backup ended by a
// termination removes its snapshot directory. A restore that ends without
// success after its snapshot tar was used up says so, and where the unpacked copy stays.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

class MailSecondRunTest : public MailBackedUpTest {
 protected:
  // The sliced backup removed its stubs again: the account is as it was written.
  MailSecondRunTest() : account_before_(tree_contents(account_)) {}

  // A fake server, the only one of this test that runs; ended with the test.
  void server() {
    end_stand_ins();
    start_fake_server();
  }

  // The snapshot tar at `path` (the one the restore arguments name by default), a fresh copy.
  std::string put_back_snapshot(const std::string& path = {}) {
    const std::string to = path.empty() ? work_ + "/arch.snap" : path;
    fs::copy_file(dir_.path() / "arch.snap.keep", to, fs::copy_options::overwrite_existing);
    return to;
  }
  // The words of a restore of the backup into `target`, its snapshot tar at `snapshot`.
  std::vector<std::string> restore_words(const fs::path& target, const std::string& snapshot,
                                         const std::string& extra_options) const {
    std::vector<std::string> args = restore_args(target.string(), {"-e", settings_ + extra_options});
    *std::find(args.begin(), args.end(), work_ + "/arch.snap") = snapshot;
    return args;
  }
  // Whether one of `runs` has been refused for the other.
  static bool refused_among(const std::vector<std::unique_ptr<RunningProgram>>& runs) {
    return std::any_of(runs.begin(), runs.end(), [](const std::unique_ptr<RunningProgram>& run) {
      return run->err_so_far().find("Can't run more than one task on the snapshot directory") != std::string::npos;
    });
  }
  std::string archiver_calls() const {
    std::error_code missing;
    return fs::exists(dir_.path() / "ksfd.log", missing) ? read_file(dir_.path() / "ksfd.log") : std::string();
  }
  static std::string refusal(const fs::path& snapshot_directory, pid_t first) {
    return fmt::format("Can't run more than one task on the snapshot directory '{}' at the same time: the run of "
                       "process {} works with it; run this task again once that run has ended\n",
                       snapshot_directory.string(), first);
  }
  // The restore of the account into `target` came back whole, with no stub and no snapshot
  // directory left.
  void expect_restored(const fs::path& target) {
    const fs::path restored = target / "u.macnt";
    std::map<std::string, std::string> contents = tree_contents(restored);
    EXPECT_EQ(contents, account_before_);
    EXPECT_FALSE(holds_stub(restored));
    EXPECT_FALSE(fs::exists(target / "arch.snap_dir"));
  }

  std::map<std::string, std::string> account_before_;
};

// An in-place restore run again while it waits for its turn behind another restore, while its
// archiver writes, and while it starts the server.
TEST_F(MailSecondRunTest, ASecondInPlaceRestoreIsRefusedInEveryPhaseOfTheFirst) {
  // A restore of another account holds the turn on the live store at its archiver.
  const fs::path other = add_account("d2", "w");
  write_sample_account(other);
  start_server();
  RunResult other_backup = run_mail(backup_args("d2/w.macnt", {}, "arch_w"));
  ASSERT_EQ(other_backup.status, 0) << other_backup.err;
  const std::string other_settings = "user_mailbox_path:" + module_setting(other_backup, "user_mailbox_path") +
                                     ",user_inboxes:" + module_setting(other_backup, "user_inboxes");
  fs::copy_file(work_ + "/arch_w.snap", dir_.path() / "arch_w.snap.keep");

  const fs::path live = account_.parent_path();
  const fs::path gate = dir_.path() / "gate";
  struct Row {
    const char* label;
    std::map<std::string, std::string> env;
    std::function<bool(RunningProgram&)> reached;
  };
  const Row rows[] = {
      {"waiting for the turn",
       {},
       [](RunningProgram& first) {
         return first.err_so_far().find("INFO: Another restore into the live CommuniGate store is running: waiting "
                                        "for it to end") != std::string::npos;
       }},
      {"during the archiver",
       {{"KSFD_STANDIN_GATE", gate.string()}},
       [&](RunningProgram&) { return !archivers_at(gate).empty(); }},
      {"during the start",
       {{"CG_STANDIN_START", "slow:3"}},
       [&](RunningProgram&) { return events().size() == 2; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(gate);
    fs::remove(dir_.path() / "events");
    server();
    std::unique_ptr<RunningProgram> holder;
    const bool behind_another = row.env.empty();
    if (behind_another) {
      fs::copy_file(dir_.path() / "arch_w.snap.keep", work_ + "/arch_w.snap", fs::copy_options::overwrite_existing);
      holder = std::make_unique<RunningProgram>(
          request(restore_args(other.parent_path().string(), {"-e", other_settings + ",without_deployment_restore:no"},
                               "arch_w"),
                  with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}})));
      ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); },
                             30s))
          << holder->err_so_far();
    }
    put_back_snapshot();
    RunningProgram first(request(restore_words(live, work_ + "/arch.snap", ",without_deployment_restore:no"),
                                 with(kShortWaits, row.env)));
    ASSERT_TRUE(wait_until([&] { return row.reached(first); }, 30s)) << first.err_so_far();
    const std::vector<std::string> events_before = events();
    const std::string calls_before = archiver_calls();

    const std::string snapshot = put_back_snapshot();
    RunResult second = run_mail(restore_words(live, snapshot, ",without_deployment_restore:no"), kShortWaits);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_EQ(occurrences(second.err, refusal(live / "arch.snap_dir", first.pid())), 1u) << second.err;
    EXPECT_EQ(events(), events_before) << "the second run stopped or started nothing";
    EXPECT_EQ(archiver_calls(), calls_before) << "the second run ran no archiver";
    EXPECT_TRUE(fs::is_regular_file(snapshot)) << "the refused run left its snapshot tar";
    EXPECT_EQ(second.err.find("used up"), std::string::npos) << second.err;

    write_file(gate, "");
    RunResult first_result = first.wait();
    EXPECT_EQ(first_result.status, 0) << first_result.err;
    if (holder) {
      EXPECT_EQ(holder->wait().status, 0);
    }
    expect_restored(live);
    EXPECT_EQ(events().size(), behind_another ? 4u : 2u) << "each restore stopped and started the server once";
    fs::remove(snapshot);
  }
}

// Two restores of one backup into one separate directory, and two restores in place, started
// together (each with its own copy of the snapshot tar): one restores, the other is refused.
TEST_F(MailSecondRunTest, TwoRestoresStartedTogetherRestoreOnce) {
  const fs::path separate = dir_.path() / "separate";
  fs::create_directory(separate);
  const fs::path gate = dir_.path() / "gate";
  const fs::path live = account_.parent_path();
  for (const fs::path& target : {separate, live}) {
    SCOPED_TRACE(target.string());
    const bool in_place = target == live;
    fs::remove(dir_.path() / "events");
    if (in_place) server();
    fs::remove(gate);
    std::vector<std::unique_ptr<RunningProgram>> runs;
    std::vector<std::string> snapshots;
    for (int i = 0; i < 2; ++i) {
      snapshots.push_back(put_back_snapshot(dir_.str() + fmt::format("/copy{}.snap", i)));
      runs.push_back(std::make_unique<RunningProgram>(
          request(restore_words(target, snapshots.back(), ",without_deployment_restore:no"),
                  with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}}))));
    }
    // The one that holds the snapshot directory waits at its archiver until the other has been
    // refused: however slow this machine, the two meet.
    ASSERT_TRUE(wait_until([&] { return refused_among(runs); }, 30s)) << runs[0]->err_so_far() << runs[1]->err_so_far();
    write_file(gate, "");
    std::vector<RunResult> results;
    for (auto& program : runs) results.push_back(program->wait());
    const std::size_t refused = results[0].status == 2 ? 0 : 1;
    const std::size_t restored = 1 - refused;
    EXPECT_EQ(results[restored].status, 0) << results[restored].err;
    EXPECT_EQ(results[refused].status, 2) << results[refused].err;
    EXPECT_EQ(occurrences(results[refused].err, refusal(target / "arch.snap_dir", runs[restored]->pid())), 1u)
        << results[refused].err;
    EXPECT_TRUE(fs::is_regular_file(snapshots[refused])) << "the refused run left its snapshot tar";
    EXPECT_FALSE(fs::exists(snapshots[restored]));
    expect_restored(target);
    EXPECT_EQ(events().size(), in_place ? 2u : 0u) << "one stop and one start, or none";
    fs::remove(snapshots[refused]);
  }
}

// The same backup (same archive name and work directory) run again while it archives, and two
// started together: the second is refused before it touches the snapshot directory or the
// account, and the first's result is whole.
TEST_F(MailSecondRunTest, ASecondRunOfTheSameBackupIsRefused) {
  const fs::path gate = dir_.path() / "gate";
  const std::vector<std::string> args = backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch2");
  auto whole = [&](const RunResult& result) {
    EXPECT_EQ(stub_members(archive_path("arch2")), messages_.size()) << "the archive holds every stub";
    const std::vector<std::string> members = tar_members(work_ + "/arch2.snap");
    EXPECT_NE(std::find(members.begin(), members.end(), "arch2.snap_dir/arch2.meta"), members.end());
    EXPECT_NE(result.out.find("MAIN SNAPSHOT FILENAME:" + work_ + "/arch2.snap\n"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(work_ + "/arch2.snap_dir"));
    EXPECT_FALSE(holds_stub(account_)) << "no stub left in the live account";
  };

  {
    SCOPED_TRACE("during the archiver");
    RunningProgram first(request(args, {{"KSFD_STANDIN_GATE", gate.string()}}));
    ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); },
                           30s))
        << first.err_so_far();
    const auto snapshot_directory = tree_contents(work_ + "/arch2.snap_dir");
    const std::string calls_before = archiver_calls();
    RunResult second = run_mail(args);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_EQ(occurrences(second.err, refusal(work_ + "/arch2.snap_dir", first.pid())), 1u) << second.err;
    EXPECT_EQ(second.out.find("MAIN"), std::string::npos) << second.out;
    EXPECT_EQ(tree_contents(work_ + "/arch2.snap_dir"), snapshot_directory) << "the snapshot directory untouched";
    EXPECT_EQ(archiver_calls(), calls_before) << "the second run ran no archiver";
    write_file(gate, "");
    RunResult first_result = first.wait();
    EXPECT_EQ(first_result.status, 0) << first_result.err;
    whole(first_result);
  }
  {
    SCOPED_TRACE("started together");
    fs::remove(archive_path("arch2"));
    fs::remove(work_ + "/arch2.snap");
    fs::remove(gate);
    const std::map<std::string, std::string> gated = {{"KSFD_STANDIN_GATE", gate.string()}};
    std::vector<std::unique_ptr<RunningProgram>> runs;
    runs.push_back(std::make_unique<RunningProgram>(request(args, gated)));
    runs.push_back(std::make_unique<RunningProgram>(request(args, gated)));
    ASSERT_TRUE(wait_until([&] { return refused_among(runs); }, 30s)) << runs[0]->err_so_far() << runs[1]->err_so_far();
    write_file(gate, "");
    RunningProgram& one = *runs[0];
    RunningProgram& two = *runs[1];
    RunResult results[] = {one.wait(), two.wait()};
    const std::size_t refused = results[0].status == 2 ? 0 : 1;
    EXPECT_EQ(results[1 - refused].status, 0) << results[1 - refused].err;
    EXPECT_EQ(results[refused].status, 2) << results[refused].err;
    EXPECT_EQ(occurrences(results[refused].err, refusal(work_ + "/arch2.snap_dir", (refused == 0 ? two : one).pid())),
              1u)
        << results[refused].err;
    whole(results[1 - refused]);
  }
}

// A sliced backup killed (SIGKILL, as the OOM killer does) while its archiver runs leaves the
// archiver running: the same backup run again waits for it before it touches the snapshot
// directory or the account, and the archive stored at the end is the one the retry reported,
// not the killed run's written over it.
TEST_F(MailSecondRunTest, TheRetryOfABackupKilledDuringItsArchiverWaitsForThatArchiver) {
  const fs::path gate = dir_.path() / "gate";
  const std::vector<std::string> args = backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch2");
  RunningProgram killed(request(args, {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << killed.err_so_far();
  const std::vector<pid_t> left = archivers_at(gate);
  killed.send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed.pid()); }, 30s));
  ASSERT_EQ(archivers_at(gate), left) << "the killed run's archiver still runs";
  const std::string calls_before = archiver_calls();

  const std::string wait = fmt::format(
      "INFO: The archiver of an earlier backup that was ended before it (process {}) still runs: waiting for it to "
      "end\n",
      left.front());
  {
    SCOPED_TRACE("a retry terminated while it waits");
    RunningProgram ended(request(args));
    ASSERT_TRUE(wait_until([&] { return ended.err_so_far().find(wait) != std::string::npos; }, 30s))
        << ended.err_so_far();
    ended.send_signal(SIGTERM);
    RunResult result = ended.wait(60s);
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_TRUE(fs::is_directory(work_ + "/arch2.snap_dir")) << "left to the archiver that works in it";
    EXPECT_EQ(occurrences(result.err, "WARNING: The snapshot directory '" + work_ +
                                          "/arch2.snap_dir' stays: the archiver of an earlier run, ended before it, "
                                          "may still work in it; it goes with the next run of this backup\n"),
              1u)
        << result.err;
  }

  RunningProgram retry(request(args));
  ASSERT_TRUE(wait_until([&] { return retry.err_so_far().find(wait) != std::string::npos || !alive(retry.pid()); },
                         30s));
  EXPECT_TRUE(alive(retry.pid())) << "the retry ended beside the killed run's archiver\n" << retry.err_so_far();
  EXPECT_EQ(archiver_calls(), calls_before) << "the retry ran an archiver beside the killed run's";

  write_file(gate, "");
  RunResult result = retry.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(occurrences(result.err, wait), 1u) << result.err;
  ASSERT_TRUE(wait_until([&] { return archivers_at(gate).empty(); }, 30s));
  (void)killed.wait();
  EXPECT_EQ(stub_members(archive_path("arch2")), messages_.size()) << "the stored archive is the retry's";
  EXPECT_NE(result.out.find("MAIN SNAPSHOT FILENAME:" + work_ + "/arch2.snap\n"), std::string::npos) << result.out;
  const std::vector<std::string> members = tar_members(work_ + "/arch2.snap");
  EXPECT_NE(std::find(members.begin(), members.end(), "arch2.snap_dir/arch2.meta"), members.end());
  EXPECT_FALSE(fs::exists(work_ + "/arch2.snap_dir"));
  EXPECT_FALSE(holds_stub(account_)) << "the killed run's stubs went with the retry's";
}

// An incremental backup killed while its archiver runs leaves that archiver reading the
// reference snapshot directory unpacked for it: another incremental backup on the same
// reference waits for it before it unpacks the reference there again, and one terminated
// while it waits leaves that directory to the archiver.
TEST_F(MailSecondRunTest, AnIncrementalBackupWaitsForTheArchiverOfAKilledOneOnTheSameReference) {
  const fs::path gate = dir_.path() / "gate";
  const std::string reference = work_ + "/arch.snap";
  const std::string reference_directory = work_ + "/arch.snap_dir";
  auto incremental = [&](const std::string& name) {
    put_back_snapshot();
    std::vector<std::string> args = backup_args("d1/u.macnt", {"-s", reference}, name);
    *std::find(args.begin(), args.end(), "-1") = "-2";
    return args;
  };
  RunningProgram killed(request(incremental("inc1"), {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << killed.err_so_far();
  const std::vector<pid_t> left = archivers_at(gate);
  killed.send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed.pid()); }, 30s));
  ASSERT_TRUE(fs::is_directory(reference_directory));

  const std::string wait = fmt::format(
      "INFO: The archiver of an earlier backup that was ended before it (process {}) still runs: waiting for it to "
      "end\n",
      left.front());
  {
    SCOPED_TRACE("terminated while it waits");
    RunningProgram ended(request(incremental("inc2")));
    ASSERT_TRUE(wait_until([&] { return ended.err_so_far().find(wait) != std::string::npos; }, 30s))
        << ended.err_so_far();
    EXPECT_TRUE(fs::exists(reference)) << "the reference was unpacked beside the archiver that reads it";
    ended.send_signal(SIGTERM);
    RunResult result = ended.wait(60s);
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_TRUE(fs::is_directory(reference_directory)) << "left to the archiver that reads it";
    EXPECT_EQ(occurrences(result.err, "WARNING: The snapshot directory '" + reference_directory +
                                          "' stays: the archiver of an earlier run, ended before it, may still work "
                                          "in it; it goes with the next run of this backup\n"),
              1u)
        << result.err;
  }

  RunningProgram next(request(incremental("inc2")));
  ASSERT_TRUE(wait_until([&] { return next.err_so_far().find(wait) != std::string::npos || !alive(next.pid()); },
                         30s));
  EXPECT_TRUE(alive(next.pid())) << "it ended beside the killed run's archiver\n" << next.err_so_far();
  write_file(gate, "");
  RunResult result = next.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(occurrences(result.err, wait), 1u) << result.err;
  ASSERT_TRUE(wait_until([&] { return archivers_at(gate).empty(); }, 30s));
  (void)killed.wait();
  EXPECT_FALSE(fs::exists(reference_directory));
}

// So does a restore into a separate directory killed during its archiver: the same restore
// run again waits for that archiver before it unpacks its snapshot tar, and restores whole.
TEST_F(MailSecondRunTest, TheRetryOfARestoreKilledDuringItsArchiverWaitsForThatArchiver) {
  const fs::path separate = dir_.path() / "separate";
  fs::create_directory(separate);
  const fs::path gate = dir_.path() / "gate";
  RunningProgram killed(request(restore_words(separate, put_back_snapshot(), ",without_deployment_restore:no"),
                                {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << killed.err_so_far();
  const std::vector<pid_t> left = archivers_at(gate);
  killed.send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed.pid()); }, 30s));
  const std::string calls_before = archiver_calls();

  RunningProgram retry(request(restore_words(separate, put_back_snapshot(), ",without_deployment_restore:no")));
  const std::string wait = fmt::format(
      "INFO: The archiver of an earlier restore that was ended before it (process {}) still runs: waiting for it to "
      "end\n",
      left.front());
  ASSERT_TRUE(wait_until([&] { return retry.err_so_far().find(wait) != std::string::npos || !alive(retry.pid()); },
                         30s));
  EXPECT_TRUE(alive(retry.pid())) << "the retry ended beside the killed run's archiver\n" << retry.err_so_far();
  EXPECT_EQ(archiver_calls(), calls_before) << "the retry ran an archiver beside the killed run's";
  write_file(gate, "");
  RunResult result = retry.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(wait_until([&] { return archivers_at(gate).empty(); }, 30s));
  (void)killed.wait();
  expect_restored(separate);
}

// A restore of the account into the separate directory that a killed restore's archiver
// still writes (another backup of it, restored where the first attempt was meant to go)
// waits for that archiver: the account it reports restored is not then overwritten.
TEST_F(MailSecondRunTest, ARestoreOfTheAccountIntoADirectoryAKilledRestoreStillWritesWaits) {
  write_file(account_ / "INBOX.mslc" / "data2", messages_[2].text + messages_[2].text);
  RunResult later = run_mail(backup_args("d1/u.macnt", {}, "later"));
  ASSERT_EQ(later.status, 0) << later.err;
  const std::map<std::string, std::string> later_contents = tree_contents(account_);
  const std::string later_settings = "user_mailbox_path:" + module_setting(later, "user_mailbox_path") +
                                     ",user_inboxes:" + module_setting(later, "user_inboxes");
  const fs::path separate = dir_.path() / "separate";
  fs::create_directory(separate);
  const fs::path gate = dir_.path() / "gate";
  RunningProgram killed(request(restore_words(separate, put_back_snapshot(), ",without_deployment_restore:no"),
                                {{"KSFD_STANDIN_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << killed.err_so_far();
  killed.send_signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !alive(killed.pid()); }, 30s));

  RunningProgram next(request(
      restore_args(separate.string(), {"-e", later_settings + ",without_deployment_restore:no"}, "later")));
  (void)wait_until([&] { return !alive(next.pid()); }, 10s);
  EXPECT_TRUE(alive(next.pid())) << "it ended beside the killed restore's archiver\n" << next.err_so_far();
  write_file(gate, "");
  RunResult result = next.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(wait_until([&] { return archivers_at(gate).empty(); }, 30s));
  (void)killed.wait();
  // The killed restore's empty stubs stay: it never reached its release, and the later
  // backup, not sliced, has none to remove. Its messages are the later backup's.
  std::map<std::string, std::string> restored = tree_contents(separate / "u.macnt");
  std::erase_if(restored, [](const auto& entry) { return entry.first.ends_with(".kscp"); });
  EXPECT_EQ(restored, later_contents) << "the restore reported is not what stays";
}

// A backup ended by a termination while its archiver runs removes its snapshot directory, as
// a finished one does, once its archiver has ended.
TEST_F(MailSecondRunTest, ABackupTerminatedDuringItsArchiverRemovesItsSnapshotDirectory) {
  const fs::path gate = dir_.path() / "gate";
  struct Row {
    const char* label;
    int signum;
  };
  const Row rows[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RunningProgram program(
        request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}, "arch3"), {{"KSFD_STANDIN_GATE", gate.string()}}));
    ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); }, 30s)) << program.err_so_far();
    ASSERT_TRUE(fs::is_directory(work_ + "/arch3.snap_dir"));
    program.send_signal(row.signum);
    RunResult result = program.wait(60s);
    EXPECT_EQ(result.status, 17) << result.err;
    EXPECT_FALSE(fs::exists(work_ + "/arch3.snap_dir")) << result.err;
    EXPECT_EQ(occurrences(result.err, "INFO: Remove obsolete directory: " + work_ + "/arch3.snap_dir\n"), 1u)
        << result.err;
    EXPECT_FALSE(holds_stub(account_));
    EXPECT_TRUE(archivers_at(gate).empty()) << "the archiver ended with the run";
  }
}

// A restore that ends without success after it unpacked its snapshot tar has used the tar up:
// its last ERROR says so and where the unpacked copy stays; the restore run again with the tar
// supplied again succeeds and removes that copy.
TEST_F(MailSecondRunTest, ARestoreEndedAfterTheUnpackingNamesTheUsedUpSnapshotTar) {
  const fs::path live = account_.parent_path();
  const fs::path gate = dir_.path() / "gate";
  const fs::path nothing = dir_.path() / "nothing";  // a PATH without pidof
  fs::create_directory(nothing);
  struct Row {
    const char* label;
    std::map<std::string, std::string> env;
    int status;
    bool terminate_at_archiver;
    bool copy_stays;  // the archiver's clean-up removes the meta file, and with it the copy
  };
  const Row rows[] = {
      {"pidof cannot answer", {{"PATH", nothing.string()}}, 1, false, true},
      {"the archiver fails", {{"KSFD_STANDIN_FAIL", "unpack=12"}}, 12, false, false},
      {"a termination during the archiver", {{"KSFD_STANDIN_GATE", gate.string()}}, 17, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(gate);
    server();
    const std::string snapshot = put_back_snapshot();
    RunningProgram program(request(restore_words(live, snapshot, ",without_deployment_restore:no"),
                                   with(kShortWaits, row.env)));
    if (row.terminate_at_archiver) {
      ASSERT_TRUE(wait_until([&] { return !archivers_at(gate).empty(); },
                             30s))
          << program.err_so_far();
      program.send_signal(SIGTERM);
    }
    RunResult result = program.wait();
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_FALSE(fs::exists(snapshot));
    const bool stays = fs::is_directory(live / "arch.snap_dir");
    const std::string used_up = "ERROR: The restore did not succeed and its snapshot tar '" + snapshot +
                                "' was used up (deleted once unpacked): supply the snapshot tar again to run the "
                                "restore again" +
                                (stays ? "; its unpacked copy stays in '" + (live / "arch.snap_dir").string() + "'"
                                       : std::string()) +
                                "\n";
    EXPECT_EQ(occurrences(result.err, used_up), 1u) << result.err;
    EXPECT_TRUE(result.err.ends_with(used_up)) << "the last word of the run\n" << result.err;
    EXPECT_EQ(stays, row.copy_stays);
  }
  // Run again with the snapshot tar supplied again: restored, and the copy left behind is gone.
  server();
  const std::string snapshot = put_back_snapshot();
  RunResult again = run_mail(restore_words(live, snapshot, ",without_deployment_restore:no"), kShortWaits);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("used up"), std::string::npos) << again.err;
  expect_restored(live);
}

// A restore whose archiver could not be told its media server or task ends before it uses up
// its snapshot tar or stops the server: nothing to supply again, nothing to start.
TEST_F(MailSecondRunTest, ARestoreWithoutMediaServerOrTaskEndsBeforeItTouchesAnything) {
  const fs::path live = account_.parent_path();
  const fs::path separate = dir_.path() / "separate";
  fs::create_directory(separate);
  struct Row {
    const char* label;
    fs::path target;
    const char* dropped;
  };
  const Row rows[] = {{"in place, no task", live, "-T"}, {"into a separate directory, no media server", separate, "-m"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server();
    fs::remove(dir_.path() / "events");
    const std::string snapshot = put_back_snapshot();
    std::vector<std::string> args = restore_words(row.target, snapshot, ",without_deployment_restore:no");
    const auto dropped = std::find(args.begin(), args.end(), row.dropped);
    args.erase(dropped, dropped + 2);
    const std::string calls_before = archiver_calls();
    RunResult result = run_mail(args, kShortWaits);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("ERROR: KSFD Remote mode: Unable to unpack the ksfd archive. Reason: Missing "
                                     "value, check 'media_server' or 'task_id'\n"))
        << result.err;
    EXPECT_EQ(result.err.find("used up"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_regular_file(snapshot)) << "the snapshot tar kept";
    EXPECT_FALSE(fs::exists(row.target / "arch.snap_dir"));
    EXPECT_TRUE(events().empty()) << "the server neither stopped nor started";
    EXPECT_EQ(archiver_calls(), calls_before) << "no archiver ran";
  }
}

}  // namespace
}  // namespace ks::e2e
