// The program's run directory; see run_directory.h.
#include "ks_modules_common/platform/run_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ks_modules_common/core/components/kestrune_paths.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"

namespace ks {

namespace {

// The name of the account `uid`, or its number when it has none.
std::string account_name(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string owner_and_mode(const struct stat& st) {
  return fmt::format("owner {}, mode {:o}", account_name(st.st_uid), st.st_mode & 07777);
}

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The most links one walk follows, as the system does for a path.
constexpr int kMaxLinks = 40;

// A directory reached on the way, open, with what fstat said of it and how it is shown.
struct Reached {
  UniqueFd fd;
  struct stat st {};
  std::string shown;
};

// The directory that holds `shown`, as text ("/" for "/").
std::string parent_text(std::string_view shown) {
  const std::size_t slash = shown.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(shown.substr(0, slash));
}

// Follows the link `name` in the directory `at` (judged already) to the directory it leads to,
// one link and one directory at a time, judging each as it is reached: a link with the
// directory that holds it, a directory with the one it was found in (".." with the one it is
// left for). `at` is then that directory; `hops` counts the links followed. False, with
// `fault` set, when anything on the way can be replaced by another account or is missing.
bool follow_link(Reached& at, const std::string& name, const TrustedAccounts& trusted, int& hops, Distrust* fault) {
  const std::string link_shown = join_path(at.shown, name);
  std::deque<std::string> pending{name};
  while (!pending.empty()) {
    const std::string component = std::move(pending.front());
    pending.pop_front();
    const bool up = component == "..";
    const std::string next_shown = up ? parent_text(at.shown) : join_path(at.shown, component);
    if (up) {
      Reached parent{UniqueFd(::openat(at.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}, next_shown};
      if (!parent.fd.is_open() || ::fstat(parent.fd.get(), &parent.st) != 0) {
        *fault = {fmt::format("'{}' could not be opened: {}", next_shown, std::strerror(errno)), next_shown};
        return false;
      }
      // The directory left must stay where it is found: in the one climbed to.
      if (Distrust d = distrust_holder(parent.st, at.st, trusted, next_shown, at.shown); !d.empty()) {
        *fault = std::move(d);
        return false;
      }
      at = std::move(parent);
      continue;
    }
    struct stat entry {};
    if (::fstatat(at.fd.get(), component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      *fault = {fmt::format("the symbolic link '{}' leads nowhere: '{}': {}", link_shown, next_shown,
                            std::strerror(errno)),
                link_shown};
      return false;
    }
    if (S_ISLNK(entry.st_mode)) {
      if (Distrust d = distrust_holder(at.st, entry, trusted, at.shown, next_shown); !d.empty()) {
        *fault = {d.at == next_shown ? fmt::format("'{}' is a symbolic link of another account ({}): it could lead "
                                                   "elsewhere",
                                                   next_shown, owner_and_mode(entry))
                                     : fmt::format("'{}' is a symbolic link and {}", next_shown, d.why),
                  d.at};
        return false;
      }
      if (++hops > kMaxLinks) {
        *fault = {fmt::format("'{}' leads through more than {} symbolic links", link_shown, kMaxLinks), link_shown};
        return false;
      }
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(at.fd.get(), component.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        *fault = {fmt::format("the symbolic link '{}' could not be read", next_shown), next_shown};
        return false;
      }
      const std::string_view text(target, static_cast<std::size_t>(length));
      const std::vector<std::string_view> parts = path_components(text);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (text.front() == '/') {
        Reached root{UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}, "/"};
        if (!root.fd.is_open() || ::fstat(root.fd.get(), &root.st) != 0) {
          *fault = {fmt::format("'/' could not be opened: {}", std::strerror(errno)), "/"};
          return false;
        }
        at = std::move(root);
      }
      continue;
    }
    const std::string_view part = component;
    DirectoryWalk walk = open_directory_below(at.fd.get(), std::span<const std::string_view>(&part, 1));
    Reached next{std::move(walk.fd), {}, next_shown};
    if (walk.stop != WalkStop::kReached || ::fstat(next.fd.get(), &next.st) != 0) {
      // Seen a moment ago: whatever stops it now is in its place since.
      *fault = {fmt::format("'{}' could not be opened: {}", next_shown,
                            walk.stop == WalkStop::kLink
                                ? std::string("it changed while it was looked at")
                                : std::strerror(walk.error != 0 ? walk.error : ENOTDIR)),
                next_shown};
      return false;
    }
    if (Distrust d = distrust_holder(at.st, next.st, trusted, at.shown, next_shown); !d.empty()) {
      *fault = std::move(d);
      return false;
    }
    at = std::move(next);
  }
  return true;
}

}  // namespace

std::string shell_word(std::string_view word) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '-';
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string RunDirectoryPlace::path() const { return join_path(root, below); }

RunDirectoryPlace program_run_directory(std::string_view program) {
  const std::string root(KSPaths::KESTRUNE_HOME);
  return RunDirectoryPlace{root, fmt::format("var/run/{}", program), fmt::format("{}/etc/{}.conf", root, program)};
}

TrustedAccounts trusted_accounts(const RunDirectoryPlace& place) {
  TrustedAccounts trusted;
  trusted.effective = ::geteuid();
  struct stat st {};
  if (!place.configuration.empty() && ::stat(place.configuration.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    trusted.configuration_owner = st.st_uid;
  }
  return trusted;
}

Distrust distrust_holder(const struct stat& directory, const struct stat& entry, const TrustedAccounts& trusted,
                         std::string_view shown, std::string_view entry_shown) {
  const std::string at(shown);
  if (!S_ISDIR(directory.st_mode)) return {fmt::format("'{}' is no directory", shown), at};
  if (!trusted.has(directory.st_uid)) {
    return {fmt::format("'{}' belongs to another account ({}): it could replace what it holds", shown,
                        owner_and_mode(directory)),
            at};
  }
  if (!others_may_write(directory)) return {};
  if ((directory.st_mode & S_ISVTX) != 0) {
    if (trusted.has(entry.st_uid)) return {};
    // Only its owner can replace it in a sticky directory: its owner is at fault.
    return {fmt::format("'{}' belongs to another account ({}): it could replace it", entry_shown,
                        owner_and_mode(entry)),
            std::string(entry_shown)};
  }
  return {fmt::format("'{}' may be written by other accounts ({}): they could replace what it holds", shown,
                      owner_and_mode(directory)),
          at};
}

std::string distrust_run_directory(const struct stat& directory, const TrustedAccounts& trusted,
                                   std::string_view shown) {
  if (!S_ISDIR(directory.st_mode)) return fmt::format("'{}' is no directory", shown);
  if (!trusted.has(directory.st_uid) || others_may_write(directory)) {
    return fmt::format("'{}' is not the program's own ({}): another account could make or remove what it holds",
                       shown, owner_and_mode(directory));
  }
  return {};
}

UniqueFd open_run_directory(const RunDirectoryPlace& place, bool make, std::string* problem) {
  problem->clear();
  const TrustedAccounts trusted = trusted_accounts(place);
  const std::string needed = place.path();
  const std::string account = account_name(trusted.run_directory_owner());
  // What a refusal ends with: how the run directory is made right. The command is given only
  // where running it at once gives the account nothing another account chose: install -d
  // follows a link in the run directory's place and gives its target away.
  const std::string make_it = fmt::format("; it must be a directory of the account {0} that no other account may "
                                          "write in: make it as root with 'install -d -o {0} -m 0700 {1}'",
                                          account, shell_word(needed));
  const std::string remove_it = fmt::format("; it must be a directory of the account {} that no other account may "
                                            "write in: remove what is in its place as root, then run the program "
                                            "again",
                                            account);
  // What the component `at` on the way must become; the run directory itself is never given
  // to the program's account, as what it holds was made by another.
  const auto change = [&](const std::string& at) {
    if (at == needed) return remove_it;
    return fmt::format("; '{}' must belong to root or the account {} and no other account may write in it: the run "
                       "directory '{}' is used only then",
                       at, account, needed);
  };
  const auto refuse = [&](const std::string& why, const std::string& advice) {
    *problem = fmt::format("'{}' {}{}", needed, why, advice);
    return UniqueFd();
  };
  // Where a failure on the way happened: nothing to add when at the run directory itself.
  const auto at = [&](const std::string& shown) { return shown == needed ? std::string() : "'" + shown + "': "; };
  UniqueFd current(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat current_st {};
  if (!current.is_open() || ::fstat(current.get(), &current_st) != 0) {
    return refuse(fmt::format("could not be opened: '{}': {}", place.root, std::strerror(errno)), make_it);
  }
  // One component at a time through the no-follow walk, so that each is judged before the
  // next is made or opened in it.
  const std::vector<std::string_view> components = path_components(place.below);
  std::string shown = place.root;
  int hops = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string holder = shown;
    shown = join_path(shown, components[i]);
    const std::span<const std::string_view> part(&components[i], 1);
    const bool last = i + 1 == components.size();
    // Whether another account may make an entry where this one is missing or removed.
    const bool holder_closed = !others_may_write(current_st);
    const mode_t mode = last ? 0700 : 0755;
    bool made = false;
    DirectoryWalk walk = make ? make_directory_below(current.get(), part, mode, [&](const std::string&) { made = true; })
                              : open_directory_below(current.get(), part);
    switch (walk.stop) {
      case WalkStop::kReached:
        break;
      case WalkStop::kMissing:
        if (!make) return {};
        [[fallthrough]];
      case WalkStop::kFailed: {
        // What stands there (a directory this account may not enter) is not known to be the
        // program's: the command is given only for a directory of a trusted account.
        struct stat there {};
        const bool found = ::fstatat(current.get(), std::string(components[i]).c_str(), &there,
                                     AT_SYMLINK_NOFOLLOW) == 0;
        std::string advice = last ? remove_it : change(shown);
        if (!found) {
          advice = holder_closed ? make_it : change(holder);
        } else if (S_ISDIR(there.st_mode) && trusted.has(there.st_uid) && !others_may_write(there) &&
                   holder_closed) {
          // A directory that others may write in may hold what they put there (a link in the
          // run directory's place, for one): no command then.
          advice = make_it;
        }
        return refuse(fmt::format("could not be {}: {}{}", make ? "made or opened" : "opened", at(shown),
                                  std::strerror(walk.error)),
                      advice);
      }
      case WalkStop::kLink: {
        if (last) {
          if (!holder_closed) return refuse("could not be opened: it is a symbolic link", change(holder));
          return refuse("could not be opened: it is a symbolic link",
                        fmt::format("; it must be a directory of the account {} that no other account may write in: "
                                    "remove the link as root with 'rm {}', then run the program again",
                                    account, shell_word(needed)));
        }
        // A link on the way (a var on a data partition) is followed when no other account can
        // replace it, nor any link or directory it leads through.
        Reached reached{std::move(current), current_st, holder};
        Distrust fault;
        if (!follow_link(reached, std::string(components[i]), trusted, hops, &fault)) {
          return refuse("is not to be trusted: " + fault.why, change(fault.at));
        }
        walk.fd = std::move(reached.fd);
        break;
      }
      case WalkStop::kNotDirectory:
        return refuse(fmt::format("could not be opened: {}{}", at(shown), std::strerror(ENOTDIR)),
                      last ? remove_it : change(shown));
    }
    // What this run made gets its mode whatever the umask, and a run directory that root
    // makes belongs to the account that runs the program for the agent.
    if (made) {
      (void)::fchmod(walk.fd.get(), mode);
      const uid_t owner = trusted.run_directory_owner();
      if (last && ::geteuid() == 0 && owner != 0 && ::fchown(walk.fd.get(), owner, static_cast<gid_t>(-1)) != 0) {
        return refuse(fmt::format("could not be given to its account: {}", std::strerror(errno)), make_it);
      }
    }
    struct stat st {};
    if (::fstat(walk.fd.get(), &st) != 0) {
      return refuse(fmt::format("could not be read: {}{}", at(shown), std::strerror(errno)), make_it);
    }
    // Each directory below the root is judged as the holder of the next, the run directory
    // as the keeper of what runs make in it; a link was judged on its way above.
    Distrust fault;
    if (i > 0 && walk.stop != WalkStop::kLink) fault = distrust_holder(current_st, st, trusted, holder, shown);
    if (fault.empty() && !last && !trusted.has(st.st_uid)) {
      fault = {fmt::format("'{}' belongs to another account ({}): it could replace what it holds", shown,
                           owner_and_mode(st)),
               shown};
    }
    if (!fault.empty()) return refuse("is not to be trusted: " + fault.why, change(fault.at));
    if (last) {
      if (std::string own = distrust_run_directory(st, trusted, shown); !own.empty()) {
        // A directory of another account, or one that others may write in, is not given to
        // the program's account: what it holds stays, and may be theirs.
        *problem = own + remove_it;
        return {};
      }
      // Whoever may open it may hold its lock, the turn of the restores into the live store.
      if ((st.st_mode & 077) != 0) {
        const uid_t self = ::geteuid();
        if ((self != 0 && self != st.st_uid) || ::fchmod(walk.fd.get(), 0700) != 0) {
          return refuse(fmt::format("may be opened by other accounts ({}): they could hold its lock",
                                    owner_and_mode(st)),
                        make_it);
        }
      }
    }
    current = std::move(walk.fd);
    current_st = st;
  }
  if (make && ::faccessat(current.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return refuse(fmt::format("cannot be written by the account {}", account_name(trusted.effective)), make_it);
  }
  return current;
}

UniqueFd open_run_file(int directory, const std::string& name, int flags) {
  UniqueFd file(::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.is_open()) return file;
  // Whatever the umask: the runs of the directory's owner must open what root's make.
  if ((flags & O_CREAT) != 0) (void)::fchmod(file.get(), 0600);
  if (::geteuid() != 0) return file;
  struct stat place {}, st {};
  if (::fstat(directory, &place) != 0 || ::fstat(file.get(), &st) != 0) return {};
  if (st.st_uid != place.st_uid && ::fchown(file.get(), place.st_uid, static_cast<gid_t>(-1)) != 0) return {};
  return file;
}

std::vector<std::string> directory_names(int directory) {
  std::vector<std::string> names;
  const int copy = ::dup(directory);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  // The copy shares its offset with `directory`, which an earlier listing may have left at
  // the end.
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

}  // namespace ks
