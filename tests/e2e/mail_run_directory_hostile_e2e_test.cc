// The run directory against a third account (not root, not the agent's): what it can plant on
// the way to the run directory or in a sticky directory that holds it. No run may follow what
// that account can replace, the advice a refusal prints changes nothing that account chose when
// it is followed, and the installation gives the agent nothing that account made.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAgent = 1000;
constexpr uid_t kOther = 65534;

// What the other account owns (a link or a directory, not followed).
void give_to_other(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0) << path; }

struct Owned {
  uid_t uid;
  mode_t mode;
  bool operator==(const Owned&) const = default;
};
Owned owned(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_mode & 07777};
}

class RunDirectoryHostileTest : public MailTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: plants files of another account";
    add_account("d1", "u");
    start_server();
    ::chmod(elsewhere_.path().c_str(), 0755);
    ::chmod(sticky_.path().c_str(), 01777);
    fs::create_directories(victim());
    ::chmod(victim().c_str(), 0755);
    fs::remove_all(run_directory());
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    if (fs::is_symlink(var())) put_var_back();
    ::chmod((var() / "run").c_str(), 0755);
    fs::remove_all(run_directory());
    write_config(default_config());
  }

  static fs::path var() { return fs::path(install_root()) / "var"; }
  static fs::path run_directory() { return var() / "run/ks_module_communigate_pro_mail"; }
  fs::path victim() const { return elsewhere_.path() / "victim"; }

  // <root>/var made a link to `target`, exchanged in one step with the real one.
  void link_var(const fs::path& target) {
    const fs::path link = fs::path(install_root()) / "var.link";
    fs::create_directory_symlink(target, link);
    ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, var().c_str(), RENAME_EXCHANGE), 0);
  }
  void put_var_back() {
    const fs::path link = fs::path(install_root()) / "var.link";
    ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, var().c_str(), RENAME_EXCHANGE), 0);
    fs::remove(link);
  }

  // The command a refusal of the run directory tells root to run, run as it is printed.
  static int follow_advice(const std::string& err) {
    const std::string marker = "make it as root with '";
    const std::size_t at = err.find(marker);
    if (at == std::string::npos) return -1;
    const std::size_t from = at + marker.size();
    return system_command("/bin/sh", {"-c", err.substr(from, err.find('\'', from) - from)});
  }

  TempDir elsewhere_{"elsewhere"};
  TempDir sticky_{"sticky"};
};

// <root>/var leads through a link of the other account (in a sticky directory, where it alone
// may change it) to a directory of root's: the other account can make the next run meet its
// runs in another run directory, so the link is not followed.
TEST_F(RunDirectoryHostileTest, ALinkOnTheWayThatAnotherAccountCanReplaceIsNotFollowed) {
  fs::create_directories(elsewhere_.path() / "var");
  const fs::path hop = sticky_.path() / "hop";
  fs::create_directory_symlink(elsewhere_.path() / "var", hop);
  give_to_other(hop);
  link_var(hop);
  RunResult backup = run_mail(backup_args("d1/u.macnt"));
  EXPECT_EQ(backup.status, 1) << backup.err;
  EXPECT_NE(backup.err.find("'" + hop.string() + "' is a symbolic link of another account (owner nobody"),
            std::string::npos)
      << backup.err;
  EXPECT_FALSE(fs::exists(elsewhere_.path() / "var/run")) << backup.err;
}

// A refusal's advice, followed at once, gives away nothing the other account pointed it at.
TEST_F(RunDirectoryHostileTest, FollowingTheAdviceGivesAwayNothingAnotherAccountChose) {
  const Owned before = owned(victim());
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"the run directory a link of the other account's in a sticky <root>/var/run",
       [&] {
         ::chmod((var() / "run").c_str(), 01777);
         fs::create_directory_symlink(victim(), run_directory());
         give_to_other(run_directory());
       }},
      {"<root>/var a link to a directory of the other account's",
       [&] {
         const fs::path theirs = sticky_.path() / "theirs";
         fs::create_directories(theirs / "run");
         fs::create_directory_symlink(victim(), theirs / "run/ks_module_communigate_pro_mail");
         for (const fs::path& p : {theirs, theirs / "run", theirs / "run/ks_module_communigate_pro_mail"}) {
           give_to_other(p);
         }
         link_var(theirs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    RunResult backup = run_mail(backup_args("d1/u.macnt"));
    EXPECT_EQ(backup.status, 1) << backup.err;
    follow_advice(backup.err);
    EXPECT_EQ(owned(victim()), before) << backup.err;
    TearDown();
    ::chmod(victim().c_str(), 0755);
    ::chown(victim().c_str(), 0, 0);
  }
}

// An upgrade where the other account made the run directory (in a sticky <root>/var/run, with a
// name of its own in it), or made it a link to a directory of root's (under a <root>/var that
// leads to a directory of the other account's): the installation gives the agent's account
// neither that directory nor the link's target.
TEST_F(RunDirectoryHostileTest, TheInstallationGivesTheAgentNothingAnotherAccountMade) {
  const fs::path config = fs::path(install_root()) / "etc/ks_module_communigate_pro_mail.conf";
  const Owned before = owned(victim());
  {
    SCOPED_TRACE("the run directory the other account's, in a sticky <root>/var/run");
    ::chmod((var() / "run").c_str(), 01777);
    fs::create_directory(run_directory());
    write_file(run_directory() / "archiver.1.1", "planted\n");
    give_to_other(run_directory());
    give_to_other(run_directory() / "archiver.1.1");
    ASSERT_EQ(::chown(config.c_str(), kAgent, kAgent), 0);
    ASSERT_EQ(system_command(KS_E2E_CMAKE, {"--install", KS_E2E_BINARY_DIR}), 0);
    EXPECT_FALSE(owned(run_directory()).uid == kAgent && fs::exists(run_directory() / "archiver.1.1"))
        << "the other account's directory and name were given to the agent's account";
    TearDown();
  }
  {
    SCOPED_TRACE("the run directory root's but open to others, with the other account's name in it");
    fs::create_directory(run_directory());
    ::chmod(run_directory().c_str(), 0777);
    write_file(run_directory() / "archiver.1.1", "planted\n");
    give_to_other(run_directory() / "archiver.1.1");
    ASSERT_EQ(::chown(config.c_str(), kAgent, kAgent), 0);
    ASSERT_EQ(system_command(KS_E2E_CMAKE, {"--install", KS_E2E_BINARY_DIR}), 0);
    EXPECT_NE(owned(run_directory()).uid, kAgent) << "the directory and the other account's name in it were given to "
                                                     "the agent's account";
    TearDown();
  }
  {
    SCOPED_TRACE("<root>/var a link to a directory of the other account's");
    const fs::path theirs = sticky_.path() / "theirs";
    fs::create_directories(theirs / "run");
    fs::create_directory_symlink(victim(), theirs / "run/ks_module_communigate_pro_mail");
    for (const fs::path& p : {theirs, theirs / "run", theirs / "run/ks_module_communigate_pro_mail"}) give_to_other(p);
    link_var(theirs);
    ASSERT_EQ(::chown(config.c_str(), kAgent, kAgent), 0);
    ASSERT_EQ(system_command(KS_E2E_CMAKE, {"--install", KS_E2E_BINARY_DIR}), 0);
    EXPECT_EQ(owned(victim()), before);
  }
}

}  // namespace
}  // namespace ks::e2e
