// The account lock of concurrent backups; see mailbox_lock.h.
#include "ks_module_communigate_pro_mail/mailbox_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace cgmail {

void MailboxLock::acquire(const std::string& account_directory, Mode mode,
                          std::chrono::milliseconds poll_interval) {
  release();
  ks::UniqueFd fd(::open(account_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) {
    if (errno != ENOTDIR) {
      KS_LOG_WARNING("Unable to lock the mailbox '{}' against other backups. Reason: {}", account_directory,
                     std::strerror(errno));
    }
    return;
  }
  // The descriptor is opened close-on-exec: the archiver and the shell must not carry the
  // lock beyond this run.
  fd_ = std::move(fd);
  const int operation = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  bool announced = false;
  for (;;) {
    if (::flock(fd_.get(), operation) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      KS_LOG_WARNING("Unable to lock the mailbox '{}' against other backups. Reason: {}", account_directory,
                     std::strerror(errno));
      release();
      return;
    }
    if (!announced) {
      KS_LOG_INFO("Another backup or restore of the mailbox '{}' is running: waiting for it to finish",
                  account_directory);
      announced = true;
    }
    // Polled instead of a blocking flock, so that signal handlers run while we wait.
    ks::sleep_for(poll_interval);
  }
}

void MailboxLock::release() { fd_.reset(); }

}  // namespace cgmail
