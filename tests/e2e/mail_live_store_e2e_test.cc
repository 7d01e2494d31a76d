// Where a restore lands in the live store, through the real program, and what it holds there
// while it writes: a bind mount of a directory that holds accounts, a domain bound into the
// store from the store's own disk or kept in a storage mount point, a domain that a link
// keeps on another file system, a management script that sets its base directory twice, and
// the accounts that the settings name, each held against a sliced backup of it.
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// The first line of `log` that holds `level` (as "ERROR: "), from there to its end: the log
// line without its time stamp and program name. Empty when no line holds it.
std::string first_message(const std::string& log, const std::string& level) {
  for (const std::string& line : split_lines(log)) {
    if (const std::size_t at = line.find(level); at != std::string::npos) return line.substr(at);
  }
  return {};
}

class MailLiveStoreTest : public MailTest {
 protected:
  MailLiveStoreTest() {
    alice_ = add_account("d1", "alice");
    bob_ = add_account("d1", "bob");
    messages_ = write_sample_account(alice_);
    start_server();
    RunResult backup = run_mail(backup_args("d1/alice.macnt", {"-e", "file_slicing:t"}));
    EXPECT_EQ(backup.status, 0) << backup.err;
    alice_inboxes_ = "user_inboxes:" + module_setting(backup, "user_inboxes");
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
  }

  // The snapshot tar is consumed by each restore: put it back first.
  void put_back_snapshot() {
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  }
  // The words of a restore of alice's backup into `target` that deploys, with `settings`.
  std::vector<std::string> deploying_restore(const fs::path& target, const std::string& settings) const {
    return restore_args(target.string(), {"-e", settings + ",without_deployment_restore:no"});
  }
  bool archiver_ran() const { return fs::exists(dir_.path() / "ksfd.log"); }
  // Ends the fake servers of this test: `started` (-1 for none) and those the program
  // started.
  void end_servers(pid_t started) const {
    if (started > 0) ::kill(started, SIGKILL);
    for (pid_t pid : processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string())) ::kill(pid, SIGKILL);
    if (started > 0) {
      EXPECT_TRUE(wait_until([&] { return !alive(started); }, 10s));
    }
  }
  void forget_runs() const {
    fs::remove(dir_.path() / "events");
    fs::remove(dir_.path() / "ksfd.log");
  }
  // A run of `args` in a private mount namespace of its own, which holds the bind mount of
  // each source of `binds` on its mount point, made in order.
  RunRequest with_binds(const std::vector<std::pair<fs::path, fs::path>>& binds,
                        const std::vector<std::string>& args) const {
    std::string mounts;
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c", "", "sh"};
    for (const auto& [source, mount_point] : binds) {
      mounts += "mount --bind \"${" + std::to_string(words.size() - 6) + "}\" \"${" +
                std::to_string(words.size() - 5) + "}\" && ";
      words.push_back(source.string());
      words.push_back(mount_point.string());
    }
    words[5] = mounts + "shift " + std::to_string(2 * binds.size()) + " && exec \"$@\"";
    words.insert(words.end(), args.begin(), args.end());
    RunRequest run_request = request(words, kShortWaits);
    run_request.program = "/usr/bin/unshare";
    return run_request;
  }
  // Runs `restore_request` (a restore of alice's backup) with the server running, and checks
  // that the server was stopped and started again (`live`) or left running.
  void expect_restore(const RunRequest& restore_request, bool live) {
    forget_runs();
    const pid_t server = start_fake_server();
    put_back_snapshot();
    RunResult result = run(restore_request);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(archiver_ran()) << result.err;
    if (live) {
      EXPECT_EQ(events(), kStoppedAndStarted) << result.err;
      EXPECT_FALSE(alive(server)) << "stopped for the restore";
    } else {
      EXPECT_EQ(events(), std::vector<std::string>{}) << result.err;
      EXPECT_TRUE(alive(server)) << "left running";
    }
    end_servers(server);
  }

  fs::path alice_;
  fs::path bob_;
  std::vector<SampleMessage> messages_;
  std::string alice_inboxes_;
};

// A bind mount of a directory that holds accounts is the live store under another path,
// however far from the base directory it is mounted, also on another file system than the
// store's: a restore there stops the server, with no recorded account path to tell. A mount
// of any other directory is not.
TEST_F(MailLiveStoreTest, ABindMountOfADirectoryThatHoldsAccountsIsTheLiveStore) {
  const fs::path mount = dir_.path() / "mnt";
  const fs::path mount_elsewhere = "/dev/shm/store";
  fs::create_directory(mount);
  fs::create_directories(base_ / "Accounts");
  fs::create_directories(base_ / "Domains" / "d1" / "h.sub");
  fs::create_directories(dir_.path() / "elsewhere");
  // The program runs in a private mount namespace of its own, which holds the bind mount. One
  // on `mount_elsewhere` goes on a fresh memory file system over /dev/shm, so that no
  // directory above it lies on the store's file system.
  auto in_namespace = [&](const fs::path& source, const fs::path& mount_point, const std::vector<std::string>& args) {
    const std::string make_point = mount_point == mount ? "" : "mount -t tmpfs tmpfs /dev/shm && mkdir \"$2\" && ";
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c",
                                      make_point + "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
                                      source.string(), mount_point.string()};
    words.insert(words.end(), args.begin(), args.end());
    RunRequest run_request = request(words, kShortWaits);
    run_request.program = "/usr/bin/unshare";
    return run_request;
  };
  for (const fs::path& mount_point : {mount, mount_elsewhere}) {
    RunResult probed = run(in_namespace(base_, mount_point, {"/bin/true"}));
    if (probed.status != 0) GTEST_SKIP() << "no bind mount in a private mount namespace here: " << probed.err;
  }

  struct Row {
    const char* label;
    fs::path source;       // mounted on `mount_point`
    fs::path mount_point;
    fs::path target;       // the work directory, through the mount
    bool live;
  };
  const Row rows[] = {
      {"a domain directory", base_ / "Domains" / "d1", mount, mount, true},
      {"the directory of the domains", base_ / "Domains", mount, mount / "d1", true},
      {"an account subdirectory of a domain", base_ / "Domains" / "d1" / "h.sub", mount, mount, true},
      {"the main domain's accounts", base_ / "Accounts", mount, mount, true},
      {"a directory outside the store", dir_.path() / "elsewhere", mount, mount, false},
      {"a domain directory, on another file system", base_ / "Domains" / "d1", mount_elsewhere, mount_elsewhere,
       true},
      {"a directory outside the store, on another file system", dir_.path() / "elsewhere", mount_elsewhere,
       mount_elsewhere, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> program = {mail_program()};
    for (const std::string& word : deploying_restore(row.target, alice_inboxes_)) program.push_back(word);
    expect_restore(in_namespace(row.source, row.mount_point, program), row.live);
  }
}

// A domain whose data the operator keeps elsewhere on the store's own disk and binds into the
// store (where the server follows no link), in Domains or in a storage mount point there,
// restored into that data's own path: a restore into the live store, although no mount on
// that path shows the store. So is one into a storage mount point bound in from elsewhere, and
// one into a domain that a link in a storage mount point leads to. A directory beside them is
// not.
TEST_F(MailLiveStoreTest, ADomainBoundIntoTheStoreFromItsOwnDiskIsTheLiveStore) {
  const fs::path data = dir_.path() / "srv";
  const fs::path domains = base_ / "Domains";
  for (const fs::path& directory : {data / "big", data / "stored", data / "storage" / "d3", data / "linked",
                                    data / "beside", domains / "big", domains / "st.mnt" / "stored",
                                    domains / "st2.mnt"}) {
    fs::create_directories(directory);
  }
  fs::create_directory_symlink(data / "linked", domains / "st.mnt" / "linked");
  const std::pair<fs::path, fs::path> big = {data / "big", domains / "big"};
  RunResult probed = run(with_binds({big}, {"/bin/true"}));
  if (probed.status != 0) GTEST_SKIP() << "no bind mount in a private mount namespace here: " << probed.err;

  struct Row {
    const char* label;
    std::vector<std::pair<fs::path, fs::path>> binds;
    fs::path target;
    bool live;
  };
  const Row rows[] = {
      {"a domain bound into Domains", {big}, data / "big", true},
      {"a domain bound into a storage mount point", {{data / "stored", domains / "st.mnt" / "stored"}},
       data / "stored", true},
      {"a storage mount point bound in from elsewhere", {{data / "storage", domains / "st2.mnt"}},
       data / "storage" / "d3", true},
      {"a domain that a link in a storage mount point leads to", {}, data / "linked", true},
      {"a directory beside them", {big}, data / "beside", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> program = {mail_program()};
    for (const std::string& word : deploying_restore(row.target, alice_inboxes_)) program.push_back(word);
    expect_restore(with_binds(row.binds, program), row.live);
  }
}

// A domain kept on another disk, reached by a link among the domains: a restore into the
// directory that link leads to is one into the live store, with no mount that shows the store
// there and no recorded account path to tell. A directory beside it is not.
TEST_F(MailLiveStoreTest, ADomainLinkedToAnotherFileSystemIsTheLiveStore) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const fs::path away = fs::path("/dev/shm") / dir_.path().filename();
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removed{away};
  fs::create_directories(away / "d2");
  fs::create_directories(away / "beside");
  fs::create_directories(base_ / "Domains");
  fs::create_directory_symlink(away / "d2", base_ / "Domains" / "d2");
  struct Row {
    const char* label;
    fs::path target;
    bool live;
  };
  const Row rows[] = {
      {"the linked domain's directory", away / "d2", true},
      {"a directory beside it", away / "beside", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    expect_restore(request(deploying_restore(row.target, alice_inboxes_), kShortWaits), row.live);
  }
}

// The shell runs every line that sets the base directory and keeps the last it reaches; the
// program reads the first. When they differ, the script tells nothing sure about where the
// live store is: a restore under the running server is refused before anything is stopped
// or restored, and without a server it goes on. Two spellings of one directory agree.
TEST_F(MailLiveStoreTest, TwoBaseDirectoryLinesThatDisagreeTellNothing) {
  const fs::path old_base = dir_.path() / "old-base";
  fs::create_directory(old_base);
  const std::string problem = "Unable to tell whether the restore writes into the live CommuniGate store: ";
  const std::string guarded = "if [ -d " + base_.string() + " ]; then BASEFOLDER=" + base_.string() + "; fi";
  const std::string two_directories = "the management script '" + script_path_.string() +
                                      "' sets the base directory to '" + old_base.string() +
                                      "' but otherwise in the line '" + guarded + "'";

  write_script("BASEFOLDER=" + old_base.string() + "\n" + guarded + "\n");
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "server running" : "server stopped");
    forget_runs();
    const pid_t server = running ? start_fake_server() : -1;
    put_back_snapshot();
    RunResult result = run_mail(deploying_restore(alice_.parent_path(), alice_inboxes_), kShortWaits);
    if (running) {
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(first_message(result.err, "ERROR: "),
                "ERROR: " + problem + two_directories + "; nothing was stopped or restored")
          << result.err;
      EXPECT_EQ(events(), std::vector<std::string>{}) << "the server was not touched";
      EXPECT_FALSE(archiver_ran()) << "nothing was restored";
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.err.find("WARNING: " + problem + two_directories + "; the server does not run"),
                std::string::npos)
          << result.err;
      EXPECT_TRUE(archiver_ran()) << result.err;
      EXPECT_EQ(events(), std::vector<std::string>{}) << "nothing to stop, nothing to start";
    }
    end_servers(server);
  }

  write_script("BASEFOLDER=" + base_.string() + "/\nexport BASEFOLDER=\"" + base_.string() + "\"\n");
  forget_runs();
  const pid_t server = start_fake_server();
  put_back_snapshot();
  RunResult result = run_mail(deploying_restore(alice_.parent_path(), alice_inboxes_), kShortWaits);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(events(), kStoppedAndStarted) << "one directory, spelled twice: in place\n" << result.err;
  end_servers(server);
}

// A restore in place holds every account its settings name, whichever test found it in
// place: a sliced backup of such an account that waits at its archiver keeps its stubs, and
// the restore waits for it.
TEST_F(MailLiveStoreTest, ARestoreHoldsEveryAccountItsSettingsNameAgainstASlicedBackup) {
  const std::string waits = "INFO: Another backup or restore of the mailbox '" + alice_.string() +
                            "' is running: waiting for it to finish";
  struct Row {
    const char* label;
    std::string settings;
  };
  const Row rows[] = {
      {"in place by the base directory alone", alice_inboxes_},
      {"the recorded path names bob, the stub directories alice",
       "user_mailbox_path:" + bob_.string() + "," + alice_inboxes_},
  };
  const fs::path gate = dir_.path() / "gate";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    forget_runs();
    fs::remove(gate);
    fs::remove(archive_path("arch2"));
    const pid_t server = start_fake_server();
    RunningProgram backup(request(backup_args("d1/alice.macnt", {"-e", "file_slicing:t"}, "arch2"),
                                  {{"KSFD_STANDIN_GATE", gate.string()}}));
    ASSERT_TRUE(wait_until([&] { return backup.err_so_far().find("Stub files written") != std::string::npos; }, 30s))
        << backup.err_so_far();
    put_back_snapshot();
    RunningProgram restore(request(deploying_restore(alice_.parent_path(), row.settings), kShortWaits));
    const bool waited =
        wait_until([&] { return restore.err_so_far().find(waits) != std::string::npos; }, 30s);
    write_file(gate, "");
    RunResult backed_up = backup.wait();
    RunResult restored = restore.wait();
    EXPECT_TRUE(waited) << restored.err;
    EXPECT_EQ(backed_up.status, 0) << backed_up.err;
    EXPECT_EQ(restored.status, 0) << restored.err;
    const std::vector<std::string> members = tar_members(archive_path("arch2"));
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(members.begin(), members.end(),
                                                     [](const std::string& name) { return name.ends_with(".kscp"); })),
              messages_.size())
        << "the backup archived every stub";
    EXPECT_FALSE(holds_stub(alice_)) << "no stub left in the live account";
    EXPECT_EQ(events(), kStoppedAndStarted);
    end_servers(server);
  }
}

}  // namespace
}  // namespace ks::e2e
