// The one place where the protocol client blocks on a socket. The program points it at its
// signal-aware wait, so signal handlers run while the client waits on the mail server; the
// library itself stays free of the framework.
#pragma once

namespace mailcli {

// Blocks until `fd` is ready for `events` (POLLIN or POLLOUT) or reports an error or hang-up
// condition; there is no time-out. Returns a value >= 0 then (such as the poll revents), or
// -1 with errno set when the wait itself failed. An interrupting signal must not end the
// wait: the function resumes it. The framework's ks::wait_fd has this contract.
using FdWaitFunction = int (*)(int fd, short events);

// Makes every blocking socket wait of the library go through `wait`; nullptr restores the
// default, a poll() that is resumed after interrupting signals. Set it before any connection is
// used; the setting is process-wide.
void set_fd_wait(FdWaitFunction wait) noexcept;

// True while no wait function has been set. The library then blocks in the socket call
// itself, which behaves the same (resumed after interrupting signals) at one system call less.
[[nodiscard]] bool default_fd_wait() noexcept;

// Waits through the current function (see FdWaitFunction).
[[nodiscard]] int wait_fd(int fd, short events);

}  // namespace mailcli
