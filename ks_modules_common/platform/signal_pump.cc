// Signal-aware waiting over one signalfd: handled signals stay blocked and are read and
// dispatched only inside the waits, so handlers run on the normal stack at known points.
#include "ks_modules_common/platform/signal_pump.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>

#include "ks_modules_common/platform/pidfd.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace ks {
namespace {

struct PumpState {
  int signal_fd = -1;
  sigset_t handled;
  std::array<SignalCallback, NSIG> handlers;
  PumpState() { sigemptyset(&handled); }
};

PumpState& pump() {
  static PumpState state;
  return state;
}

// SIGPIPE's disposition before ignore_broken_pipe_signal changed it.
bool broken_pipe_ignored_before = false;
bool broken_pipe_ignored_here = false;

bool is_fault_signal(int signum) {
  switch (signum) {
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
      return true;
    default:
      return false;
  }
}

// Whether another process sent the signal with kill or sigqueue: only then may a fault signal
// be served by a handler.
bool sent_from_outside(const signalfd_siginfo& info) {
  const int code = info.ssi_code;
  return (code == SI_USER || code == SI_QUEUE) && static_cast<pid_t>(info.ssi_pid) != ::getpid();
}

// One poll over `fd` (may be -1) and the signalfd; dispatches arrived signals. Returns
// the revents of `fd`, 0 on time-out or when only signals arrived, -1 on a poll failure.
int poll_once(int fd, short events, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {pump().signal_fd, POLLIN, 0}};
  int ready = ::poll(fds, 2, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (fds[1].revents != 0) dispatch_signals();
  return fd >= 0 ? fds[0].revents : 0;
}

}  // namespace

int set_signal_handler(int signum, SignalCallback handler) {
  if (signum <= 0 || signum >= NSIG || signum == SIGKILL || signum == SIGSTOP) {
    errno = EINVAL;
    return -1;
  }
  PumpState& state = pump();
  sigset_t updated = state.handled;
  sigaddset(&updated, signum);
  int fd = ::signalfd(state.signal_fd, &updated, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return -1;
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signum);
  if (::sigprocmask(SIG_BLOCK, &one, nullptr) != 0) return -1;
  state.signal_fd = fd;
  state.handled = updated;
  state.handlers[signum] = std::move(handler);
  return 0;
}

void clear_signal_handler(int signum) {
  PumpState& state = pump();
  if (signum <= 0 || signum >= NSIG || !sigismember(&state.handled, signum)) return;
  sigdelset(&state.handled, signum);
  state.handlers[signum] = nullptr;
  if (state.signal_fd >= 0) (void)::signalfd(state.signal_fd, &state.handled, 0);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signum);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

void ignore_broken_pipe_signal() {
  struct sigaction before {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, &before) != 0) return;
  if (!broken_pipe_ignored_here) broken_pipe_ignored_before = before.sa_handler == SIG_IGN;
  broken_pipe_ignored_here = true;
}

bool ignored_when_started(int signum) {
  if (signum == SIGPIPE && broken_pipe_ignored_here) return broken_pipe_ignored_before;
  struct sigaction now {};
  return ::sigaction(signum, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

int dispatch_signals() {
  int ran = 0;
  for (;;) {
    PumpState& state = pump();
    if (state.signal_fd < 0) return ran;
    signalfd_siginfo info;
    ssize_t got = ::read(state.signal_fd, &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) {
      if (got < 0 && errno == EINTR) continue;
      return ran;
    }
    int signum = static_cast<int>(info.ssi_signo);
    if (signum <= 0 || signum >= NSIG) continue;
    if (is_fault_signal(signum) && !sent_from_outside(info)) {
      // Raised by this process (abort(), a sanitizer, a raise of its own): not ours to
      // serve. Unblocked, it acts at once by its disposition, which the pump never changed.
      clear_signal_handler(signum);
      ::raise(signum);
      continue;
    }
    // A copy, so a handler that replaces its own registration keeps running safely.
    SignalCallback handler = state.handlers[signum];
    if (!handler) continue;
    handler(signum);
    ++ran;
  }
}

namespace pump_internal {

void serve_when_due() {
  static std::chrono::steady_clock::time_point last_served;
  steps_since_clock_read = 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_served < kSignalServingInterval) return;
  last_served = now;
  dispatch_signals();
}

}  // namespace pump_internal

void sleep_for(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + duration;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    (void)poll_once(-1, 0, static_cast<int>(left.count()));
  }
}

int wait_fd(int fd, short events) {
  for (;;) {
    int revents = poll_once(fd, events, -1);
    if (revents != 0) return revents;
  }
}

int wait_fd_for(int fd, short events, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    int revents = poll_once(fd, events, static_cast<int>(left.count()));
    if (revents != 0) return revents;
  }
}

int write_all(int fd, std::string_view bytes) {
  struct stat st {};
  // A regular file never makes a writer wait for a reader.
  const bool may_block = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  while (!bytes.empty()) {
    if (may_block) {
      pollfd ready{fd, POLLOUT, 0};
      int now = ::poll(&ready, 1, 0);
      if (now < 0 && errno != EINTR) return -1;
      if (now <= 0) {
        if (wait_fd(fd, POLLOUT) < 0) return -1;
        continue;
      }
    }
    // Writable means room for at least PIPE_BUF bytes in a pipe: a chunk of that size
    // cannot block.
    size_t chunk = may_block ? std::min(bytes.size(), static_cast<size_t>(PIPE_BUF)) : bytes.size();
    ssize_t wrote = ::write(fd, bytes.data(), chunk);
    if (wrote < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return 0;
}

int wait_child(pid_t pid) {
  // A pidfd turns the child's end into fd readiness, so the wait can sit in the same poll
  // as the signals; it stays valid for a child that has ended but is not reaped yet.
  UniqueFd pidfd(open_pidfd(pid));
  for (;;) {
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (pidfd.get() < 0) {
      sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (wait_fd(pidfd.get(), POLLIN) < 0) return -1;
  }
}

}  // namespace ks
