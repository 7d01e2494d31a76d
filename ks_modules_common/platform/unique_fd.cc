// The descriptor owner; see unique_fd.h.
#include "ks_modules_common/platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace ks {

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // A close that fails here has nobody to tell; the caller's errno is left as it was.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int UniqueFd::close() {
  // Linux releases the descriptor also when close fails (EINTR included): never retried,
  // as a retry could close a descriptor that another thread has just been given.
  const int fd = release();
  return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace ks
