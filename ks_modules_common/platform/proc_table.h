// Reading the Linux process table (/proc) and signalling processes without ever hitting a
// recycled process id. The /proc root is a parameter so tests can read fixture trees.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

inline constexpr std::string_view kProcRoot = "/proc";

// The fields of /proc/<pid>/stat that the framework needs.
struct ProcStat {
  pid_t pid = 0;
  std::string name;  // the command name between the parentheses
  char state = '?';  // the state letter
  pid_t ppid = 0;
  unsigned long long start_time = 0;  // clock ticks after boot (field 22)
  pid_t pgrp = 0;                     // its process group (field 5)
};

// Parses the text of a stat file. The name may hold blanks and ")", so the fields after it
// are read after the last ")". Returns nothing for text that is not a stat line.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Reads <proc_root>/<pid>/stat; nothing when the process is gone or the file is unreadable.
std::optional<ProcStat> read_proc_stat(std::string_view proc_root, pid_t pid);

// Reads every numeric entry of `proc_root` once; entries that vanish meanwhile are skipped.
std::vector<ProcStat> read_process_table(std::string_view proc_root);

// Every descendant of `root` in `table`, at all depths, each after its own parent
// (breadth first, children in table order).
std::vector<ProcStat> descendants_of(const std::vector<ProcStat>& table, pid_t root);

// The process that holds a lock on the file `ino` of the device `dev`, as the text of
// /proc/locks lists locks, one a line: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:131 0 EOF" (the
// device's major and minor numbers in hexadecimal, the inode in decimal; a lock still waited
// for is listed with "->" after its number and holds nothing). Its process id, 0 when the
// lock names none (an open file description's lock), nothing when no lock is held on it.
std::optional<pid_t> lock_holder_in(std::string_view locks, dev_t dev, ino_t ino);
// As lock_holder_in, of <proc_root>/locks; 0 when it can't be read: then any file may be held.
std::optional<pid_t> read_lock_holder(std::string_view proc_root, dev_t dev, ino_t ino);

// Word for a process state letter: "running" for R, "stopped" for T, ... "?" for others.
std::string_view state_word(char letter);

// A process held through a pidfd, so a signal always reaches the process that was listed,
// never a later one that got its id. Where the kernel refuses the pidfd for a process that
// exists (ENOSYS, EPERM, EMFILE), the handle goes by process id instead and checks the
// start time again right before each signal. Move-only; closes the pidfd.
class ProcessHandle {
 public:
  // Opens `listed` (a stat read from `proc_root`): nothing when the process is gone (the
  // pidfd is refused with ESRCH, or the stat can no longer be read), its id now belongs to
  // another process (the start time differs), or `proc_root` is not the real process table.
  static std::optional<ProcessHandle> open(std::string_view proc_root, const ProcStat& listed);

  ProcessHandle(ProcessHandle&& other) noexcept = default;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept = default;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() = default;

  const ProcStat& listed() const { return listed_; }
  pid_t pid() const { return listed_.pid; }

  // Sends `signum`; false with errno when the process has ended (ESRCH) or the signal was
  // refused.
  bool send_signal(int signum) const;

  // Waits up to `limit` for the process to end (plain wait: no signal handlers run).
  // True once it has ended, zombies included.
  bool wait_end(std::chrono::milliseconds limit) const;

  // True when the process is held through a pidfd, false when it goes by process id.
  bool holds_pidfd() const { return pidfd_.is_open(); }

  // The process's current stat; nothing once it has left the process table.
  std::optional<ProcStat> current() const;

 private:
  ProcessHandle(std::string proc_root, ProcStat listed, int pidfd)
      : proc_root_(std::move(proc_root)), listed_(std::move(listed)), pidfd_(pidfd) {}
  std::string proc_root_;
  ProcStat listed_;
  UniqueFd pidfd_;  // not open where the process goes by id
};

// A process looked up by id and command name (find_process_named). `handle` holds it as
// ProcessHandle::open does. Without a handle the process exists but its stat could not be
// read, so nothing tells it from a later process with the same id: it counts as running and
// must never be signalled.
struct NamedProcess {
  pid_t pid = 0;
  std::optional<ProcessHandle> handle;
};

// Looks up process `pid` in `proc_root` as a process named `name` (the command name of its
// stat, as pidof matches it). Nothing when it is gone, has ended and waits to be reaped (a
// zombie), runs under another name (its id has passed to another program), or ends or has
// its id reused before it is held (always so in a fixture tree, whose ids
// ProcessHandle::open never holds), and for an id that is not positive. A NamedProcess
// without a handle when no stat can be read while the id still names a process (kill with
// signal 0 does not fail with ESRCH; no signal is sent).
std::optional<NamedProcess> find_process_named(std::string_view proc_root, pid_t pid,
                                               std::string_view name);

}  // namespace ks
