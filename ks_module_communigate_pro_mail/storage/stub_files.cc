// Creating and removing stub files.
#include "ks_module_communigate_pro_mail/storage/stub_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {
namespace {

constexpr std::string_view kStubSuffix = ".kscp";
constexpr std::size_t kDirentBufferSize = std::size_t{64} << 10;

bool is_symbolic_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_stub_name(std::string_view name) {
  return name.size() > kStubSuffix.size() && name.ends_with(kStubSuffix) && name[0] != '.';
}

// Removes `name` when it is an empty regular file (not followed through a link). True when
// it was removed.
bool remove_if_empty_stub(int dir_fd, const char* name, const std::string& dir) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size != 0) return false;
  if (::unlinkat(dir_fd, name, 0) == 0) return true;
  if (errno != ENOENT) {
    KS_LOG_WARNING("Unable to remove the stub file '{}' in '{}'. Reason: {}", name, dir,
                   std::strerror(errno));
  }
  return false;
}

}  // namespace

bool StubDirectory::open(const std::string& path, std::string* error) {
  path_ = path;
  fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  is_link_ = false;
  if (fd_.is_open()) return true;
  *error = std::strerror(errno);
  is_link_ = is_symbolic_link(path);
  return false;
}

DirectoryPlace StubDirectory::place() const {
  struct stat held {};
  if (::fstat(fd_.get(), &held) != 0) return DirectoryPlace::kMoved;
  if (held.st_nlink == 0) return DirectoryPlace::kRemoved;
  const ks::UniqueFd now(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat found {};
  if (!now.is_open() || ::fstat(now.get(), &found) != 0) return DirectoryPlace::kMoved;
  return found.st_dev == held.st_dev && found.st_ino == held.st_ino ? DirectoryPlace::kAtPath : DirectoryPlace::kMoved;
}

bool StubDirectory::create(const std::string& name, StubCreation* outcome, std::string* error) {
  const ks::UniqueFd stub(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (stub.is_open()) {
    *outcome = StubCreation::kCreated;
    ++created_;
    return true;
  }
  int create_error = errno;
  if (create_error != EEXIST) {
    *error = std::strerror(create_error);
    return false;
  }
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, 0) != 0) {
    *error = errno == ENOENT ? "a symbolic link to nothing is in the way" : std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "a directory is in the way"
                                 : "something that is not a regular file is in the way";
    return false;
  }
  *outcome = StubCreation::kExisting;
  return true;
}

CleanOutcome clean_stub_directory(const std::string& dir) {
  ks::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.is_open()) {
    int error = errno;
    // A link in the directory's place leads to stubs that no archive of this run holds:
    // whatever empty ".kscp" files lie behind it are not ours.
    if (is_symbolic_link(dir)) {
      KS_LOG_WARNING("Skipping the stub files of '{}': it is a symbolic link", dir);
      return CleanOutcome::kFailed;
    }
    if (error == ENOENT || error == ENOTDIR) return CleanOutcome::kNoDirectory;
    KS_LOG_WARNING("Unable to open the directory '{}' to remove its stub files. Reason: {}", dir,
                   std::strerror(error));
    return CleanOutcome::kFailed;
  }
  return clean_stub_directory(dir_fd.get(), dir);
}

CleanOutcome clean_stub_directory(int dir_fd, const std::string& dir, std::size_t* removed,
                                  const std::set<std::string>& kept) {
  if (removed != nullptr) *removed = 0;
  // getdents64 reads from the descriptor's own offset: a descriptor of our own starts at
  // the beginning whatever the caller's has read.
  ks::UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.is_open()) {
    KS_LOG_WARNING("Unable to open the directory '{}' to remove its stub files. Reason: {}", dir,
                   std::strerror(errno));
    return CleanOutcome::kFailed;
  }
  // The whole listing first, through getdents64 into one large buffer (the entry type spares
  // a stat for links and directories); then the stubs in inode order, as find's directory
  // walker does for large directories: the inode table is then read in order rather than at
  // random, which makes stat and unlink of many thousands of stubs about twice as fast.
  struct Candidate {
    ino64_t inode;
    std::size_t name;  // offset in names
  };
  std::vector<Candidate> candidates;
  std::string names;
  std::unique_ptr<char[]> buffer(new char[kDirentBufferSize]);
  for (;;) {
    ssize_t got = ::getdents64(listing.get(), buffer.get(), kDirentBufferSize);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      KS_LOG_WARNING("Unable to read the directory '{}' to remove its stub files. Reason: {}",
                     dir, std::strerror(errno));
      return CleanOutcome::kFailed;
    }
    for (ssize_t offset = 0; offset < got;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      if (!is_stub_name(entry->d_name) || kept.contains(entry->d_name)) continue;
      candidates.push_back({entry->d_ino, names.size()});
      names.append(entry->d_name).push_back('\0');
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.inode < b.inode; });
  std::size_t count = 0;
  for (const Candidate& candidate : candidates) {
    if (remove_if_empty_stub(listing.get(), names.c_str() + candidate.name, dir)) ++count;
  }
  if (removed != nullptr) *removed = count;
  return CleanOutcome::kCleaned;
}

}  // namespace cgmail
