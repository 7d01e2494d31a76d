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
  // Without O_NONBLOCK a named pipe put at the path would hold the open until a peer came;
  // without O_CREAT nothing is made where nothing was.
  const int mode = access == BoundedAccess::kReadAppend ? O_RDWR | O_APPEND : O_RDONLY;
  UniqueFd fd(::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.is_open()) {
    result.status = errno == ENOENT ? BoundedReadStatus::kMissing : BoundedReadStatus::kRefused;
    result.reason = std::strerror(errno);
    return result;
  }
  result.opened = true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.reason = std::strerror(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.reason = "it is not a regular file";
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

int BoundedFile::append(std::string_view text) {
  if (!fd_.is_open()) {
    errno = EBADF;
    return -1;
  }
  return write_all(fd_.get(), text);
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
