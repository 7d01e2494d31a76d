// The account lock of concurrent backups; see mailbox_lock.h.
#include "ks_module_communigate_pro_mail/mailbox_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "ks_module_communigate_pro_mail/granular_list.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {

namespace {

void warn_unlockable(const std::string& account_directory) {
  KS_LOG_WARNING("Unable to lock the mailbox '{}' against other backups. Reason: {}", account_directory,
                 std::strerror(errno));
}

// Locks the open directory `fd` (named `account_directory`) in `mode`, waiting while another
// run holds a conflicting lock: announced once at INFO, polled through the signal-aware
// sleep so that a termination is served meanwhile. False, after a WARNING, when the lock
// can't be had for another reason.
bool lock_directory(int fd, const std::string& account_directory, MailboxLock::Mode mode,
                    std::chrono::milliseconds poll_interval) {
  const int operation = (mode == MailboxLock::Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  bool announced = false;
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      warn_unlockable(account_directory);
      return false;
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

// The identity of the open directory `fd`; zero when it can't be read.
DirectoryIdentity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return DirectoryIdentity{st.st_dev, st.st_ino};
}

// Locks as lock_directory does, then waits for an archiver of an earlier restore, killed
// before it had finished, that may still write the account (`identity`): a run that takes
// the account after such a restore must not write or read it under that archiver.
bool hold_account(int fd, const DirectoryIdentity& identity, const std::string& account_directory,
                  MailboxLock::Mode mode, std::chrono::milliseconds poll_interval) {
  if (!lock_directory(fd, account_directory, mode, poll_interval)) return false;
  wait_for_archivers_of(identity, installation_run_directory());
  return true;
}

// The directory `account_directory`, opened close-on-exec (the archiver and the shell must
// not carry the lock beyond this run).
ks::UniqueFd open_account(const std::string& account_directory) {
  return ks::UniqueFd(::open(account_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The account that `component` names below `work_directory`, appended to `accounts`;
// nothing for an empty component or ".".
void add_account(const std::string& work_directory, std::string_view component, std::vector<std::string>& accounts) {
  if (component.empty() || component == ".") return;
  accounts.push_back(ks::join_path(work_directory, component));
}

void warn_outside(std::string_view setting, std::string_view value) {
  KS_LOG_WARNING("Not taking the lock of the account that the setting {} names: '{}' does not lie below the work "
                 "directory",
                 setting, ks::escape_for_log(value));
}

}  // namespace

void MailboxLock::acquire(const std::string& account_directory, Mode mode,
                          std::chrono::milliseconds poll_interval) {
  release();
  ks::UniqueFd fd = open_account(account_directory);
  if (!fd.is_open()) {
    if (errno != ENOTDIR) warn_unlockable(account_directory);
    return;
  }
  if (hold_account(fd.get(), identity_of(fd.get()), account_directory, mode, poll_interval)) fd_ = std::move(fd);
}

void MailboxLock::release() { fd_.reset(); }

std::optional<DirectoryIdentity> MailboxLock::identity() const {
  if (!held()) return std::nullopt;
  return identity_of(fd_.get());
}

std::vector<std::string> accounts_named_by_settings(const std::string& work_directory,
                                                    std::string_view user_mailbox_path,
                                                    std::string_view user_inboxes) {
  std::vector<std::string> accounts;
  // Read as the in-place test reads it: "/x/u.macnt/" and "/x/u.macnt/." are u.macnt.
  const std::string normal = ks::normalize_posix_path(user_mailbox_path);
  const std::string_view account = user_mailbox_path.empty() ? std::string_view() : ks::last_component(normal);
  if (account == "..") {
    warn_outside("user_mailbox_path", user_mailbox_path);
  } else {
    add_account(work_directory, account, accounts);
  }
  if (user_inboxes.empty()) return accounts;
  for (const std::string& item : split_stub_stores(user_inboxes)) {
    if (!is_safe_relative(item)) {
      warn_outside("user_inboxes", item);
      continue;
    }
    // The first component that names something: "./u.macnt/INBOX.mslc" is u.macnt's.
    std::string_view rest = item;
    while (rest.starts_with("./") || rest.starts_with('/')) rest.remove_prefix(rest.starts_with('/') ? 1 : 2);
    add_account(work_directory, rest.substr(0, rest.find('/')), accounts);
  }
  return accounts;
}

void AccountLocks::acquire(const std::vector<std::string>& account_directories, std::chrono::milliseconds poll_interval,
                           const std::function<void(const std::vector<DirectoryIdentity>&)>& before_locking) {
  release();
  struct Candidate {
    dev_t dev;
    ino_t ino;
    std::size_t given;  // its place among the paths: the first path of a directory names it
    ks::UniqueFd fd;
    std::string path;
  };
  std::vector<Candidate> candidates;
  for (const std::string& path : account_directories) {
    ks::UniqueFd fd = open_account(path);
    struct stat st {};
    if (!fd.is_open()) {
      // An account the settings name that isn't there, or is a single mailbox file, has
      // nothing to hold.
      if (errno != ENOENT && errno != ENOTDIR) warn_unlockable(path);
      continue;
    }
    if (::fstat(fd.get(), &st) != 0) {
      warn_unlockable(path);
      continue;
    }
    candidates.push_back(Candidate{st.st_dev, st.st_ino, candidates.size(), std::move(fd), path});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.dev, a.ino, a.given) < std::tie(b.dev, b.ino, b.given);
  });
  if (before_locking) {
    std::vector<DirectoryIdentity> identities;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0 && candidates[i - 1].dev == candidates[i].dev && candidates[i - 1].ino == candidates[i].ino) continue;
      identities.push_back(DirectoryIdentity{candidates[i].dev, candidates[i].ino});
    }
    before_locking(identities);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    if (i > 0 && candidates[i - 1].dev == candidate.dev && candidates[i - 1].ino == candidate.ino) continue;
    const DirectoryIdentity identity{candidate.dev, candidate.ino};
    if (hold_account(candidate.fd.get(), identity, candidate.path, MailboxLock::Mode::kExclusive, poll_interval)) {
      held_.push_back(Held{std::move(candidate.fd), std::move(candidate.path), identity});
    }
  }
}

void AccountLocks::release() { held_.clear(); }

std::vector<DirectoryIdentity> AccountLocks::identities() const {
  std::vector<DirectoryIdentity> identities;
  for (const Held& lock : held_) identities.push_back(lock.identity);
  return identities;
}

std::vector<std::string> AccountLocks::held() const {
  std::vector<std::string> paths;
  for (const Held& lock : held_) paths.push_back(lock.path);
  return paths;
}

}  // namespace cgmail
