// The account lock of concurrent backups: which locks go together, what waits, and that the
// wait serves signals (the only way the run ends or the holder gets its turn here).
#include "ks_module_communigate_pro_mail/mailbox_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace cgmail {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Mode = MailboxLock::Mode;

// Each test gets a fresh directory under /tmp, holding an empty account directory u.macnt, and the
// destructor removes the whole tree. Locks held by a test must be released or dropped before that
// happens.
class MailboxLockTest : public ::testing::Test {
 protected:
  MailboxLockTest() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/mailbox_lock_XXXXXX";
    root_ = ::mkdtemp(pattern);
    account_ = (root_ / "u.macnt").string();
    fs::create_directory(account_);
  }
  ~MailboxLockTest() override { fs::remove_all(root_); }
  fs::path root_;
  std::string account_;
};

// Two shared locks on one directory never conflict. An existing regular file fails to open with
// ENOTDIR, which acquire passes over without a message. A missing path fails with ENOENT, which
// MailboxLock::acquire does warn about, unlike AccountLocks.
TEST_F(MailboxLockTest, SharedLocksGoTogetherAndOddPathsGetNone) {
  ks::LogCapture log;
  MailboxLock first, second;
  first.acquire(account_, Mode::kShared);
  second.acquire(account_, Mode::kShared);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(second.held());
  EXPECT_EQ(log.text(), "") << "no wait between two backups without slicing";

  std::ofstream(root_ / "s.mbox") << "From <>(____-1) Thu\n";
  MailboxLock single_file;
  single_file.acquire((root_ / "s.mbox").string(), Mode::kExclusive);
  EXPECT_FALSE(single_file.held());
  EXPECT_EQ(log.text(), "") << "a single-mailbox account holds no stubs to protect";

  MailboxLock missing;
  missing.acquire((root_ / "gone.macnt").string(), Mode::kExclusive);
  EXPECT_FALSE(missing.held());
  // Only the missing path logs anything; the reason is the strerror text for ENOENT.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARNING: Unable to lock the mailbox '" + (root_ / "gone.macnt").string() +
                                "' against other backups. Reason: No such file or directory"),
            std::string::npos)
      << log.text();
}

// Another process holds the account; this one waits. The holder lets go only when told, and
// it is told from a signal handler, which runs only if the wait serves signals.
TEST_F(MailboxLockTest, AConflictingLockIsWaitedForWithSignalsServed) {
  // Each row pairs the mode the child process holds with the mode this process then asks for. The
  // three rows are exactly the conflicting pairs; shared after shared is covered above.
  struct Case {
    const char* label;
    Mode held;
    Mode wanted;
  };
  const Case cases[] = {
      {"exclusive after exclusive", Mode::kExclusive, Mode::kExclusive},
      {"shared after exclusive", Mode::kExclusive, Mode::kShared},
      {"exclusive after shared", Mode::kShared, Mode::kExclusive},
  };
  for (const Case& c : cases) {
    int to_holder[2], from_holder[2];
    ASSERT_EQ(::pipe(to_holder), 0);
    ASSERT_EQ(::pipe(from_holder), 0);
    // The child takes its lock blocking, reports that it holds it, then blocks reading until told
    // to go. It exits with 1 when it cannot lock, which the status check below catches.
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      int fd = ::open(account_.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, c.held == Mode::kExclusive ? LOCK_EX : LOCK_SH) != 0) ::_exit(1);
      char byte = 'l';
      (void)!::write(from_holder[1], &byte, 1);
      (void)!::read(to_holder[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    // Waiting for the child's byte guarantees that acquire meets a held lock and has to wait.
    ASSERT_EQ(::read(from_holder[0], &byte, 1), 1) << c.label;
    int served = 0;
    // The handler counts its run and writes the byte that lets the holder go. It is the only thing
    // that can free the account.
    ASSERT_EQ(ks::set_signal_handler(SIGUSR1,
                                     [&](int) {
                                       ++served;
                                       (void)!::write(to_holder[1], "r", 1);
                                     }),
              0);
    // The raised signal is served from inside the signal-aware sleep. A blocking flock would never
    // run the handler, so the holder would never be told and acquire would loop for ever.
    ASSERT_EQ(::raise(SIGUSR1), 0);
    {
      ks::LogCapture log;
      MailboxLock lock;
      // Polling every 1 ms keeps the wait short once the holder lets go.
      lock.acquire(account_, c.wanted, milliseconds(1));
      EXPECT_TRUE(lock.held()) << c.label;
      // Exactly one run of the handler shows the signal was served once, during the wait.
      EXPECT_EQ(served, 1) << c.label;
      // However many polls the wait takes, it is announced in a single INFO line.
      ASSERT_EQ(log.lines().size(), 1u) << c.label << "\n" << log.text();
      EXPECT_NE(log.lines()[0].find("INFO: Another backup or restore of the mailbox '" + account_ +
                                    "' is running: waiting for it to finish"),
                std::string::npos)
          << c.label << "\n" << log.text();
    }
    // The handler captures this iteration's locals, such as served, so it is cleared before they
    // go out of scope.
    ks::clear_signal_handler(SIGUSR1);
    int status = 0;
    // A status of 0 means the child held its lock and was released normally.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0) << c.label;
    for (int fd : {to_holder[0], to_holder[1], from_holder[0], from_holder[1]}) ::close(fd);
  }
}

TEST_F(MailboxLockTest, ReleaseLetsTheNextRunIn) {
  MailboxLock first;
  first.acquire(account_, Mode::kExclusive);
  ASSERT_TRUE(first.held());
  int fd = ::open(account_.c_str(), O_RDONLY | O_DIRECTORY);
  // This fails even in the same process, because a flock lock belongs to the open file description
  // and this is a second open of the directory.
  EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0);
  first.release();
  EXPECT_FALSE(first.held());
  // Resetting the held descriptor closes it, and the kernel drops its lock with it.
  EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  ::close(fd);
}

TEST(AccountsNamedBySettings, TheRecordedAccountAndTheAccountOfEachStubDirectory) {
  struct Row {
    const char* label;
    std::string user_mailbox_path;
    std::string user_inboxes;
    std::vector<std::string> accounts;
    std::string warning;  // the one WARNING line's text, or empty for none
  };
  // All rows use the work directory "/w", and repeats are kept. Worked examples:
  // ".//u.macnt/INBOX.mslc" loses "./", then "/", leaving u.macnt. The items of "|.|./" reduce to
  // empty or "." and pass quietly. "u.macnt/../.." normalizes to "..", so it warns.
  const Row rows[] = {
      {"both naming one account", "/var/CG/Domains/d1/u.macnt", "u.macnt/INBOX.mslc",
       {"/w/u.macnt", "/w/u.macnt"}, ""},
      {"each naming another", "/var/CG/Domains/d1/bob.macnt", "alice.macnt/INBOX.mslc|carol.macnt",
       {"/w/bob.macnt", "/w/alice.macnt", "/w/carol.macnt"}, ""},
      {"only the stub directories", "", "u.macnt/INBOX.mslc|u.macnt/INBOX.mb4", {"/w/u.macnt", "/w/u.macnt"}, ""},
      // The recorded path as the in-place test reads it, in its normal form.
      {"a recorded path that ends with a slash", "/var/CG/Domains/d1/u.macnt/", "", {"/w/u.macnt"}, ""},
      {"a recorded path that ends with a dot", "/var/CG/Domains/d1/u.macnt/.", "", {"/w/u.macnt"}, ""},
      {"a recorded path with a dot-dot inside", "/var/CG/Domains/d1/x/../u.macnt", "", {"/w/u.macnt"}, ""},
      {"a recorded path that is the root", "/", "", {}, ""},
      {"the work directory itself", "", "|.|./", {}, ""},
      {"a leading dot component", "", ".//u.macnt/INBOX.mslc", {"/w/u.macnt"}, ""},
      {"an absolute stub directory", "", "/etc/x|u.macnt",  {"/w/u.macnt"},
       "WARNING: Not taking the lock of the account that the setting user_inboxes names: '/etc/x' does not lie "
       "below the work directory"},
      {"a stub directory that climbs", "", "u.macnt/../../x", {},
       "WARNING: Not taking the lock of the account that the setting user_inboxes names: 'u.macnt/../../x' does "
       "not lie below the work directory"},
      {"a recorded path that climbs", "u.macnt/../..", "", {},
       "WARNING: Not taking the lock of the account that the setting user_mailbox_path names: 'u.macnt/../..' "
       "does not lie below the work directory"},
  };
  for (const Row& row : rows) {
    // A fresh capture per row, so each row's warning is checked on its own.
    ks::LogCapture log;
    EXPECT_EQ(accounts_named_by_settings("/w", row.user_mailbox_path, row.user_inboxes), row.accounts) << row.label;
    if (row.warning.empty()) {
      EXPECT_EQ(log.text(), "") << row.label;
    } else {
      ASSERT_EQ(log.lines().size(), 1u) << row.label << "\n" << log.text();
      EXPECT_NE(log.lines()[0].find(row.warning), std::string::npos) << row.label << "\n" << log.text();
    }
  }
}

// Whatever order the settings give, the accounts are locked in one order, each once; what
// is not an account directory gets no lock and no message.
TEST_F(MailboxLockTest, AccountLocksTakeEachDirectoryOnceInOneOrder) {
  // The symlink resolves to the same device and inode as account_. s.mbox fails to open with
  // ENOTDIR and gone.macnt with ENOENT, both of which AccountLocks passes over quietly.
  const std::string other = (root_ / "v.macnt").string();
  fs::create_directory(other);
  fs::create_directory_symlink(account_, root_ / "alias.macnt");
  const std::string alias = (root_ / "alias.macnt").string();
  std::ofstream(root_ / "s.mbox") << "From <>(____-1) Thu\n";
  const std::string single_file = (root_ / "s.mbox").string();
  const std::string missing = (root_ / "gone.macnt").string();

  ks::LogCapture log;
  AccountLocks forward;
  // account_ comes first, so it names the directory; the alias and the repeat find that directory
  // already taken.
  forward.acquire({account_, missing, other, alias, single_file, account_});
  const std::vector<std::string> order = forward.held();
  ASSERT_EQ(order.size(), 2u) << "the alias and the repeat name a directory already locked";
  forward.release();
  AccountLocks backward;
  // Sorting by device and inode gives the same locking order for this list. Here the alias
  // precedes account_, so the alias's path is kept for that directory.
  backward.acquire({single_file, other, alias, missing, account_});
  std::vector<std::string> expected = order;
  // The first path given names a directory; here the alias comes before the account.
  std::replace(expected.begin(), expected.end(), account_, alias);
  EXPECT_EQ(backward.held(), expected);
  EXPECT_EQ(log.text(), "");

  // Both directories are held exclusively, so a shared non-blocking lock from a new descriptor is
  // refused.
  std::vector<int> fds;
  for (const std::string& directory : {account_, other}) {
    fds.push_back(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_NE(::flock(fds.back(), LOCK_SH | LOCK_NB), 0) << directory << " is held";
  }
  backward.release();
  for (int fd : fds) {
    // After release every directory takes a shared lock at once.
    EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0) << "let go";
    ::close(fd);
  }
}

}  // namespace
}  // namespace cgmail
