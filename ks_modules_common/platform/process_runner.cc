// posix_spawn-based process runner; see process_runner.h for the guarantees children get.
#include "ks_modules_common/platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/unique_fd.h"

extern char** environ;

namespace ks {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Spawn attributes that give the child default dispositions and an empty mask: our own
// blocked and ignored signals (the pump's, SIGPIPE) must not leak into other programs. A
// signal that whoever started this process ignored (nohup's SIGHUP) stays ignored in the
// child, as it was asked for the whole run; SIGINT and SIGTERM, which the run serves itself
// even then, are reset all the same.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t reset;
    sigfillset(&reset);
    sigdelset(&reset, SIGKILL);
    sigdelset(&reset, SIGSTOP);
    for (int signum = 1; signum < NSIG; ++signum) {
      if (signum == SIGINT || signum == SIGTERM || signum == SIGKILL || signum == SIGSTOP) continue;
      if (ignored_when_started(signum)) sigdelset(&reset, signum);
    }
    posix_spawnattr_setsigdefault(&attr_, &reset);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }
  void lead_new_group() {
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Both ends of a pipe, each closed when the scope ends.
class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
  }
  int read_end() const { return read_end_.get(); }
  int write_end() const { return write_end_.get(); }
  void close_write() { write_end_.reset(); }
  void close_read() { read_end_.reset(); }

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

void read_all(int fd, std::string& into) {
  char buffer[16384];
  for (;;) {
    int revents = wait_fd(fd, POLLIN);
    if (revents < 0) throw_errno(errno, "poll");
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return;
    if (errno == EINTR || errno == EAGAIN) continue;
    throw_errno(errno, "read");
  }
}

// Reads `fd` to its end like read_all while `left()` (the time left) is above zero: false
// when the time ran out first.
template <typename TimeLeft>
bool read_all_for(int fd, std::string& into, TimeLeft left) {
  char buffer[16384];
  for (;;) {
    const std::chrono::milliseconds time_left = left();
    if (time_left.count() <= 0) return false;
    int revents = wait_fd_for(fd, POLLIN, time_left);
    if (revents < 0) throw_errno(errno, "poll");
    if (revents == 0) continue;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return true;
    if (errno == EINTR || errno == EAGAIN) continue;
    throw_errno(errno, "read");
  }
}

// Stops this process from adopting orphans for as long as it lives, and makes it their
// reaper again however the scope ends, an exception included.
class AdoptionPause {
 public:
  AdoptionPause() {
    int reaper = 0;
    paused_ = ::prctl(PR_GET_CHILD_SUBREAPER, &reaper, 0, 0, 0) == 0 && reaper != 0 &&
              ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0) == 0;
  }
  AdoptionPause(const AdoptionPause&) = delete;
  AdoptionPause& operator=(const AdoptionPause&) = delete;
  ~AdoptionPause() {
    if (paused_) (void)become_child_subreaper();
  }

 private:
  bool paused_ = false;
};

}  // namespace

bool ProcessOutcome::exited() const { return WIFEXITED(wait_status); }
int ProcessOutcome::exit_status() const { return WEXITSTATUS(wait_status); }
bool ProcessOutcome::signaled() const { return WIFSIGNALED(wait_status); }
int ProcessOutcome::term_signal() const { return WTERMSIG(wait_status); }

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, int stdout_fd, bool own_process_group,
                                 const std::vector<int>& inherited) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn: no program");
  std::vector<char*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const std::string& word : argv) c_argv.push_back(const_cast<char*>(word.c_str()));
  c_argv.push_back(nullptr);

  FileActions actions;
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
  // The descriptors passed on on purpose go to 3, 4, ... from copies above all of those
  // numbers, so that no dup in the child overwrites a descriptor still to be passed on. The
  // copies are close-on-exec and go with the closing below.
  const int first_closed = STDERR_FILENO + 1 + static_cast<int>(inherited.size());
  std::vector<UniqueFd> copies;
  for (int fd : inherited) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, first_closed));
    if (!copies.back().is_open()) throw_errno(errno, "cannot pass a descriptor to '" + argv[0] + "'");
    const int target = STDERR_FILENO + static_cast<int>(copies.size());
    posix_spawn_file_actions_adddup2(actions.get(), copies.back().get(), target);
  }
  // Nothing else above standard error reaches the child, whoever left it open without
  // close-on-exec (the agent, a library): a descriptor held by the archiver or by a mail
  // server that the management script starts would stay open for that program's whole life.
  // The C library closes them in the child after the dups above, with close_range where the
  // kernel has it and through /proc/self/fd where it does not.
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed); error != 0) {
    throw_errno(error, "cannot start '" + argv[0] + "'");
  }
  SpawnAttributes attributes;
  if (own_process_group) attributes.lead_new_group();

  // The child writes to the same standard output; what we buffered must come first.
  std::cout.flush();
  std::fflush(stdout);

  pid_t pid = -1;
  int error = ::posix_spawn(&pid, c_argv[0], actions.get(), attributes.get(), c_argv.data(), environ);
  if (error != 0) throw_errno(error, "cannot start '" + argv[0] + "'");
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int ChildProcess::wait() {
  if (pid_ <= 0) throw std::system_error(ECHILD, std::generic_category(), "wait: no child");
  int status = wait_child(pid_);
  if (status < 0) throw_errno(errno, "waitpid");
  pid_ = -1;
  return status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) throw std::system_error(ECHILD, std::generic_category(), "wait: no child");
  // Polled, so the signal-aware sleep serves handlers while the child runs.
  constexpr std::chrono::milliseconds kPollStep(50);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      pid_ = -1;
      return status;
    }
    if (reaped < 0 && errno != EINTR) throw_errno(errno, "waitpid");
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    sleep_for(std::min(kPollStep, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

ProcessOutcome run_process(const std::vector<std::string>& argv, bool capture_stdout) {
  ProcessOutcome outcome;
  if (!capture_stdout) {
    ChildProcess child = ChildProcess::spawn(argv);
    outcome.wait_status = child.wait();
    return outcome;
  }
  Pipe pipe;
  ChildProcess child = ChildProcess::spawn(argv, pipe.write_end());
  pipe.close_write();
  read_all(pipe.read_end(), outcome.output);
  outcome.wait_status = child.wait();
  return outcome;
}

ProcessOutcome run_shell(const std::string& line, bool capture_stdout) {
  return run_process({"/bin/sh", "-c", line}, capture_stdout);
}

namespace {

// Starts `line` through the shell held at a gate (see run_shell_gated), leading a process
// group of its own when `own_process_group`, and lets it through when `at_gate` returns true.
ChildProcess spawn_gated(const std::string& line, const std::function<bool(pid_t)>& at_gate, bool own_process_group) {
  // The shell reads one line from descriptor 3 before it runs anything: end of file (the
  // gate closed, or this process gone) ends it with 125. Then the command replaces the shell,
  // which would otherwise start it as a child and wait: the process named at the gate is the
  // command's own for its whole life.
  const std::string gated = "read -r ks_gate <&3 || exit 125; exec 3<&-; exec " + line;
  Pipe gate;
  ChildProcess child = ChildProcess::spawn({"/bin/sh", "-c", gated}, -1, own_process_group, {gate.read_end()});
  gate.close_read();
  bool open = false;
  try {
    open = at_gate(child.pid());
  } catch (...) {
    gate.close_write();
    (void)child.wait();
    throw;
  }
  // SIGPIPE is ignored: a shell gone meanwhile makes this write fail, which changes nothing.
  if (open) (void)!::write(gate.write_end(), "\n", 1);
  gate.close_write();
  return child;
}

}  // namespace

ProcessOutcome run_shell_gated(const std::string& line, const std::function<bool(pid_t)>& at_gate) {
  ChildProcess child = spawn_gated(line, at_gate, false);
  ProcessOutcome outcome;
  outcome.wait_status = child.wait();
  return outcome;
}

std::optional<ProcessOutcome> run_shell_capturing(const std::string& line, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  auto left = [&] { return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                    std::chrono::milliseconds(0)); };
  Pipe pipe;
  ChildProcess child = ChildProcess::spawn({"/bin/sh", "-c", line}, pipe.write_end(), true);
  pipe.close_write();
  ProcessOutcome outcome;
  if (read_all_for(pipe.read_end(), outcome.output, left)) {
    if (std::optional<int> status = child.wait_for(left())) {
      outcome.wait_status = *status;
      return outcome;
    }
  }
  // The shell leads the group: whatever it started and left in it goes with it.
  (void)::kill(-child.pid(), SIGKILL);
  (void)child.wait();
  return std::nullopt;
}

ProcessOutcome run_shell_without_adopting(const std::string& line) {
  AdoptionPause pause;
  return run_shell(line);
}

std::optional<ProcessOutcome> run_shell_without_adopting(const std::string& line, std::chrono::milliseconds limit,
                                                         const std::function<bool(pid_t)>& at_gate) {
  AdoptionPause pause;
  ChildProcess child = at_gate ? spawn_gated(line, at_gate, true) : ChildProcess::spawn({"/bin/sh", "-c", line}, -1, true);
  ProcessOutcome outcome;
  if (std::optional<int> status = child.wait_for(limit)) {
    outcome.wait_status = *status;
    return outcome;
  }
  // The shell leads the group: whatever it started and left in it goes with it.
  (void)::kill(-child.pid(), SIGKILL);
  (void)child.wait();
  return std::nullopt;
}

int become_child_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

int reap_ended_children() {
  int reaped = 0;
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      ++reaped;
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return reaped;
  }
}

std::string signal_name(int signum) {
  const char* abbreviation = ::sigabbrev_np(signum);
  if (abbreviation == nullptr) return {};
  return std::string("SIG") + abbreviation;
}

}  // namespace ks
