// The account's location: the account path through symbolic links, and the in-place test.
#include "ks_module_communigate_pro_mail/account_location.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

namespace fs = std::filesystem;

class MailboxPath : public ::testing::Test {
 protected:
  MailboxPath() {
    char pattern[] = "/tmp/mailbox_path_XXXXXX";
    root_ = fs::path(mkdtemp(pattern));
    fs::create_directories(root_ / "store" / "user1.macnt");
    fs::create_directories(root_ / "domains" / "d1");
  }
  ~MailboxPath() override { fs::remove_all(root_); }
  std::string resolve(const fs::path& path, bool* gave_up = nullptr) {
    std::string resolved;
    std::string error;
    const bool complete = resolve_mailbox_path(path.string(), &resolved, &error);
    if (gave_up != nullptr) *gave_up = !complete;
    return resolved;
  }
  fs::path root_;
};

TEST_F(MailboxPath, LinksAreFollowedAgainstTheirDirectory) {
  const std::string real = (root_ / "store" / "user1.macnt").string();
  EXPECT_EQ(resolve(root_ / "store" / "user1.macnt"), real) << "a directory stands";
  EXPECT_EQ(resolve(real + "/"), real) << "trailing slash dropped";

  fs::create_directory_symlink("../../store/user1.macnt", root_ / "domains" / "d1" / "rel.macnt");
  EXPECT_EQ(resolve(root_ / "domains" / "d1" / "rel.macnt"), real) << "one relative link";

  fs::create_directory_symlink("rel.macnt", root_ / "domains" / "d1" / "twice.macnt");
  EXPECT_EQ(resolve(root_ / "domains" / "d1" / "twice.macnt"), real) << "a link to a link";

  fs::create_directory_symlink(real, root_ / "domains" / "d1" / "abs.macnt");
  EXPECT_EQ(resolve(root_ / "domains" / "d1" / "abs.macnt"), real) << "an absolute link";

  EXPECT_EQ(resolve("//" + real.substr(1) + "/./"), real) << "leading double slash folded";
}

TEST_F(MailboxPath, ALinkLoopIsGivenUp) {
  fs::create_symlink("b", root_ / "a");
  fs::create_symlink("a", root_ / "b");
  bool gave_up = false;
  resolve(root_ / "a", &gave_up);
  EXPECT_TRUE(gave_up);
}

TEST_F(MailboxPath, RelativePathIsMadeAbsolute) {
  fs::path old = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(resolve("store/user1.macnt/"), (root_ / "store" / "user1.macnt").string());
  fs::current_path(old);
}

class InPlaceTest : public ::testing::Test {
 protected:
  ks::fixtures::ScratchDir scratch_;
  const fs::path work_ = scratch_.path();
};

TEST_F(InPlaceTest, InPlaceWhenTheAccountLiesDirectlyInTheWorkDirectory) {
  fs::create_directories(work_ / "live");
  fs::create_directory_symlink(work_ / "live", work_ / "alias");
  const std::string live = (work_ / "live").string();
  struct Row {
    const char* label;
    std::string recorded;
    std::string work;
    bool in_place;
  };
  const Row rows[] = {
      {"same directory by text", live + "/u.macnt", live, true},
      {"trailing slash", live + "/u.macnt/", live + "/", true},
      {"through a link alias", live + "/u.macnt", (work_ / "alias").string(), true},
      {"deeper inside", live + "/x/u.macnt", live, false},
      {"blanks lost on the way through -e", "/var/CommuniGate/Domains/d1/u.macnt", "/var/Communi Gate/Domains/d1", true},
      {"a no-break space lost through -e", "/var/CommuniGate/d1/u.macnt", "/var/Communi\xC2\xA0Gate/d1", true},
      {"an ideographic space lost through -e", "/var/CommuniGate/d1/u.macnt", "/var/Communi\xE3\x80\x80Gate/d1", true},
      {"a unit separator lost through -e", "/var/CommuniGate/d1/u.macnt", "/var/Communi\x1fGate/d1", true},
      {"elsewhere", "/var/other/u.macnt", live, false},
      {"nothing recorded", "", live, false},
  };
  for (const Row& row : rows) EXPECT_EQ(restores_in_place(row.recorded, row.work), row.in_place) << row.label;
}

TEST_F(InPlaceTest, AWorkDirectoryInTheBaseDirectoryIsFoundThroughLinks) {
  const fs::path base = work_ / "CommuniGate";
  fs::create_directories(base / "Domains" / "d1");
  fs::create_directories(work_ / "scratch");
  fs::create_directory_symlink(base / "Domains", work_ / "into-base");
  fs::create_directory_symlink(base, work_ / "base-alias");
  struct Row {
    const char* label;
    std::string work;
    std::string base;
    bool inside;
  };
  const Row rows[] = {
      {"the base directory itself", base.string(), base.string(), true},
      {"below it", (base / "Domains" / "d1").string(), base.string(), true},
      {"not yet created below it", (base / "Domains" / "d2" / "new").string(), base.string(), true},
      {"through a link into it", (work_ / "into-base" / "d1").string(), base.string(), true},
      {"a link to it as the base", (base / "Domains").string(), (work_ / "base-alias").string(), true},
      {"up and back in by dot-dot", (base / "Domains" / ".." / "Domains").string(), base.string(), true},
      {"a sibling sharing the name's start", (work_ / "CommuniGate2").string(), base.string(), false},
      {"elsewhere", (work_ / "scratch").string(), base.string(), false},
      {"above it", work_.string(), base.string(), false},
      {"no base directory", (base / "Domains").string(), "", false},
      {"a base directory that does not exist", (base / "Domains").string(), (base / "gone").string(), false},
  };
  for (const Row& row : rows) EXPECT_EQ(lies_in_directory(row.work, row.base), row.inside) << row.label;
}

// The store's directories that hold accounts may live elsewhere, reached from the store by
// a link (or a bind mount, which the whole-program tests make): a work directory there, found
// by its own path, is the live store all the same.
TEST_F(InPlaceTest, AWorkDirectoryThatIsADirectoryOfTheStoreThatHoldsAccountsIsInTheLiveStore) {
  const fs::path base = work_ / "CommuniGate";
  const fs::path away = work_ / "volume";
  for (const fs::path& directory :
       {base / "Domains" / "d1" / "u.macnt", away / "d2", away / "accounts" / "a.sub", away / "s.sub" / "t.sub",
        away / "r.sub", away / "notes", away / "else"}) {
    fs::create_directories(directory);
  }
  fs::create_directory_symlink(away / "accounts", base / "Accounts");
  fs::create_directory_symlink(away / "d2", base / "Domains" / "d2");
  fs::create_directory_symlink(away / "s.sub", away / "d2" / "s.sub");
  fs::create_directory_symlink(away / "notes", away / "d2" / "notes");
  // A link inside a real domain directory is not followed.
  fs::create_directory_symlink(away / "r.sub", base / "Domains" / "d1" / "r.sub");
  // Links that lead back up must not make the walk go round.
  fs::create_directory_symlink(base / "Domains", away / "d2" / "loop.sub");
  fs::create_directory_symlink(away / "d2", away / "s.sub" / "t.sub" / "back.sub");
  ks::fixtures::write_file(away / "d2" / "f.sub", "not a directory");
  // Storage mount points ("*.mnt"): of Domains, holding domains, one real and one a link; of
  // a domain and of Accounts, holding accounts.
  for (const fs::path& directory : {base / "Domains" / "st.mnt", away / "d3", away / "domains" / "d5", away / "d6",
                                    away / "stored" / "x.sub", away / "main"}) {
    fs::create_directories(directory);
  }
  fs::create_directory_symlink(away / "d3", base / "Domains" / "st.mnt" / "d3");
  fs::create_directory_symlink(away / "domains", base / "Domains" / "lk.mnt");
  fs::create_directory_symlink(away / "d6", away / "domains" / "d6");
  fs::create_directory_symlink(away / "stored", away / "d2" / "st.mnt");
  fs::create_directory_symlink(away / "main", away / "accounts" / "st.mnt");
  struct Row {
    const char* label;
    fs::path work;
    bool live;
  };
  const Row rows[] = {
      {"inside the base directory", base / "Domains" / "d1", true},
      {"a domain directory", away / "d2", true},
      {"below a domain directory, not yet made", away / "d2" / "new", true},
      {"Accounts", away / "accounts", true},
      {"an account subdirectory of Accounts", away / "accounts" / "a.sub", true},
      {"an account subdirectory of a domain", away / "s.sub", true},
      {"an account subdirectory in one", away / "s.sub" / "t.sub", true},
      {"a directory of a domain that holds no accounts", away / "notes", false},
      {"an account subdirectory that a real domain directory links to", away / "r.sub", false},
      {"a directory beside them", away / "else", false},
      {"above them", away, false},
      {"a domain that a link in a storage mount point of Domains leads to", away / "d3", true},
      {"a domain in a storage mount point of Domains that is a link", away / "domains" / "d5", true},
      {"a domain that a link leads to from there", away / "d6", true},
      {"a storage mount point of a domain", away / "stored", true},
      {"an account subdirectory in it", away / "stored" / "x.sub", true},
      {"a storage mount point of Accounts", away / "main", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lies_in_live_store(row.work.string(), base.string()),
              row.live ? LiveStore::kInside : LiveStore::kOutside)
        << row.label;
  }
  EXPECT_EQ(lies_in_live_store((away / "d2").string(), (work_ / "gone").string()), LiveStore::kOutside)
      << "no base directory";
  EXPECT_EQ(lies_in_live_store((away / "d2").string(), ""), LiveStore::kOutside) << "an empty base directory";
}

// A directory of the store that can't be opened (here a link that leads to itself, as an
// I/O error or too many open files would do) may hide the work directory: the answer is
// open, not "outside", unless the work directory was found elsewhere in the store.
TEST_F(InPlaceTest, ADirectoryOfTheStoreThatCannotBeOpenedLeavesTheAnswerOpen) {
  const fs::path base = work_ / "CommuniGate";
  const fs::path away = work_ / "volume";
  fs::create_directories(base / "Domains" / "d1");
  fs::create_directories(away / "d2");
  fs::create_directory_symlink(away / "d2", base / "Domains" / "d2");
  struct Row {
    const char* label;
    fs::path loop;  // a link to itself, made for this row
    std::string shown;
  };
  const Row rows[] = {
      {"Accounts", base / "Accounts", "Accounts"},
      {"a domain directory", base / "Domains" / "d0", "Domains/d0"},
      {"an account subdirectory of Accounts", base / "Accounts" / "a.sub", "Accounts/a.sub"},
      {"an account subdirectory of a domain that is a link", away / "d2" / "a.sub", "Domains/d2/a.sub"},
  };
  for (const Row& row : rows) {
    if (row.loop.parent_path() == base / "Accounts") fs::create_directory(base / "Accounts");
    fs::create_symlink(row.loop.filename(), row.loop);
    std::string reason;
    EXPECT_EQ(lies_in_live_store((work_ / "scratch").string(), base.string(), &reason), LiveStore::kUnknown)
        << row.label;
    EXPECT_EQ(reason, "'" + (base / row.shown).string() + "': " + std::strerror(ELOOP)) << row.label;
    EXPECT_EQ(lies_in_live_store((away / "d2").string(), base.string()), LiveStore::kInside) << row.label;
    fs::remove(row.loop);
    if (row.loop.parent_path() == base / "Accounts") fs::remove(base / "Accounts");
  }
  // Inside a real domain directory nothing is opened: no link there is followed.
  fs::create_symlink("a.sub", base / "Domains" / "d1" / "a.sub");
  EXPECT_EQ(lies_in_live_store((work_ / "scratch").string(), base.string()), LiveStore::kOutside);
}

// The store's directories lie on the file systems of its roots and of the volumes mounted
// inside it; elsewhere only another mount of one of these can show them: the mount that shows
// a root shows them only below it. The root directory of a file system is none of those below
// a root: a mount of a root's file system that shows only that on the path shows none of them.
TEST(StoreMounts, OnlyAnotherMountOfTheStoresFileSystemsMayShowTheStore) {
  // The store at /var/CG on the file system at "/", one domain on a volume of its own.
  const std::optional<std::vector<ks::Mount>> table = ks::parse_mount_table(
      "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "21 20 0:5 / /dev rw - devtmpfs udev rw\n"
      "22 21 0:24 / /dev/shm rw - tmpfs tmpfs rw\n"
      "23 20 8:17 / /home rw - ext4 /dev/sdb1 rw\n"
      "24 22 8:1 /var/CG/Domains/d1 /dev/shm/bind rw - ext4 /dev/sda1 rw\n"
      "25 23 8:1 /srv/other /home/other rw - ext4 /dev/sda1 rw\n"
      "26 22 8:1 / /dev/shm/root rw - ext4 /dev/sda1 rw\n"
      "27 20 8:33 / /var/CG/Domains/big rw - ext4 /dev/sdc1 rw\n"
      "28 20 8:33 / /big rw - ext4 /dev/sdc1 rw\n"
      "29 20 8:49 / /vol rw - xfs /dev/sdd1 rw\n");
  ASSERT_TRUE(table.has_value());
  const std::vector<std::string> store = {"/var/CG", "/var/CG/Domains"};
  const std::vector<std::string> accounts_on_vol = {"/var/CG", "/vol/accounts", "/var/CG/Domains"};
  struct Row {
    const char* label;
    std::string work;
    std::vector<std::string> roots;
    bool may;
  };
  const Row rows[] = {
      {"beside the store, on its file system", "/var/tmp/restore", store, false},
      {"on another file system", "/dev/shm/restore", store, false},
      {"another file system's mount point itself", "/home", store, false},
      {"a bind mount of a domain directory", "/dev/shm/bind", store, true},
      {"below such a bind mount", "/dev/shm/bind/new", store, true},
      {"a bind mount of another directory of the store's file system", "/home/other/x", store, true},
      {"a whole mount of the store's file system: its root directory", "/dev/shm/root", store, false},
      {"a directory below that root", "/dev/shm/root/var", store, true},
      {"another mount of a volume mounted inside the store", "/big", store, true},
      {"a volume that holds no root", "/vol/restore", store, false},
      {"beside a root on a volume of its own", "/vol/restore", accounts_on_vol, false},
      {"a volume mounted inside the store, below its mount point", "/var/CG/Domains/big/x", store, false},
      {"no root", "/var/tmp/restore", {}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(mounts_may_show_store(*table, row.work, row.roots), row.may) << row.label;

  // A system whose root is a directory of a disk (a container), the store inside it; the
  // same disk mounted whole elsewhere.
  const std::optional<std::vector<ks::Mount>> contained = ks::parse_mount_table(
      "30 1 8:1 /lib/c1/root / rw - ext4 /dev/sda1 rw\n"
      "31 30 8:1 / /host rw - ext4 /dev/sda1 rw\n");
  ASSERT_TRUE(contained.has_value());
  EXPECT_FALSE(mounts_may_show_store(*contained, "/var/tmp/restore", store)) << "beside the store";
  EXPECT_TRUE(mounts_may_show_store(*contained, "/host/lib/c1/root/var/CG/Domains/d1", store)) << "the whole disk";

  const std::optional<std::vector<ks::Mount>> no_root = ks::parse_mount_table("21 20 0:5 / /dev rw - devtmpfs udev rw\n");
  ASSERT_TRUE(no_root.has_value());
  EXPECT_TRUE(mounts_may_show_store(*no_root, "/dev/shm/restore", store)) << "a table with no mount at /";
}

// A mount inside the store, at any depth, may show there a directory found elsewhere, unless
// it shows the root directory of a file system that no other mount shows. The search takes
// each such mount point as what the store keeps at its place.
TEST(StoreMounts, EveryMountInsideTheStoreThatMayShowADirectoryFoundElsewhereIsOpened) {
  const std::optional<std::vector<ks::Mount>> table = ks::parse_mount_table(
      "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "21 20 8:1 /srv/big /var/CG/Domains/big rw - ext4 /dev/sda1 rw\n"
      "22 20 8:1 /srv/st /var/CG/Domains/st.mnt rw - ext4 /dev/sda1 rw\n"
      "23 22 8:1 /srv/d3 /var/CG/Domains/st.mnt/d3 rw - ext4 /dev/sda1 rw\n"
      "24 20 8:1 /srv/x /var/CG/Domains/d1/st.mnt/x.sub rw - ext4 /dev/sda1 rw\n"
      "25 20 8:1 /srv/u /var/CG/Domains/d1/u.macnt rw - ext4 /dev/sda1 rw\n"
      "26 20 8:1 /srv/q /var/CG/Queue rw - ext4 /dev/sda1 rw\n"
      "27 20 0:40 / /var/CG/Domains/tmp rw - tmpfs tmpfs rw\n"
      "28 20 8:33 / /var/CG/Domains/vol.mnt rw - ext4 /dev/sdc1 rw\n"
      "29 20 8:49 / /var/CG/Domains/twice rw - xfs /dev/sdd1 rw\n"
      "30 20 8:49 / /twice rw - xfs /dev/sdd1 rw\n"
      "31 20 8:1 /srv/domains /var/CG/Domains rw - ext4 /dev/sda1 rw\n"
      "32 20 8:1 /srv/other /var/CG2 rw - ext4 /dev/sda1 rw\n"
      "33 20 8:1 /srv/a /vol/accounts/a.sub rw - ext4 /dev/sda1 rw\n"
      "34 33 8:1 /srv/b /vol/accounts/a.sub rw - ext4 /dev/sda1 rw\n"
      "35 20 8:1 /srv/main /vol/accounts rw - ext4 /dev/sda1 rw\n"
      "36 20 8:1 /srv/base /var/CG rw - ext4 /dev/sda1 rw\n");
  ASSERT_TRUE(table.has_value());
  std::vector<std::string> found;
  for (const StoreMountPoint& point : store_mount_points(*table, "/var/CG", "/vol/accounts", "/var/CG/Domains")) {
    found.push_back(point.path + (point.holds_accounts ? " accounts" : "") + (point.holds_domains ? " domains" : ""));
  }
  const std::vector<std::string> expected = {
      "/var/CG/Domains/big accounts",                // a domain bound in from the store's disk
      "/var/CG/Domains/st.mnt accounts domains",     // a storage mount point of Domains (or a domain so named)
      "/var/CG/Domains/st.mnt/d3 accounts",          // a domain in it
      "/var/CG/Domains/d1/st.mnt/x.sub accounts",    // an account subdirectory in a domain's storage mount point
      "/var/CG/Domains/d1/u.macnt",                  // an account directory: only itself
      "/var/CG/Queue",                               // another directory of the base directory
      "/var/CG/Domains/twice accounts",              // a volume mounted a second time elsewhere
      "/vol/accounts/a.sub accounts",                // below Accounts where a link leads, once
  };
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(store_mount_points(*table, "", "", "").empty()) << "no store";
}

// A table of thousands of mounts inside the store, each kind of the table above many times
// over and every mount point listed twice: each is found once, in the table's order, with its
// role, as with a few.
TEST(StoreMounts, ThousandsOfMountsGiveEachMountPointOnceWithItsRole) {
  std::string text = "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  std::vector<std::string> expected;
  int id = 21;
  auto add = [&](const std::string& device, const std::string& root, const std::string& at) {
    for (int copy = 0; copy < 2; ++copy) {
      text += fmt::format("{} 20 {} {} {} rw - ext4 /dev/x rw\n", id++, device, root, at);
    }
  };
  for (int i = 0; i < 600; ++i) {
    add("8:1", "/srv/big", fmt::format("/var/CG/Domains/big{}", i));
    expected.push_back(fmt::format("/var/CG/Domains/big{} accounts", i));
    add("8:1", "/srv/st", fmt::format("/var/CG/Domains/st{}.mnt", i));
    expected.push_back(fmt::format("/var/CG/Domains/st{}.mnt accounts domains", i));
    add("8:1", "/srv/u", fmt::format("/var/CG/Domains/d1/u{}.macnt", i));
    expected.push_back(fmt::format("/var/CG/Domains/d1/u{}.macnt", i));
    add("8:1", "/srv/a", fmt::format("/vol/accounts/a{}.sub", i));
    expected.push_back(fmt::format("/vol/accounts/a{}.sub accounts", i));
    // A file system's root mounted once (listed twice at the one path), and one mounted twice.
    text += fmt::format("{} 20 0:{} / /var/CG/Domains/tmp{} rw - tmpfs tmpfs rw\n", id++, 1000 + i, i);
    add(fmt::format("9:{}", i), "/", fmt::format("/var/CG/Domains/twice{}", i));
    expected.push_back(fmt::format("/var/CG/Domains/twice{} accounts", i));
    add("8:1", "/srv/other", fmt::format("/var/CG2/x{}", i));
  }
  const std::optional<std::vector<ks::Mount>> table = ks::parse_mount_table(text);
  ASSERT_TRUE(table.has_value());
  std::vector<std::string> found;
  for (const StoreMountPoint& point : store_mount_points(*table, "/var/CG", "/vol/accounts", "/var/CG/Domains")) {
    found.push_back(point.path + (point.holds_accounts ? " accounts" : "") + (point.holds_domains ? " domains" : ""));
  }
  EXPECT_EQ(found, expected);
}

// Without a mount that shows the store elsewhere, only a link among the entries of Accounts
// and Domains can lead from the store to a work directory that lies outside its paths: those
// are followed, on whatever file system they lead to, and nothing else is opened. A link in
// Domains that can't be followed leaves the answer open; one inside a real domain directory
// is never looked at.
TEST_F(InPlaceTest, WithoutABindMountOnlyTheLinksOfAccountsAndDomainsAreFollowed) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const ks::fixtures::ScratchDir other_scratch("/dev/shm");
  const fs::path other = other_scratch.path();
  const fs::path base = work_ / "CommuniGate";
  fs::create_directories(base / "Domains" / "d1");
  fs::create_symlink("a.sub", base / "Domains" / "d1" / "a.sub");
  fs::create_directories(other / "accounts" / "x.sub");
  fs::create_directories(other / "d2" / "h.sub");
  fs::create_directories(other / "scratch");
  fs::create_directories(work_ / "beside");
  fs::create_directory_symlink(other / "d2", base / "Domains" / "d2");
  struct Row {
    const char* label;
    fs::path work;
    bool accounts_there;  // Accounts is a link to `other`/accounts
    bool domain_loops;    // Domains holds a link to itself
    LiveStore live;
  };
  const Row rows[] = {
      {"on another file system", other / "scratch", false, false, LiveStore::kOutside},
      {"beside the store, on its file system", work_ / "beside", false, false, LiveStore::kOutside},
      {"a domain directory that a link leads to on another file system", other / "d2", false, false,
       LiveStore::kInside},
      {"an account subdirectory in it", other / "d2" / "h.sub", false, false, LiveStore::kInside},
      {"in Accounts, a link to another file system", other / "accounts" / "x.sub", true, false, LiveStore::kInside},
      {"beside Accounts on that file system", other / "scratch", true, false, LiveStore::kOutside},
      {"beside the store, a domain link that loops", work_ / "beside", false, true, LiveStore::kUnknown},
      {"in a linked domain, a domain link that loops", other / "d2", false, true, LiveStore::kInside},
  };
  for (const Row& row : rows) {
    if (row.accounts_there) fs::create_directory_symlink(other / "accounts", base / "Accounts");
    if (row.domain_loops) fs::create_symlink("d0", base / "Domains" / "d0");
    EXPECT_EQ(lies_in_live_store(row.work.string(), base.string()), row.live) << row.label;
    fs::remove(base / "Accounts");
    fs::remove(base / "Domains" / "d0");
  }
}

// A chain of `depth` directories of 100-byte names made below `top`, one at a time (its whole
// path may be longer than a path can be), and removed again the same way with its links.
class DeepDirectory {
 public:
  DeepDirectory(const fs::path& top, int depth) : top_(top) {
    for (int level = 0; level < depth; ++level) names_.push_back(std::string(99, 'k') + char('a' + level % 26));
    int at = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : names_) {
      EXPECT_EQ(::mkdirat(at, name.c_str(), 0700), 0) << std::strerror(errno);
      const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = inner;
    }
    ::close(at);
  }
  ~DeepDirectory() {
    std::vector<int> fds = {::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (std::size_t level = 0; level + 1 < names_.size(); ++level) {
      fds.push_back(::openat(fds.back(), names_[level].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    for (std::size_t level = names_.size(); level-- > 0;) {
      ::unlinkat(fds[level], "down", 0);  // a link of link_down, where there is one
      ::unlinkat(fds[level], names_[level].c_str(), AT_REMOVEDIR);
      ::close(fds[level]);
    }
  }
  // The path of the levels [from, to) of the chain, relative to the level above `from`.
  std::string relative(std::size_t from, std::size_t to) const {
    std::string path;
    for (std::size_t level = from; level < to; ++level) path += (path.empty() ? "" : "/") + names_[level];
    return path;
  }
  // A directory link at level `at` of the chain to the level `to` below it; the path it
  // leads through.
  fs::path link_down(std::size_t at, std::size_t to) const {
    const fs::path directory = top_ / relative(0, at);
    fs::create_directory_symlink(relative(at, to), directory / "down");
    return directory / "down";
  }

 private:
  fs::path top_;
  std::vector<std::string> names_;
};

// A link may lead to a directory whose path, its links resolved, is too long to be written:
// the directories it lies in are still found, as the kernel finds them.
TEST_F(InPlaceTest, ADirectoryOfTheStoreWhoseResolvedPathIsTooLongIsFound) {
  const fs::path base = work_ / "CommuniGate";
  fs::create_directories(base / "Domains" / "d1");
  fs::create_directories(base / "Queue");
  fs::create_directories(work_ / "beside");
  // Each chain is reached by two links of 30 levels each: its path, resolved, is about 6 KiB.
  const DeepDirectory in_domain(base / "Domains" / "d1", 60);
  const DeepDirectory in_base(base / "Queue", 60);
  const DeepDirectory outside(work_ / "beside", 60);
  ASSERT_GT((base / "Domains" / "d1" / in_domain.relative(0, 60)).string().size(), std::size_t{PATH_MAX});
  fs::create_directory_symlink(in_domain.link_down(0, 30), work_ / "to_domain");
  in_domain.link_down(30, 60);
  fs::create_directory_symlink(in_base.link_down(0, 30), work_ / "to_base");
  in_base.link_down(30, 60);
  fs::create_directory_symlink(outside.link_down(0, 30), work_ / "to_beside");
  outside.link_down(30, 60);
  struct Row {
    const char* label;
    fs::path work;
    LiveStore live;
  };
  const Row rows[] = {
      {"deep in a domain directory", work_ / "to_domain" / "down", LiveStore::kInside},
      {"not yet made there", work_ / "to_domain" / "down" / "new", LiveStore::kInside},
      {"deep in the base directory", work_ / "to_base" / "down", LiveStore::kInside},
      {"deep beside the store", work_ / "to_beside" / "down", LiveStore::kOutside},
  };
  for (const Row& row : rows) EXPECT_EQ(lies_in_live_store(row.work.string(), base.string()), row.live) << row.label;
}

TEST_F(InPlaceTest, OnlyAnAbsolutePathOfAnExistingDirectoryIsAUsableBaseDirectory) {
  fs::create_directories(work_ / "base");
  ks::fixtures::write_file(work_ / "file", "x");
  struct Row {
    const char* label;
    std::string base;
    bool usable;
  };
  const Row rows[] = {
      {"an existing directory", (work_ / "base").string(), true},
      {"the empty value's dot", ".", false},
      {"a relative path", "base", false},
      {"missing", (work_ / "gone").string(), false},
      {"a file", (work_ / "file").string(), false},
      {"a quoted value with a comment", (work_ / "base").string() + "\"   # mail data", false},
  };
  for (const Row& row : rows) EXPECT_EQ(usable_base_folder(row.base), row.usable) << row.label;
}

}  // namespace
}  // namespace cgmail
