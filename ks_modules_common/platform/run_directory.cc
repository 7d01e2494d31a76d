// The program's run directory; see run_directory.h.
#include "ks_modules_common/platform/run_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ks_modules_common/core/components/kestrune_paths.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"

namespace ks {

namespace {

// Whether the directory `st` may be trusted as the program's own: it belongs to this
// process's user or to root, and no one else may write in it. Empty when it may; else why not.
std::string distrust(const struct stat& st, const std::string& shown) {
  if (!S_ISDIR(st.st_mode)) return fmt::format("'{}' is no directory", shown);
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("'{}' is not the program's own (owner {}, mode {:o}): another user could make or remove "
                       "what it holds",
                       shown, st.st_uid, st.st_mode & 07777);
  }
  return {};
}

}  // namespace

std::string RunDirectoryPlace::path() const { return join_path(root, below); }

RunDirectoryPlace program_run_directory(std::string_view program) {
  return RunDirectoryPlace{std::string(KSPaths::KESTRUNE_HOME), fmt::format("var/run/{}", program)};
}

UniqueFd open_run_directory(const RunDirectoryPlace& place, bool make, std::string* problem) {
  problem->clear();
  UniqueFd current(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.is_open()) {
    *problem = fmt::format("'{}' could not be opened: {}", place.root, std::strerror(errno));
    return {};
  }
  // One component at a time through the no-follow walk, so that each is judged before the
  // next is made or opened in it.
  const std::vector<std::string_view> components = path_components(place.below);
  std::string shown = place.root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    shown = join_path(shown, components[i]);
    const std::span<const std::string_view> part(&components[i], 1);
    const bool last = i + 1 == components.size();
    DirectoryWalk walk = make ? make_directory_below(current.get(), part, last ? 0700 : 0755, {})
                              : open_directory_below(current.get(), part);
    switch (walk.stop) {
      case WalkStop::kReached:
        break;
      case WalkStop::kMissing:
        if (!make) return {};
        [[fallthrough]];
      case WalkStop::kFailed:
        *problem = fmt::format("'{}' could not be {}: {}", shown, make ? "made or opened" : "opened",
                               std::strerror(walk.error));
        return {};
      case WalkStop::kLink:
        *problem = fmt::format("'{}' could not be opened: it is a symbolic link", shown);
        return {};
      case WalkStop::kNotDirectory:
        *problem = fmt::format("'{}' could not be opened: {}", shown, std::strerror(ENOTDIR));
        return {};
    }
    struct stat st {};
    if (::fstat(walk.fd.get(), &st) != 0) {
      *problem = fmt::format("'{}' could not be read: {}", shown, std::strerror(errno));
      return {};
    }
    if (std::string why = distrust(st, shown); !why.empty()) {
      *problem = std::move(why);
      return {};
    }
    current = std::move(walk.fd);
  }
  return current;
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
