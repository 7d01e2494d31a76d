// The program's run directory; see run_directory.h.
#include "ks_modules_common/platform/run_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

// What every refusal of the run directory of `place` ends with: whose it must be and how to
// make it so.
std::string remedy(const RunDirectoryPlace& place, const TrustedAccounts& trusted) {
  const std::string account = account_name(trusted.run_directory_owner());
  return fmt::format("; it must be a directory of the account {} that no other account may write in: make it as "
                     "root with 'install -d -o {} -m 0700 {}'",
                     account, account, place.path());
}

// Opens the absolute path `resolved` (a link's target, free of links) from "/", judging each
// directory on the way as the holder of the next (see distrust_holder).
UniqueFd open_resolved(const std::string& resolved, const TrustedAccounts& trusted, std::string* problem) {
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat current_st {};
  if (!current.is_open() || ::fstat(current.get(), &current_st) != 0) {
    *problem = fmt::format("'/' could not be opened: {}", std::strerror(errno));
    return {};
  }
  std::string shown = "/";
  for (const std::string_view component : path_components(resolved)) {
    const std::string next_shown = join_path(shown, component);
    DirectoryWalk walk = open_directory_below(current.get(), std::span<const std::string_view>(&component, 1));
    struct stat st {};
    if (!walk.reached() || ::fstat(walk.fd.get(), &st) != 0) {
      // The path was resolved a moment ago: whatever stops it now changed meanwhile.
      *problem = fmt::format("'{}' could not be opened: {}", next_shown,
                             walk.stop == WalkStop::kLink ? std::string("it is a symbolic link")
                                                          : std::strerror(walk.error != 0 ? walk.error : errno));
      return {};
    }
    if (std::string why = distrust_holder(current_st, st, trusted, shown); !why.empty()) {
      *problem = std::move(why);
      return {};
    }
    current = std::move(walk.fd);
    current_st = st;
    shown = next_shown;
  }
  return current;
}

}  // namespace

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

std::string distrust_holder(const struct stat& directory, const struct stat& entry, const TrustedAccounts& trusted,
                            std::string_view shown) {
  if (!S_ISDIR(directory.st_mode)) return fmt::format("'{}' is no directory", shown);
  if (!trusted.has(directory.st_uid)) {
    return fmt::format("'{}' belongs to another account ({}): it could replace what it holds", shown,
                       owner_and_mode(directory));
  }
  if (!others_may_write(directory)) return {};
  if ((directory.st_mode & S_ISVTX) != 0 && trusted.has(entry.st_uid)) return {};
  return fmt::format("'{}' may be written by other accounts ({}): they could replace what it holds", shown,
                     owner_and_mode(directory));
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
  const auto refuse = [&](const std::string& why) {
    *problem = fmt::format("'{}' {}{}", needed, why, remedy(place, trusted));
    return UniqueFd();
  };
  // Where a failure on the way happened: nothing to add when at the run directory itself.
  const auto at = [&](const std::string& shown) { return shown == needed ? std::string() : "'" + shown + "': "; };
  UniqueFd current(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat current_st {};
  if (!current.is_open() || ::fstat(current.get(), &current_st) != 0) {
    return refuse(fmt::format("could not be opened: '{}': {}", place.root, std::strerror(errno)));
  }
  // One component at a time through the no-follow walk, so that each is judged before the
  // next is made or opened in it.
  const std::vector<std::string_view> components = path_components(place.below);
  std::string shown = place.root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string holder = shown;
    shown = join_path(shown, components[i]);
    const std::span<const std::string_view> part(&components[i], 1);
    const bool last = i + 1 == components.size();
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
      case WalkStop::kFailed:
        return refuse(fmt::format("could not be {}: {}{}", make ? "made or opened" : "opened", at(shown),
                                  std::strerror(walk.error)));
      case WalkStop::kLink: {
        if (last) return refuse("could not be opened: it is a symbolic link");
        // A link on the way (a var on a data partition) is followed when no other account can
        // replace it, nor any directory it leads through.
        struct stat link {};
        if (::fstatat(current.get(), std::string(components[i]).c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
          return refuse(fmt::format("could not be opened: {}{}", at(shown), std::strerror(errno)));
        }
        if (std::string why = distrust_holder(current_st, link, trusted, holder); !why.empty()) {
          return refuse(fmt::format("is not to be trusted: '{}' is a symbolic link and {}", shown, why));
        }
        char resolved[PATH_MAX];
        if (::realpath(shown.c_str(), resolved) == nullptr) {
          return refuse(fmt::format("could not be opened: the symbolic link '{}' leads nowhere: {}", shown,
                                    std::strerror(errno)));
        }
        std::string why;
        walk.fd = open_resolved(resolved, trusted, &why);
        if (!walk.fd.is_open()) {
          return refuse(fmt::format("is not to be trusted: '{}' leads to '{}', and {}", shown, resolved, why));
        }
        break;
      }
      case WalkStop::kNotDirectory:
        return refuse(fmt::format("could not be opened: {}{}", at(shown), std::strerror(ENOTDIR)));
    }
    // What this run made gets its mode whatever the umask, and a run directory that root
    // makes belongs to the account that runs the program for the agent.
    if (made) {
      (void)::fchmod(walk.fd.get(), mode);
      const uid_t owner = trusted.run_directory_owner();
      if (last && ::geteuid() == 0 && owner != 0 && ::fchown(walk.fd.get(), owner, static_cast<gid_t>(-1)) != 0) {
        return refuse(fmt::format("could not be given to its account: {}", std::strerror(errno)));
      }
    }
    struct stat st {};
    if (::fstat(walk.fd.get(), &st) != 0) {
      return refuse(fmt::format("could not be read: {}{}", at(shown), std::strerror(errno)));
    }
    // Each directory below the root is judged as the holder of the next, the run directory
    // as the keeper of what runs make in it; a link was judged with its holder above.
    std::string why;
    if (i > 0 && walk.stop != WalkStop::kLink) why = distrust_holder(current_st, st, trusted, holder);
    if (why.empty() && !last && !trusted.has(st.st_uid)) {
      why = fmt::format("'{}' belongs to another account ({}): it could replace what it holds", shown,
                        owner_and_mode(st));
    }
    if (!why.empty()) return refuse(fmt::format("is not to be trusted: {}", why));
    if (last) {
      if (std::string own = distrust_run_directory(st, trusted, shown); !own.empty()) {
        *problem = own + remedy(place, trusted);
        return {};
      }
    }
    current = std::move(walk.fd);
    current_st = st;
  }
  if (make && ::faccessat(current.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return refuse(fmt::format("cannot be written by the account {}", account_name(trusted.effective)));
  }
  return current;
}

UniqueFd open_run_file(int directory, const std::string& name, int flags) {
  UniqueFd file(::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.is_open() || ::geteuid() != 0) return file;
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
