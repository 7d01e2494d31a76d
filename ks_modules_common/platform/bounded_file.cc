// Bounded whole-file read and the held file; see bounded_file.h.
#include "ks_modules_common/platform/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "ks_modules_common/platform/signal_pump.h"

namespace ks {
namespace {

std::string too_large(std::size_t max_size) { return fmt::format("it is larger than {} bytes", max_size); }

}  // namespace

BoundedOpen open_bounded_file(const std::string& path, std::size_t max_size, BoundedAccess access) {
  BoundedOpen result;
  // First a descriptor that only names the file: opening a device or a named pipe for input
  // or output may act on it (a watchdog arms, a tape rewinds, a waiting writer goes on), so
  // nothing is opened for reading or writing before it is known to be a regular file.
  // Without O_CREAT nothing is made where nothing was.
  const UniqueFd named(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!named.is_open()) {
    result.status = errno == ENOENT ? BoundedReadStatus::kMissing : BoundedReadStatus::kRefused;
    result.reason = std::strerror(errno);
    return result;
  }
  struct stat named_stat {};
  if (::fstat(named.get(), &named_stat) != 0) {
    result.reason = std::strerror(errno);
    result.opened = true;
    return result;
  }
  if (!S_ISREG(named_stat.st_mode)) {
    result.reason = "it is not a regular file";
    result.opened = true;
    return result;
  }
  // The file so named, opened for `access`: through the descriptor, so that nothing put at
  // the path meanwhile is opened; by the path again only where /proc is not mounted, and then
  // kept only when it is the same file. Without O_NONBLOCK a named pipe put at the path would
  // hold that open until a peer came.
  const int mode = (access == BoundedAccess::kReadAppend ? O_RDWR | O_APPEND : O_RDONLY) | O_NONBLOCK | O_CLOEXEC |
                   O_NOCTTY;
  UniqueFd fd(::open(fmt::format("/proc/self/fd/{}", named.get()).c_str(), mode));
  if (!fd.is_open() && errno == ENOENT) fd = UniqueFd(::open(path.c_str(), mode));
  if (!fd.is_open()) {
    result.reason = std::strerror(errno);
    return result;
  }
  result.opened = true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.reason = std::strerror(errno);
    return result;
  }
  if (st.st_dev != named_stat.st_dev || st.st_ino != named_stat.st_ino || !S_ISREG(st.st_mode)) {
    result.reason = "it was replaced while it was opened";
    return result;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
    result.reason = too_large(max_size);
    return result;
  }
  result.status = BoundedReadStatus::kRead;
  result.file.fd_ = std::move(fd);
  result.file.max_size_ = max_size;
  return result;
}

BoundedRead BoundedFile::read() const {
  BoundedRead result;
  if (!fd_.is_open()) {
    result.reason = std::strerror(EBADF);
    return result;
  }
  char buffer[65536];
  for (;;) {
    dispatch_signals();
    // One byte past the cap is enough to know the file grew beyond it (written so that a
    // cap of SIZE_MAX does not wrap around).
    const std::size_t left = max_size_ - result.bytes.size();
    const std::size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
    // From the file's first byte whatever was read or added before: the offset is this
    // read's own.
    const ssize_t got = ::pread(fd_.get(), buffer, room, static_cast<off_t>(result.bytes.size()));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.bytes.clear();
      result.reason = std::strerror(errno);
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(got));
    if (result.bytes.size() > max_size_) {
      result.bytes.clear();
      result.reason = too_large(max_size_);
      return result;
    }
  }
  result.status = BoundedReadStatus::kRead;
  return result;
}

BoundedAppend BoundedFile::append(std::string_view text) {
  BoundedAppend result;
  if (!fd_.is_open()) {
    result.reason = std::strerror(EBADF);
    return result;
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    result.reason = std::strerror(errno);
    return result;
  }
  // Written, then flushed: a file system that reports a failed write only when the data
  // reaches the disk (a full one over the network, say) reports it here, while the file is
  // still held and can be put back.
  // A file system that cannot flush (EINVAL, ENOSYS) keeps what was written as it was.
  if (write_all(fd_.get(), text) == 0 && (::fsync(fd_.get()) == 0 || errno == EINVAL || errno == ENOSYS)) {
    result.status = AppendStatus::kAppended;
    return result;
  }
  result.reason = std::strerror(errno);
  // Part of `text` may be in the file: a half line would name another path than either
  // whole one. The file goes back to the length it had.
  struct stat after {};
  if (::fstat(fd_.get(), &after) == 0 && after.st_size == st.st_size) return result;  // nothing was written
  int cut;
  do {
    cut = ::ftruncate(fd_.get(), st.st_size);
  } while (cut != 0 && errno == EINTR);
  if (cut != 0) {
    result.status = AppendStatus::kDamaged;
    result.damage = std::strerror(errno);
    return result;
  }
  result.status = AppendStatus::kUndone;
  return result;
}

BoundedRead check_bounded_file(const std::string& path, std::size_t max_size) {
  BoundedOpen open = open_bounded_file(path, max_size);
  return {open.status, {}, std::move(open.reason)};
}

BoundedRead read_bounded_file(const std::string& path, std::size_t max_size) {
  BoundedOpen open = open_bounded_file(path, max_size);
  if (open.status != BoundedReadStatus::kRead) return {open.status, {}, std::move(open.reason)};
  return open.file.read();
}

}  // namespace ks
