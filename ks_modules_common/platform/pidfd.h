// Thin pidfd system-call wrappers (the C library's header lacks C++ linkage here).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "ks_modules_common/platform/test_seams.h"

namespace ks {

// A descriptor that refers to process `pid` for as long as it is open; -1 with errno.
// Only ESRCH means that no such process exists: an older kernel (ENOSYS), a seccomp filter
// (EPERM) or a full descriptor table (EMFILE) refuse the call for a process that may well
// be running.
inline int open_pidfd(pid_t pid) {
  if (int refused = test_seams::refused_pidfd_open(); refused != 0) {
    errno = refused;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Sends `signum` to the process of `pidfd`; 0, or -1 with errno (ESRCH once it has ended).
inline int send_pidfd_signal(int pidfd, int signum) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signum, nullptr, 0));
}

}  // namespace ks
