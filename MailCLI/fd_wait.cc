// Default socket wait of the protocol client and the seam that replaces it.
#include "MailCLI/fd_wait.h"

#include <poll.h>

#include <atomic>
#include <cerrno>

namespace mailcli {
namespace {

int poll_wait(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return entry.revents;
    if (errno != EINTR) return -1;
  }
}

std::atomic<FdWaitFunction> current_wait{&poll_wait};

}  // namespace

void set_fd_wait(FdWaitFunction wait) noexcept {
  current_wait.store(wait != nullptr ? wait : &poll_wait, std::memory_order_relaxed);
}

bool default_fd_wait() noexcept {
  return current_wait.load(std::memory_order_relaxed) == &poll_wait;
}

int wait_fd(int fd, short events) {
  return current_wait.load(std::memory_order_relaxed)(fd, events);
}

}  // namespace mailcli
