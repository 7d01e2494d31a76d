// The lock that keeps concurrent backups of one account, and a restore into it, apart: an
// advisory lock (flock) on the account directory's own descriptor, so nothing is written
// into the live mail tree for it and the kernel lets go of it however the run ends. Only runs of this program take it;
// the mail server never sees it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_module_communigate_pro_mail/store_turn.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

class MailboxLock {
 public:
  // A backup that writes stubs, and a restore into the live account, hold the account
  // exclusively; a backup that only archives holds it shared, so that no stub it archives
  // can vanish under it.
  enum class Mode { kShared, kExclusive };

  MailboxLock() = default;
  MailboxLock(const MailboxLock&) = delete;
  MailboxLock& operator=(const MailboxLock&) = delete;

  // Takes the lock on the directory `account_directory` in `mode`, waiting while another
  // run holds a lock that conflicts: the wait is announced once in an INFO line and goes
  // through the signal-aware sleep, polling every `poll_interval`, so a termination is
  // served meanwhile. Once held, it waits likewise while the archiver of an earlier restore
  // that was ended before it had finished still writes the account (see
  // wait_for_archivers_of). A path that is no directory (an account that is a single mailbox file)
  // gets no lock; one that cannot be opened gets none either, after a WARNING. Any lock held
  // before is released first.
  void acquire(const std::string& account_directory, Mode mode,
               std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100));

  // Lets go of the lock; nothing when none is held.
  void release();

  bool held() const { return fd_.is_open(); }
  // The identity of the locked directory; nothing when no lock is held.
  std::optional<DirectoryIdentity> identity() const;

 private:
  ks::UniqueFd fd_;  // the account directory, locked
};

// The account directories below `work_directory` that a restore's settings name: the last
// component of `user_mailbox_path` in its normal form (as the in-place test reads it: a
// trailing "/" or "/." goes, a ".." takes the component before it), then the first component
// of each "|"-separated item of `user_inboxes`, each joined to the work directory, in that
// order, repeats kept. A component that is empty, "/" or "." names no account and is passed
// over quietly; a recorded path whose normal form still climbs with "..", or a stub
// directory that is absolute or climbs, does not lie below the work directory and is passed
// over after a WARNING.
std::vector<std::string> accounts_named_by_settings(const std::string& work_directory,
                                                    std::string_view user_mailbox_path,
                                                    std::string_view user_inboxes);

// The exclusive locks of every account a restore writes, held together.
class AccountLocks {
 public:
  AccountLocks() = default;
  AccountLocks(const AccountLocks&) = delete;
  AccountLocks& operator=(const AccountLocks&) = delete;

  // Takes the exclusive lock (MailboxLock's) of each of `account_directories` that is an
  // existing directory: a path that names nothing or no directory gets none, quietly; one
  // that cannot be opened or locked gets none after a WARNING. A directory named by several
  // paths is locked once, under the first of them (a second lock of this run's own would
  // wait for the first for ever). The locks are taken in the order of the directories'
  // device and inode numbers, whatever the order of the paths, so that two runs that want
  // some of the same accounts never hold one each while they wait for the other's. Each
  // wait is announced and serves signals as MailboxLock::acquire's, and so is the wait for
  // an archiver of an earlier restore that still writes one of them. Locks held before are
  // released first. `before_locking`, when given, is called once with the identities of
  // the directories to be locked (in locking order) before the first lock is tried, so the
  // run can name itself as waiting for them.
  void acquire(const std::vector<std::string>& account_directories,
               std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100),
               const std::function<void(const std::vector<DirectoryIdentity>&)>& before_locking = {});

  // Lets go of every lock; nothing when none is held.
  void release();

  // The paths under which the directories are locked, in the order they were locked.
  std::vector<std::string> held() const;
  // The identities of the directories locked, in the same order.
  std::vector<DirectoryIdentity> identities() const;

 private:
  struct Held {
    ks::UniqueFd fd;
    std::string path;
    DirectoryIdentity identity;
  };
  std::vector<Held> held_;
};

}  // namespace cgmail
