// The no-follow directory walk; see directory_walk.h.
#include "ks_modules_common/platform/directory_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ks_modules_common/platform/path_text.h"

namespace ks {
namespace {

// O_NOFOLLOW makes the open fail on a symbolic link and O_DIRECTORY on anything but a directory,
// so each step opens only a real directory.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A stopped walk carries only its stop, the walked path and the errno, never the directory reached
// so far.
DirectoryWalk stopped(WalkStop stop, std::string walked, int error) {
  DirectoryWalk walk;
  walk.stop = stop;
  walk.walked = std::move(walked);
  walk.error = error;
  return walk;
}

// Why `name` in `dir_fd` could not be opened as a directory, after the open failed with
// `open_error`. The open's errno alone cannot tell a link (ELOOP, or ENOTDIR on some
// systems) from a file, hence the look at the entry itself.
DirectoryWalk classify(int dir_fd, const char* name, std::string walked, int open_error) {
  // AT_SYMLINK_NOFOLLOW looks at the entry itself, not at what a link leads to; an entry gone
  // since the open gives kMissing.
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    return stopped(error == ENOENT ? WalkStop::kMissing : WalkStop::kFailed, std::move(walked), error);
  }
  if (S_ISLNK(st.st_mode)) return stopped(WalkStop::kLink, std::move(walked), 0);
  if (!S_ISDIR(st.st_mode)) return stopped(WalkStop::kNotDirectory, std::move(walked), 0);
  // A real directory that still would not open (no permission, say) keeps the open's errno.
  return stopped(WalkStop::kFailed, std::move(walked), open_error);
}

DirectoryWalk walk(int root_fd, std::span<const std::string_view> parts, bool make, mode_t mode,
                   const std::function<void(const std::string&)>* made) {
  DirectoryWalk result;
  // The walk works on a duplicate, so replacing its descriptor step by step never closes the
  // caller's root_fd; with no parts this duplicate is the result.
  result.fd = UniqueFd(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!result.fd.is_open()) return stopped(WalkStop::kFailed, {}, errno);
  for (std::string_view part_view : parts) {
    // The path grows before each step so a stop names the failing component: stopping at "b" in
    // "a/b/c" gives walked "a/b".
    if (!result.walked.empty()) result.walked += '/';
    result.walked += part_view;
    if (part_view.find('\0') != std::string_view::npos) {
      return stopped(WalkStop::kFailed, std::move(result.walked), EINVAL);
    }
    const std::string part(part_view);
    int next = ::openat(result.fd.get(), part.c_str(), kDirectoryFlags);
    // Only a missing component is made. EEXIST means another process made it meanwhile; the second
    // openat still refuses a link or file put there.
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(result.fd.get(), part.c_str(), mode) == 0) {
        // `made` hears only of directories this walk itself created.
        if (made != nullptr && *made) (*made)(result.walked);
      } else if (errno != EEXIST) {
        return stopped(WalkStop::kFailed, std::move(result.walked), errno);
      }
      next = ::openat(result.fd.get(), part.c_str(), kDirectoryFlags);
    }
    if (next < 0) return classify(result.fd.get(), part.c_str(), std::move(result.walked), errno);
    result.fd = UniqueFd(next);
  }
  return result;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // i reaches path.size() so the last component, with no '/' after it, is still taken; "/x/y"
  // gives "x" and "y", a leading slash dropped.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view part = path.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

std::string DirectoryWalk::reason(std::string_view root) const {
  const std::string path = join_path(root, walked);
  switch (stop) {
    case WalkStop::kReached:
      return {};
    case WalkStop::kLink:
      return fmt::format("'{}' is a symbolic link", path);
    case WalkStop::kNotDirectory:
      return fmt::format("'{}' is not a directory", path);
    case WalkStop::kMissing:
    // Both fall through to the system's text of `error`.
    case WalkStop::kFailed:
      break;
  }
  return fmt::format("cannot open the directory '{}': {}", path, std::strerror(error));
}

DirectoryWalk open_directory_below(int root_fd, std::span<const std::string_view> parts) {
  return walk(root_fd, parts, false, 0, nullptr);
}

EntryBelow find_entry_below(int root_fd, std::string_view path) {
  std::vector<std::string_view> parts = path_components(path);
  EntryBelow entry;
  // The last component is never walked, so its NUL byte is checked here; "" or "./" has no
  // components and gives EINVAL.
  if (parts.empty() || parts.back().find('\0') != std::string_view::npos) {
    entry.directory = stopped(WalkStop::kFailed, std::string(path), EINVAL);
    return entry;
  }
  entry.name = std::string(parts.back());
  parts.pop_back();
  entry.directory = open_directory_below(root_fd, parts);
  return entry;
}

DirectoryWalk make_directory_below(int root_fd, std::span<const std::string_view> parts, mode_t mode,
                                   const std::function<void(const std::string&)>& made) {
  return walk(root_fd, parts, true, mode, &made);
}

}  // namespace ks
