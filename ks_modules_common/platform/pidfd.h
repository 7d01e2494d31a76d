// Thin pidfd system-call wrappers (the C library's header lacks C++ linkage here).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

namespace ks {

// A descriptor that refers to process `pid` for as long as it is open; -1 with errno.
inline int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Sends `signum` to the process of `pidfd`; 0, or -1 with errno (ESRCH once it has ended).
inline int send_pidfd_signal(int pidfd, int signum) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signum, nullptr, 0));
}

}  // namespace ks
