// Reaching a path below an open directory one component at a time without following a
// symbolic link, so that a link placed anywhere on the way (by an archive, or by whoever can
// write below that directory) can never lead a write or a removal outside it.
//
//   UniqueFd root(::open(work_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
//   DirectoryWalk walk = open_directory_below(root.get(), path_components("a/b"));
//   if (!walk.reached()) ... walk.reason(work_directory)
//   ::unlinkat(walk.fd.get(), "file", 0);
#pragma once

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

// The components of the relative path `path`, empty and "." ones dropped ("a//./b/" gives
// "a" and "b"). ".." is kept: the caller decides whether a path holding it is refused.
std::vector<std::string_view> path_components(std::string_view path);

// How a walk ended.
enum class WalkStop {
  kReached,       // the directory is open
  kLink,          // a component is a symbolic link
  kNotDirectory,  // a component is something other than a directory
  kMissing,       // a component does not exist
  kFailed,        // a component could not be opened or made; `error` says why
};

struct DirectoryWalk {
  UniqueFd fd;  // the directory reached; -1 unless stop is kReached
  WalkStop stop = WalkStop::kReached;
  std::string walked;  // the components up to the one that stopped the walk, joined by "/"
  int error = 0;       // the errno of kMissing and kFailed

  bool reached() const { return stop == WalkStop::kReached; }
  // Why the walk stopped, naming the component below `root` (the path the walk started
  // from, as it is to be shown): "'<root>/<walked>' is a symbolic link" and the like.
  std::string reason(std::string_view root) const;
};

// Opens the directory formed by `parts` below the open directory `root_fd`, each component
// with O_NOFOLLOW | O_DIRECTORY relative to the one before, so that no symbolic link on the
// way is followed, the last component included. No parts: a duplicate of `root_fd`. A ".."
// component is walked like any other; refuse such paths first where they must not climb.
// A component holding a NUL byte stops the walk (kFailed, EINVAL): the system would read
// only the part before it, a different name.
DirectoryWalk open_directory_below(int root_fd, std::span<const std::string_view> parts);

// The entry that the relative path `path` names below the open directory `root_fd`: the
// directory that holds it, opened by open_directory_below from the path's other components,
// and its name there. Every question about that entry (is it there, open it, remove it) is
// asked of this pair, so all of them see the same file whatever the path's length or
// spelling ("a//./b" is "a/b"), and none follows a link on the way. A path without
// components names no entry: the walk is then kFailed with EINVAL and the name empty.
struct EntryBelow {
  DirectoryWalk directory;
  std::string name;
};
EntryBelow find_entry_below(int root_fd, std::string_view path);

// As open_directory_below, making a missing component (mode `mode` less the umask) and
// telling `made` the walked path of each one made. A component made meanwhile by someone
// else is used as found.
DirectoryWalk make_directory_below(int root_fd, std::span<const std::string_view> parts, mode_t mode,
                                   const std::function<void(const std::string& walked)>& made);

}  // namespace ks
