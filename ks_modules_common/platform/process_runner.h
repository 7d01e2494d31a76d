// Runs other programs: posix_spawn only (no popen, no system), children with the default
// signal dispositions (but for a signal other than SIGINT and SIGTERM that was ignored when
// this process started, which stays ignored) and an empty signal mask, our standard output
// flushed before every
// spawn (children share it), and every wait through the signal-aware wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ks {

// How a finished child ended, with its captured standard output when capture was asked.
struct ProcessOutcome {
  int wait_status = 0;  // raw status as waitpid gives it
  std::string output;   // bytes of the child's standard output (capture only)

  bool exited() const;
  int exit_status() const;  // meaningful when exited()
  bool signaled() const;
  int term_signal() const;  // meaningful when signaled()
  bool success() const { return exited() && exit_status() == 0; }
};

// A started child process. Owns the child: a child still running when the object goes away
// is killed and reaped, so no zombie outlives it. Move-only.
class ChildProcess {
 public:
  // Starts `argv[0]` (a path; PATH is not searched) with `argv` as its arguments. The child
  // inherits standard input and error; its standard output is `stdout_fd` when that is not
  // -1, ours otherwise. No other descriptor reaches it but those of `inherited`, which it
  // gets, in their order, as descriptors 3, 4 and so on (sharing their open files, and so
  // their flock locks, with ours). With `own_process_group` the child leads a new process
  // group, so that it can be killed with everything it started. Throws std::system_error
  // when the program cannot be started or a descriptor of `inherited` is not open.
  static ChildProcess spawn(const std::vector<std::string>& argv, int stdout_fd = -1, bool own_process_group = false,
                            const std::vector<int>& inherited = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Waits for the child to end (signal handlers run meanwhile) and returns its raw wait
  // status. Throws std::system_error when waiting fails.
  int wait();

  // Waits like wait(), for at most `limit`: the raw wait status, or nothing when the child
  // still runs then (it is still owned). Throws std::system_error when waiting fails.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Runs `argv` to its end. With `capture_stdout` the child's standard output is collected
// into the outcome instead of reaching ours. No descriptor above standard error reaches the
// child. Throws std::system_error when the program cannot be started or waited for.
ProcessOutcome run_process(const std::vector<std::string>& argv, bool capture_stdout = false);

// Runs `line` through "/bin/sh -c" like run_process. The line must already be quoted (see
// shell_words.h): this function passes it to the shell as it is.
ProcessOutcome run_shell(const std::string& line, bool capture_stdout = false);

// Runs `line`, one simple command, like run_shell, the shell held at a gate until `at_gate`,
// called with the shell's process id, has returned: the command runs only when it returned
// true, in place of the shell (the same process); otherwise the shell ends with status 125
// without running it, and so it does when this process ends before the gate opens (the gate
// is a pipe whose other end goes with this process). The command can thus be named, by its
// process id and start time, before it does anything.
// Throws like run_shell; `at_gate` may throw (the shell then ends at the gate).
ProcessOutcome run_shell_gated(const std::string& line, const std::function<bool(pid_t)>& at_gate);

// Runs `line` like run_shell with its standard output captured, in a process group of its
// own, for at most `limit` (signal handlers run meanwhile): a command that has not ended,
// or whose output is still open, when the limit passes is killed with its whole process
// group, reaped, and the result is empty.
std::optional<ProcessOutcome> run_shell_capturing(const std::string& line, std::chrono::milliseconds limit);

// Runs `line` like run_shell, without adopting what it leaves running: while it runs this
// process is not the reaper of orphaned descendants (see become_child_subreaper), so a
// daemon that the command starts and leaves behind goes to the system's reaper, and a
// later termination or pause of this process's descendants never reaches it. Reaping is
// switched on again when the command has ended, also when this throws; a process that was
// no reaper stays none. A failure to switch it is not reported: the command then runs as
// under run_shell. Throws like run_shell.
ProcessOutcome run_shell_without_adopting(const std::string& line);

// Runs `line` like run_shell_without_adopting, in a process group of its own, for at most
// `limit` (signal handlers run meanwhile): a command still running then is killed with its
// whole process group, reaped, and the result is empty.
// With `at_gate`, the command is held at a gate and named first, as run_shell_gated does.
std::optional<ProcessOutcome> run_shell_without_adopting(const std::string& line, std::chrono::milliseconds limit,
                                                         const std::function<bool(pid_t)>& at_gate = {});

// Makes this process the reaper of its orphaned descendants: a process whose parent ends
// is handed to this process instead of to init, so it stays a descendant that can be
// listed and signalled. Returns 0, or -1 with errno set.
[[nodiscard]] int become_child_subreaper();

// Reaps every child of this process that has ended, without waiting. Only for a process
// that is about to end: a child that a ChildProcess still waits for is reaped as well.
// Returns the number reaped.
int reap_ended_children();

// Name of a signal for messages: "SIGKILL" for 9; empty for a number that names none.
std::string signal_name(int signum);

}  // namespace ks
