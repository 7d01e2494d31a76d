// The process's one signal-aware wait. Signals that have a handler here are held back
// (blocked and read from a signalfd) and their handlers run synchronously, on the normal
// stack, whenever the process waits through one of the functions below or calls
// dispatch_signals() between two of its steps. A handler may itself wait, so a signal that
// arrives while a handler sleeps (a SIGCONT during a pause) runs its own handler there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace ks {

// A handler receives the number of the signal that it serves.
using SignalCallback = std::function<void(int signum)>;

// Registers `handler` for `signum` (SIGINT, SIGTERM, SIGTSTP, SIGCONT or any other catchable
// signal), replacing an earlier one. From now on the signal is blocked and only delivered
// through the waits of this unit. Returns 0, or -1 with errno set when the signal cannot
// be blocked or the signalfd cannot be made.
//
// The signals that a fault of the process itself raises (SIGABRT, SIGTRAP, SIGSYS, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) reach a handler only when another process sent them (kill or
// sigqueue). Any other one, abort() and a sanitizer's report included, is not served: the
// handler is dropped and the signal raised again, so it acts by its disposition (the default
// ends the process with that signal). A fault that the kernel raises while the signal is
// blocked ends the process as it always does.
[[nodiscard]] int set_signal_handler(int signum, SignalCallback handler);

// Drops the handler of `signum`: the signal is unblocked and acts by its disposition again
// (a signal already pending then acts at once).
void clear_signal_handler(int signum);

// Ignores SIGPIPE in this process, so a write to a closed pipe fails with EPIPE instead of
// ending the module silently. Children still start with the default disposition unless
// SIGPIPE was already ignored before this call (see process_runner.h).
void ignore_broken_pipe_signal();

// Whether `signum` was ignored when this process started, as whoever started it asked (nohup
// ignores SIGHUP): its disposition is SIG_IGN and this process did not set it so itself (the
// SIGPIPE of ignore_broken_pipe_signal is judged by its disposition before that call). The
// pump blocks signals and never changes their actions, so the disposition read now is still
// the one the process started with.
[[nodiscard]] bool ignored_when_started(int signum);

// Runs the handler of every signal pending now, each to its end or to the end of the process.
// Pending signals are taken lowest number first, not in the order they arrived (the kernel
// hands them out so): of a SIGTSTP and a SIGHUP sent in that order, SIGHUP is served first.
// A standard signal sent again while it is still pending counts once; real-time signals are
// queued. Returns the number of handlers run.
int dispatch_signals();

// For loops of many short steps whose cost lies in their number rather than in the bytes
// they read (a stub file made or filled per step): call once per step. Every
// kStepsPerClockRead-th call reads the monotonic clock and, once kSignalServingInterval has
// passed since this function last did so, runs the pending handlers (a handler may end the
// process there). A termination then waits about that interval plus at most
// kStepsPerClockRead steps, however slow a step is (a slow file system, a sanitizer build),
// for the price of a counter per step and a clock read per many.
inline constexpr std::chrono::milliseconds kSignalServingInterval{100};
inline constexpr unsigned kStepsPerClockRead = 64;
namespace pump_internal {
inline unsigned steps_since_clock_read = 0;
void serve_when_due();
}  // namespace pump_internal
inline void dispatch_signals_per_step() {
  if (++pump_internal::steps_since_clock_read >= kStepsPerClockRead) pump_internal::serve_when_due();
}

// Sleeps for `duration`, running the handlers of signals that arrive meanwhile; after a
// handler returns the sleep resumes for the time left.
void sleep_for(std::chrono::milliseconds duration);

// Waits until `fd` is ready for `events` (poll events such as POLLIN or POLLOUT), running
// handlers meanwhile. Returns the revents of `fd` (POLLHUP and POLLERR included), or -1 with
// errno set when poll fails.
[[nodiscard]] int wait_fd(int fd, short events);

// Waits like wait_fd for at most `limit`: 0 when `fd` was not ready by then.
[[nodiscard]] int wait_fd_for(int fd, short events, std::chrono::milliseconds limit);

// The process's one write loop. Writes all of `bytes` to `fd` (a regular file, or standard
// output or error in blocking mode) without ever blocking inside write: while a pipe or
// socket cannot take more (a reader that stopped reading), it waits for writability through
// the signal-aware wait, so handlers run and a termination is served. Handlers run only when
// the write has to wait; a regular file is written without waiting. Returns 0, or -1 with
// errno set (EPIPE when the reader has gone).
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// Waits until the child `pid` of this process ends and reaps it, running handlers
// meanwhile; a child that is only stopped is not waited for. Returns the raw wait status
// (as waitpid gives it), or -1 with errno set (for instance ECHILD for a pid that is not
// our child).
[[nodiscard]] int wait_child(pid_t pid);

}  // namespace ks
