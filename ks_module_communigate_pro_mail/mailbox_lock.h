// The lock that keeps concurrent backups of one account, and a restore into it, apart: an
// advisory lock (flock) on the account directory's own descriptor, so nothing is written
// into the live mail tree for it and the kernel lets go of it however the run ends. Only runs of this program take it;
// the mail server never sees it.
#pragma once

#include <chrono>
#include <string>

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
  // served meanwhile. A path that is no directory (an account that is a single mailbox file)
  // gets no lock; one that cannot be opened gets none either, after a WARNING. Any lock held
  // before is released first.
  void acquire(const std::string& account_directory, Mode mode,
               std::chrono::milliseconds poll_interval = std::chrono::milliseconds(100));

  // Lets go of the lock; nothing when none is held.
  void release();

  bool held() const { return fd_.is_open(); }

 private:
  ks::UniqueFd fd_;  // the account directory, locked
};

}  // namespace cgmail
