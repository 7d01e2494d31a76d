// The program installed as the operator's instructions say, run by the account the backup agent
// runs modules as and by root on one installation: the agent's listing, backups and restores
// run on a fresh installation and after an upgrade; the runs of either account work after the
// other's, after a killed run of the other too, and still refuse a second run on one snapshot
// directory; a <root>/var that is a link to a directory nobody else can change serves both.
// The installation root is the test tree's; what a test changes in it (the run directory, the
// configuration's owner, a var made a link) it puts back.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// The account the agent runs modules as (an account of this machine other than root).
constexpr uid_t kAgent = 1000;

class MailAgentAccountTest : public MailTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: installs as root and runs the program as another account";
    account_ = add_account("d1", "u");
    write_sample_account(account_);
    add_account("d1", "v");
    start_server();
    fs::remove_all(run_directory());
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    if (fs::is_symlink(var())) swap_var();
    if (fs::is_symlink(configuration())) fs::remove(configuration());
    fs::remove_all(run_directory());
    // The configuration goes back to root, whose runs the other tests are.
    write_config(default_config());
  }

  static fs::path var() { return fs::path(install_root()) / "var"; }
  static fs::path run_directory() { return var() / "run/ks_module_communigate_pro_mail"; }
  static fs::path configuration() { return fs::path(install_root()) / "etc/ks_module_communigate_pro_mail.conf"; }

  // The operator's steps: the installation, then the configuration given to the agent's
  // account, with its run directory.
  static void install() {
    ASSERT_EQ(system_command(KS_E2E_CMAKE, {"--install", KS_E2E_BINARY_DIR}), 0);
  }
  void give_configuration_to_agent() {
    write_config(default_config());
    const fs::path config = fs::path(install_root()) / "etc/ks_module_communigate_pro_mail.conf";
    ASSERT_EQ(::chown(config.c_str(), kAgent, kAgent), 0);
    ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
  }
  static void make_run_directory_for_agent() {
    ASSERT_EQ(system_command("/usr/bin/install", {"-d", "-o", std::to_string(kAgent), "-m", "0700", run_directory()}), 0);
  }
  // The mail store, the work directory and the archive store, the agent's to read and write.
  void give_tree_to_agent() {
    ASSERT_EQ(system_command("/bin/chown", {"-R", fmt::format("{}:{}", kAgent, kAgent), dir_.str()}), 0);
  }

  // `base` run as the agent's account.
  static RunRequest as_agent(RunRequest base) {
    base.args.insert(base.args.begin(), {fmt::format("--reuid={}", kAgent), fmt::format("--regid={}", kAgent),
                                         "--clear-groups", base.program});
    base.program = "/usr/bin/setpriv";
    return base;
  }
  RunResult agent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return run(as_agent(request(args, env)));
  }

  // A backup of `resource` into archive `name` stopped at its archiver and killed (the
  // archiver with it): what it left in the run directory and the resource's lock stays.
  void kill_at_archiver(bool by_agent, const std::string& resource, const std::string& name) {
    const fs::path gate = dir_.path() / ("gate." + name);
    RunRequest held = request(backup_args(resource, {}, name), {{"KSFD_STANDIN_GATE", gate.string()}});
    RunningProgram run(by_agent ? as_agent(held) : held);
    pid_t archiver = 0;
    ASSERT_TRUE(wait_until([&] { return (archiver = archiver_at(gate)) != 0; }, 30s)) << run.err_so_far();
    // The program first: it would end on its own, letting go of everything, once its archiver
    // had ended.
    run.send_signal(SIGKILL);
    EXPECT_TRUE(wait_until([&] { return !alive(run.pid()); }, 30s));
    ::kill(archiver, SIGKILL);
    EXPECT_TRUE(run.wait().signaled);
  }
  static pid_t archiver_at(const fs::path& gate) {
    for (pid_t pid : processes_with_environment("KSFD_STANDIN_GATE", gate.string())) {
      if (read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "ksfd\n") return pid;
    }
    return 0;
  }
  static std::vector<std::string> left_in_run_directory() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run_directory())) names.push_back(entry.path().filename());
    return names;
  }

  // Makes <root>/var a link to a directory elsewhere (or puts it back): exchanged in one step,
  // as other programs of the test tree may use <root>/var meanwhile.
  void swap_var() {
    const fs::path link = fs::path(install_root()) / "var.link";
    if (!fs::is_symlink(var())) {
      ::chmod(elsewhere_.path().c_str(), 0755);
      fs::create_directory(elsewhere_.path() / "var");
      fs::create_directory_symlink(elsewhere_.path() / "var", link);
    }
    ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, var().c_str(), RENAME_EXCHANGE), 0);
    if (!fs::is_symlink(var())) fs::remove(link);
  }

  fs::path account_;
  TempDir elsewhere_{"data"};
};

// After the operator's installation, the agent's account lists, backs up and restores into a
// separate directory.
TEST_F(MailAgentAccountTest, AfterTheInstallationTheAgentsAccountListsBacksUpAndRestores) {
  install();
  give_configuration_to_agent();
  make_run_directory_for_agent();
  give_tree_to_agent();
  RunResult list = agent({"-L"});
  EXPECT_EQ(list.status, 0) << list.err;
  RunResult backup = agent(backup_args("d1/u.macnt"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  const fs::path separate = dir_.path() / "separate";
  fs::create_directory(separate);
  give_tree_to_agent();
  RunResult restore = agent(restore_args(separate.string(), {"-e", "user_mailbox_path:" +
                                                                       module_setting(backup, "user_mailbox_path") +
                                                                       ",user_inboxes:" +
                                                                       module_setting(backup, "user_inboxes")}));
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(tree_contents(separate / "u.macnt"), tree_contents(account_));
}

// An upgrade of an installation whose run directory an earlier build's run of root made (with
// what a killed run of it left there): the installation gives it to the agent's account.
TEST_F(MailAgentAccountTest, AfterAnUpgradeTheAgentsAccountBacksUp) {
  install();
  give_configuration_to_agent();
  fs::create_directories(run_directory());
  ::chmod(run_directory().c_str(), 0700);
  for (const char* left : {"snapshot.1.2.arch.snap_dir", "waiter.999999999.1", "archiver.999999999.1"}) {
    write_file(run_directory() / left, "");
    fs::permissions(run_directory() / left, fs::perms::owner_read | fs::perms::owner_write);
  }
  give_tree_to_agent();
  install();
  RunResult backup = agent(backup_args("d1/u.macnt"));
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_FALSE(fs::exists(run_directory() / "snapshot.1.2.arch.snap_dir")) << "the killed run's hold stayed";
}

// An upgrade of an installation whose configuration is a link to the agent's file elsewhere:
// the installation gives the run directory to the owner the program sees, the file's.
TEST_F(MailAgentAccountTest, AfterAnUpgradeWithALinkedConfigurationTheAgentsAccountBacksUp) {
  install();
  give_configuration_to_agent();
  const fs::path kept = elsewhere_.path() / "ks_module_communigate_pro_mail.conf";
  ::chmod(elsewhere_.path().c_str(), 0755);
  fs::copy_file(configuration(), kept);
  ASSERT_EQ(::chown(kept.c_str(), kAgent, kAgent), 0);
  fs::remove(configuration());
  fs::create_symlink(kept, configuration());
  give_tree_to_agent();
  install();
  struct stat st {};
  ASSERT_EQ(::stat(run_directory().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kAgent);
  RunResult backup = agent(backup_args("d1/u.macnt"));
  EXPECT_EQ(backup.status, 0) << backup.err;
}

// Root and the agent's account on one installation, in either order, after a killed run of
// the other; a run on a snapshot directory that the other's run holds is refused either way.
TEST_F(MailAgentAccountTest, RootAndTheAgentsAccountRunAfterEachOther) {
  install();
  give_configuration_to_agent();
  make_run_directory_for_agent();
  give_tree_to_agent();
  RunResult root_first = run_mail(backup_args("d1/u.macnt", {}, "root1"));
  EXPECT_EQ(root_first.status, 0) << root_first.err;
  give_tree_to_agent();
  RunResult agent_after = agent(backup_args("d1/u.macnt", {}, "agent1"));
  EXPECT_EQ(agent_after.status, 0) << agent_after.err;
  RunResult root_after = run_mail(backup_args("d1/u.macnt", {}, "root2"));
  EXPECT_EQ(root_after.status, 0) << root_after.err;

  // A killed run leaves its snapshot hold and the resource's lock behind.
  for (const bool agent_killed : {false, true}) {
    SCOPED_TRACE(agent_killed ? "the agent's run killed" : "root's run killed");
    give_tree_to_agent();
    kill_at_archiver(agent_killed, "d1/u.macnt", agent_killed ? "agent_killed" : "root_killed");
    EXPECT_FALSE(left_in_run_directory().empty());
    give_tree_to_agent();
    const std::vector<std::string> next = backup_args("d1/u.macnt", {}, agent_killed ? "root3" : "agent2");
    RunResult after = agent_killed ? run_mail(next) : agent(next);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(left_in_run_directory().empty());
  }

  // One snapshot directory, two runs (backups of two accounts into one archive name).
  for (const bool agent_holds : {false, true}) {
    SCOPED_TRACE(agent_holds ? "the agent's run holds" : "root's run holds");
    give_tree_to_agent();
    const fs::path gate = dir_.path() / "gate";
    fs::remove(gate);
    const std::string name = agent_holds ? "shared_a" : "shared_r";
    RunRequest held = request(backup_args("d1/u.macnt", {}, name), {{"KSFD_STANDIN_GATE", gate.string()}});
    RunningProgram holder(agent_holds ? as_agent(held) : held);
    ASSERT_TRUE(wait_until([&] { return archiver_at(gate) != 0; }, 30s)) << holder.err_so_far();
    const std::vector<std::string> second_args = backup_args("d1/v.macnt", {}, name);
    RunResult second = agent_holds ? run_mail(second_args) : agent(second_args);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("Can't run more than one task on the snapshot directory '" + work_ + "/" + name +
                              ".snap_dir' at the same time: the run of process "),
              std::string::npos)
        << second.err;
    write_file(gate, "");
    RunResult first = holder.wait();
    EXPECT_EQ(first.status, 0) << first.err;
  }
}

// An in-place restore by root and a backup of the same account by the agent's account take
// turns: the backup waits for the account while the restore's archiver writes it.
TEST_F(MailAgentAccountTest, ARestoreInPlaceByRootAndABackupByTheAgentsAccountTakeTurns) {
  install();
  give_configuration_to_agent();
  make_run_directory_for_agent();
  give_tree_to_agent();
  RunResult backup = agent(backup_args("d1/u.macnt"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                               ",user_inboxes:" + module_setting(backup, "user_inboxes") +
                               ",without_deployment_restore:no";
  const pid_t server = start_fake_server();
  const fs::path gate = dir_.path() / "gate";
  RunningProgram restore(request(restore_args(account_.parent_path().string(), {"-e", settings}),
                                 with(kShortWaits, {{"KSFD_STANDIN_GATE", gate.string()}})));
  ASSERT_TRUE(wait_until([&] { return archiver_at(gate) != 0; }, 30s)) << restore.err_so_far();
  RunningProgram next_backup(as_agent(request(backup_args("d1/u.macnt", {}, "agent2"))));
  const bool waited = wait_until(
      [&] {
        return next_backup.err_so_far().find("INFO: Another backup or restore of the mailbox '" + account_.string() +
                                             "' is running: waiting for it to finish") != std::string::npos;
      },
      30s);
  write_file(gate, "");
  RunResult restored = restore.wait();
  RunResult backed_up = next_backup.wait();
  EXPECT_TRUE(waited) << backed_up.err;
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(backed_up.status, 0) << backed_up.err;
  EXPECT_EQ(events(), kStoppedAndStarted);
  ::kill(server, SIGKILL);
}

// A <root>/var that is a link to a directory of root's elsewhere serves the runs of root and of
// the agent's account.
TEST_F(MailAgentAccountTest, ALinkedVarServesRootAndTheAgentsAccount) {
  swap_var();
  install();
  give_configuration_to_agent();
  make_run_directory_for_agent();
  give_tree_to_agent();
  RunResult root_backup = run_mail(backup_args("d1/u.macnt", {}, "root1"));
  EXPECT_EQ(root_backup.status, 0) << root_backup.err;
  give_tree_to_agent();
  RunResult agent_backup = agent(backup_args("d1/u.macnt", {}, "agent1"));
  EXPECT_EQ(agent_backup.status, 0) << agent_backup.err;
  EXPECT_TRUE(fs::is_directory(elsewhere_.path() / "var/run/ks_module_communigate_pro_mail"));
}

}  // namespace
}  // namespace ks::e2e
