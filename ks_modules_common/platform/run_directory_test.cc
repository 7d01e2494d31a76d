// The run directory's trust rule: whose directories it relies on (root, this process's user,
// the configuration's owner), what they must keep closed, links on the way to it, and the runs
// of root and of the configuration's owner sharing it.
#include "ks_modules_common/platform/run_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRunner = 1000;
constexpr uid_t kAgent = 2000;
constexpr uid_t kOther = 3000;

struct stat directory_of(uid_t owner, mode_t mode) {
  struct stat st {};
  st.st_uid = owner;
  st.st_mode = S_IFDIR | mode;
  return st;
}

TEST(RunDirectoryTrust, DirectoriesOnTheWayKeepTheirEntriesOnlyWhenNoOtherAccountCanReplaceThem) {
  const TrustedAccounts trusted{kRunner, kAgent};
  struct Row {
    const char* label;
    uid_t owner;
    mode_t mode;
    uid_t entry_owner;
    bool kept;
  };
  const Row rows[] = {
      {"root's, closed", 0, 0755, kOther, true},
      {"this process's user's", kRunner, 0700, kOther, true},
      {"the configuration owner's", kAgent, 0755, kOther, true},
      {"another account's", kOther, 0755, 0, false},
      {"group may write", 0, 0775, 0, false},
      {"others may write", 0, 0757, 0, false},
      {"sticky, entry root's", 0, 01777, 0, true},
      {"sticky, entry the configuration owner's", 0, 01777, kAgent, true},
      {"sticky, entry another account's", 0, 01777, kOther, false},
      {"sticky but another account's", kOther, 01777, 0, false},
  };
  for (const Row& row : rows) {
    const Distrust why =
        distrust_holder(directory_of(row.owner, row.mode), directory_of(row.entry_owner, 0755), trusted, "/d", "/d/e");
    EXPECT_EQ(why.empty(), row.kept) << row.label << ": " << why.why;
  }
  struct stat file = directory_of(0, 0755);
  file.st_mode = S_IFREG | 0755;
  EXPECT_FALSE(distrust_holder(file, file, trusted, "/d", "/d/e").empty());
}

// What must change is the component at fault: an entry of another account in a sticky
// directory is the entry's own fault, not the sticky directory's.
TEST(RunDirectoryTrust, TheFaultIsTheComponentThatMustChange) {
  const TrustedAccounts trusted{kRunner, kAgent};
  struct Row {
    const char* label;
    struct stat directory;
    uid_t entry_owner;
    std::string at;
  };
  const Row rows[] = {
      {"another account's directory", directory_of(kOther, 0755), 0, "/d"},
      {"others may write, not sticky", directory_of(0, 0777), 0, "/d"},
      {"sticky, entry another account's", directory_of(0, 01777), kOther, "/d/e"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(distrust_holder(row.directory, directory_of(row.entry_owner, 0755), trusted, "/d", "/d/e").at, row.at)
        << row.label;
  }
}

// A path in a command for root's shell: as it is when nothing in it means anything to the
// shell, else in single quotes.
TEST(RunDirectoryTrust, APathIsOneWordOfTheShell) {
  struct Row {
    const char* label;
    std::string path;
    std::string word;
  };
  const Row rows[] = {
      {"plain", "/opt/k_1/var/run/p.d-x", "/opt/k_1/var/run/p.d-x"},
      {"blank", "/opt/my root/var", "'/opt/my root/var'"},
      {"single quote", "/opt/it's", "'/opt/it'\\''s'"},
      {"shell syntax", "/opt/$(reboot);x", "'/opt/$(reboot);x'"},
      {"empty", "", "''"},
  };
  for (const Row& row : rows) EXPECT_EQ(shell_word(row.path), row.word) << row.label;
}

TEST(RunDirectoryTrust, TheRunDirectoryIsOneOfTheProgramsAccountsAndClosed) {
  struct Row {
    const char* label;
    uid_t owner;
    mode_t mode;
    std::optional<uid_t> configuration_owner;
    bool trusted;
  };
  const Row rows[] = {
      {"root's", 0, 0700, kAgent, true},
      {"this process's user's", kRunner, 0700, kAgent, true},
      {"the configuration owner's", kAgent, 0700, kAgent, true},
      {"the configuration owner's, readable by all", kAgent, 0755, kAgent, true},
      {"no configuration", kAgent, 0700, std::nullopt, false},
      {"another account's", kOther, 0700, kAgent, false},
      {"group may write", kAgent, 0770, kAgent, false},
      {"sticky, all may write", 0, 01777, kAgent, false},
  };
  for (const Row& row : rows) {
    const std::string why =
        distrust_run_directory(directory_of(row.owner, row.mode), TrustedAccounts{kRunner, row.configuration_owner}, "/r");
    EXPECT_EQ(why.empty(), row.trusted) << row.label << ": " << why;
    if (!row.trusted) {
      EXPECT_NE(why.find("'/r' is not the program's own"), std::string::npos) << why;
    }
  }
}

// On the file system, as root: accounts are given with chown and taken with setresuid.
class RunDirectoryAccounts : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give directories to other accounts";
    ::chmod(dir_.path().c_str(), 0755);
    fs::create_directory(dir_ / "etc");
    fixtures::write_file(place_.configuration, "admin_password: x\n");
  }
  void give(const std::string& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path; }
  // Runs `body` in a child as the account nobody; what it returned.
  static std::string as_nobody(const std::function<std::string()>& body) { return fixtures::as_account(kNobody, body); }
  // Makes <root>/var/run as the installation does.
  void install() {
    fs::create_directories(dir_ / "var/run");
    ::chmod((dir_ / "var").c_str(), 0755);
    ::chmod((dir_ / "var/run").c_str(), 0755);
  }

  fixtures::ScratchDir dir_;
  RunDirectoryPlace place_{dir_.path(), "var/run/program", dir_ / "etc/program.conf"};
};

// A run directory that root makes belongs to the configuration's owner, whose runs use it as
// root's do; the refusal of a run that cannot make it names the run directory, its account
// and the command that makes it.
TEST_F(RunDirectoryAccounts, RootMakesItForTheConfigurationsOwnerAndARefusalSaysHowToMakeIt) {
  install();
  give(place_.configuration, kNobody);
  std::string problem;
  EXPECT_EQ(as_nobody([&] {
              std::string why;
              const UniqueFd fd = open_run_directory(place_, true, &why);
              return fd.is_open() ? std::string("opened") : why;
            }),
            "'" + place_.path() + "' could not be made or opened: Permission denied; it must be a directory of the account nobody that no other account may write "
                "in: make it as root with 'install -d -o nobody -m 0700 " + place_.path() + "'");

  const UniqueFd made = open_run_directory(place_, true, &problem);
  ASSERT_TRUE(made.is_open()) << problem;
  struct stat st {};
  ASSERT_EQ(::stat(place_.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // What root makes there is nobody's too.
  const UniqueFd file = open_run_file(made.get(), "record", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(file.is_open());
  ASSERT_EQ(::stat((place_.path() + "/record").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);

  EXPECT_EQ(as_nobody([&] {
              std::string why;
              const UniqueFd fd = open_run_directory(place_, true, &why);
              if (!fd.is_open()) return why;
              return UniqueFd(::openat(fd.get(), "record", O_RDWR)).is_open() ? std::string("used") : "record unusable";
            }),
            "used");
  // Given to another account, the configuration's owner is no longer trusted.
  give(place_.configuration, 0);
  EXPECT_FALSE(open_run_directory(place_, true, &problem).is_open());
  EXPECT_NE(problem.find("'" + place_.path() + "' is not the program's own (owner nobody, mode 700)"), std::string::npos)
      << problem;
  // Not given to root by the advice: what another account made there stays another's.
  EXPECT_TRUE(problem.ends_with("; it must be a directory of the account root that no other account may write in: "
                                "remove what is in its place as root, then run the program again"))
      << problem;
}

// A var (or var/run) that is a link is followed when nothing on its way can be replaced by
// another account: each link of a chain in a closed directory or, in a sticky one, a trusted
// account's; every directory it leads through closed or sticky with a trusted entry. A refusal
// names what must change, and no command: install -d would follow the links.
TEST_F(RunDirectoryAccounts, ALinkOnTheWayIsFollowedWhenNoOtherAccountCanReplaceAnythingOnIt) {
  give(place_.configuration, kNobody);
  const std::string data = dir_ / "data";
  fs::create_directories(data + "/closed/var/run");
  fs::create_directories(data + "/sticky/var/run");
  fs::create_directories(data + "/open/var/run");
  ::chmod((data + "/sticky").c_str(), 01777);
  ::chmod((data + "/open").c_str(), 0777);
  const std::string var = dir_ / "var";
  const std::string hop = data + "/sticky/hop";
  const auto hop_to = [&](const std::string& target, uid_t owner) {
    fs::create_directory_symlink(target, hop);
    give(hop, owner);
  };
  struct Row {
    const char* label;
    std::string target;
    std::function<void()> arrange;
    std::string at;  // what must change; empty when followed
  };
  const Row rows[] = {
      {"closed directories", data + "/closed/var", [] {}, ""},
      {"relative", "data/closed/var", [] {}, ""},
      {"relative, climbing", "data/sticky/../closed/./var", [] {}, ""},
      {"in a sticky directory, the entry root's", data + "/sticky/var", [] {}, ""},
      {"in a sticky directory, the entry the configuration owner's", data + "/sticky/var",
       [&] { give(data + "/sticky/var", kNobody); }, ""},
      {"in a sticky directory, the entry another account's", data + "/sticky/var",
       [&] { give(data + "/sticky/var", 1000); }, data + "/sticky/var"},
      {"in a directory all may write", data + "/open/var", [] {}, data + "/open"},
      {"a target's run another account's", data + "/closed/var", [&] { give(data + "/closed/var/run", 1000); },
       var + "/run"},
      {"nowhere", data + "/missing", [] {}, var},
      {"the link in a directory all may write", data + "/closed/var", [&] { ::chmod(dir_.path().c_str(), 0777); },
       dir_.path()},
      {"through root's link in a sticky directory", hop, [&] { hop_to(data + "/closed/var", 0); }, ""},
      {"through a relative link of root's", hop, [&] { hop_to("../closed/var", 0); }, ""},
      {"through another account's link in a sticky directory", hop, [&] { hop_to(data + "/closed/var", 1000); },
       hop},
      {"through another account's relative link", "data/sticky/hop", [&] { hop_to("../closed/var", 1000); }, hop},
      {"a loop", hop, [&] { hop_to(hop, 0); }, var},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(var);
    fs::create_directory_symlink(row.target, var);
    row.arrange();
    std::string problem;
    const UniqueFd fd = open_run_directory(place_, true, &problem);
    EXPECT_EQ(fd.is_open(), row.at.empty()) << problem;
    if (fd.is_open()) {
      struct stat st {};
      ASSERT_EQ(::stat((fs::path(var) / "run/program").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      fs::remove(fs::path(var) / "run/program");
    } else {
      EXPECT_TRUE(problem.starts_with("'" + place_.path() + "' is not to be trusted: ")) << problem;
      EXPECT_TRUE(problem.ends_with("; '" + row.at + "' must belong to root or the account nobody and no other "
                                    "account may write in it: the run directory '" + place_.path() +
                                    "' is used only then"))
          << problem;
    }
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* kept : {"/closed/var", "/closed/var/run", "/sticky/var"}) give(data + kept, 0);
    fs::remove(hop);
  }
}

// The advice a refusal ends with, for what is in the run directory's place: the command that
// makes it only where running it at once can give the account nothing another account chose.
TEST_F(RunDirectoryAccounts, TheAdviceGivesTheAccountNothingAnotherAccountChose) {
  install();
  give(place_.configuration, kNobody);
  const std::string run = place_.path();
  const std::string var_run = dir_ / "var/run";
  const std::string make_it = "; it must be a directory of the account nobody that no other account may write in: "
                              "make it as root with 'install -d -o nobody -m 0700 " + run + "'";
  const std::string remove_it = "; it must be a directory of the account nobody that no other account may write "
                                "in: remove what is in its place as root, then run the program again";
  const std::string close_var_run = "; '" + var_run + "' must belong to root or the account nobody and no other "
                                    "account may write in it: the run directory '" + run + "' is used only then";
  struct Row {
    const char* label;
    std::function<void()> arrange;
    std::string advice;
  };
  const Row rows[] = {
      {"missing", [] {}, make_it},
      {"root's, open to others", [&] { fs::create_directory(run); }, make_it},
      {"a link of root's", [&] { fs::create_directory_symlink(dir_ / "etc", run); },
       "; it must be a directory of the account nobody that no other account may write in: remove the link as root "
       "with 'rm " + run + "', then run the program again"},
      {"a link of another account's in a sticky var/run",
       [&] {
         ::chmod(var_run.c_str(), 01777);
         fs::create_directory_symlink(dir_ / "etc", run);
         give(run, 1000);
       },
       close_var_run},
      {"another account's directory", [&] { fs::create_directory(run); give(run, 1000); }, remove_it},
      {"another account's directory in a sticky var/run",
       [&] {
         ::chmod(var_run.c_str(), 01777);
         fs::create_directory(run);
         give(run, 1000);
       },
       remove_it},
      {"a file", [&] { fixtures::write_file(run, ""); }, remove_it},
      {"another account's directory closed to it",
       [&] {
         fs::create_directory(run);
         ::chmod(run.c_str(), 0700);
         give(run, 1000);
       },
       remove_it},
      {"var/run another account's, closed to it",
       [&] {
         ::chmod(var_run.c_str(), 0700);
         give(var_run, 1000);
       },
       "; '" + var_run + "' must belong to root or the account nobody and no other account may write in it: the run "
       "directory '" + run + "' is used only then"},
      {"var/run root's, others may write but not read, a link of another account's in it",
       [&] {
         ::chmod(var_run.c_str(), 01733);
         fs::create_directory_symlink(dir_ / "etc", run);
         give(run, 1000);
       },
       close_var_run},
      {"root's, others may write, another account's entry in it",
       [&] {
         fs::create_directory(run);
         ::chmod(run.c_str(), 0777);
         fixtures::write_file(run + "/archiver.1.1", "");
         give(run + "/archiver.1.1", 1000);
       },
       remove_it},
      {"var/run root's, others may write but not read, nothing in it",
       [&] { ::chmod(var_run.c_str(), 0733); }, close_var_run},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    row.arrange();
    const std::string problem = as_nobody([&] {
      std::string why;
      const UniqueFd fd = open_run_directory(place_, true, &why);
      return fd.is_open() ? std::string("opened") : why;
    });
    EXPECT_TRUE(problem.starts_with("'" + run + "' ")) << problem;
    EXPECT_TRUE(problem.ends_with(row.advice)) << problem;
    fs::remove_all(run);
    ::chmod(var_run.c_str(), 0755);
    give(var_run, 0);
  }
}

// Whoever can open the run directory can hold its lock: one open to others is closed by a run
// that may (root's, its owner's) and refused by any other; what a run makes there can be
// opened by the other account's runs whatever the umask.
TEST_F(RunDirectoryAccounts, NoOtherAccountCanOpenTheRunDirectory) {
  install();
  give(place_.configuration, kNobody);
  const std::string run = place_.path();
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  const auto nobody_opens = [&] {
    return as_nobody([&] {
      std::string why;
      const UniqueFd fd = open_run_directory(place_, true, &why);
      return fd.is_open() ? std::string("opened") : why;
    });
  };
  fs::create_directory(run);
  ::chmod(run.c_str(), 0755);
  give(run, kNobody);
  EXPECT_EQ(nobody_opens(), "opened");
  EXPECT_EQ(mode_of(run), 0700u);

  ::chmod(run.c_str(), 0750);
  std::string problem;
  EXPECT_TRUE(open_run_directory(place_, true, &problem).is_open()) << problem;
  EXPECT_EQ(mode_of(run), 0700u);

  give(run, 0);
  ::chmod(run.c_str(), 0755);
  EXPECT_EQ(nobody_opens(), "'" + run + "' may be opened by other accounts (owner root, mode 755): they could hold "
                                        "its lock; it must be a directory of the account nobody that no other account "
                                        "may write in: make it as root with 'install -d -o nobody -m 0700 " + run + "'");
  EXPECT_EQ(mode_of(run), 0755u);

  give(run, kNobody);
  ::chmod(run.c_str(), 0700);
  const mode_t umask = ::umask(0477);
  const UniqueFd directory = open_run_directory(place_, true, &problem);
  const UniqueFd file = open_run_file(directory.get(), "record", O_WRONLY | O_CREAT | O_EXCL);
  ::umask(umask);
  ASSERT_TRUE(file.is_open()) << problem;
  EXPECT_EQ(mode_of(run + "/record"), 0600u);
}

}  // namespace
}  // namespace ks
