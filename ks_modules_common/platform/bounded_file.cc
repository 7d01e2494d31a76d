// Bounded whole-file read and append; see bounded_file.h.
#include "ks_modules_common/platform/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace ks {
namespace {

BoundedRead refused(std::string reason) { return {BoundedReadStatus::kRefused, {}, std::move(reason)}; }

BoundedRead too_large(std::size_t max_size) { return refused(fmt::format("it is larger than {} bytes", max_size)); }

// Opens `path` for reading without waiting for a writer and checks what the descriptor
// names; on success `fd` is open and `size` holds the file's size.
BoundedRead open_bounded(const std::string& path, std::size_t max_size, UniqueFd& fd, std::size_t& size) {
  fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.is_open()) {
    if (errno == ENOENT) return {BoundedReadStatus::kMissing, {}, std::strerror(ENOENT)};
    return refused(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused("it is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) return too_large(max_size);
  size = static_cast<std::size_t>(st.st_size);
  return {BoundedReadStatus::kRead, {}, {}};
}

}  // namespace

BoundedRead check_bounded_file(const std::string& path, std::size_t max_size) {
  UniqueFd fd;
  std::size_t size = 0;
  return open_bounded(path, max_size, fd, size);
}

BoundedRead read_bounded_file(const std::string& path, std::size_t max_size) {
  UniqueFd fd;
  std::size_t size = 0;
  BoundedRead result = open_bounded(path, max_size, fd, size);
  if (result.status != BoundedReadStatus::kRead) return result;
  result.bytes.reserve(size);
  char buffer[65536];
  for (;;) {
    dispatch_signals();
    // One byte past the cap is enough to know the file grew beyond it (written so that a
    // cap of SIZE_MAX does not wrap around).
    const std::size_t left = max_size - result.bytes.size();
    const std::size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
    ssize_t got = ::read(fd.get(), buffer, room);
    if (got == 0) return result;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return refused(std::strerror(errno));
    }
    result.bytes.append(buffer, static_cast<std::size_t>(got));
    if (result.bytes.size() > max_size) return too_large(max_size);
  }
}

int append_to_file(const std::string& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.is_open()) return -1;
  if (write_all(fd.get(), text) != 0) return -1;
  return fd.close();
}

}  // namespace ks
