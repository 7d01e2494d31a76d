// Passes a signal that the module received on to every process descending from it, and
// for a terminating signal makes sure they end. Processes are held through pidfds, so a
// process id that was recycled meanwhile is never signalled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ks_modules_common/platform/proc_table.h"

namespace ks {

// One descendant as listed: its stat at listing time and, while it exists, a handle.
struct ChildProcessEntry {
  ProcStat listed;
  std::optional<ProcessHandle> handle;  // empty: gone before it could be held
};

class SignalHandler {
 public:
  // `module_pid` is the root whose descendants are signalled; `proc_root` the process
  // table to read (tests pass fixture trees).
  explicit SignalHandler(int module_pid, std::string proc_root = std::string(kProcRoot));

  // Every descendant of `pid` from one reading of the process table, each one before its
  // own parent.
  std::vector<ChildProcessEntry> get_child_processes() const;

  // Sends `signum` to each descendant (0.1 s pause after each; handlers of further
  // signals may run in those pauses). A descendant that SIGTSTP has not stopped by the end
  // of its pause (discarded in an orphaned process group, or ignored) gets SIGSTOP. For SIGTERM and SIGKILL it then kills, in up to
  // KSFD_TERM_TRIES tries, every descendant that is neither stopped nor a zombie.
  // Returns KS_MODULE_NO_ERROR, or KS_MODULE_INTERNAL_ERROR (with a WARNING naming them)
  // when descendants were still unfinished at the last try.
  [[nodiscard]] int send_signal_to_child_processes(int signum) const;

  // For the end of a terminated run: as long as descendants remain (zombies aside), kills
  // them all and lists again, in up to KSFD_TERM_TRIES rounds. A process that a
  // descendant started after it was listed, and that outlived its parent, is found in the
  // next round, provided the module is the reaper of its orphans (become_child_subreaper).
  // When `pid` is this process, its ended children are reaped before each listing.
  // Returns KS_MODULE_NO_ERROR once none remains, or KS_MODULE_INTERNAL_ERROR (with the
  // WARNING naming them) when some are left after the last round.
  [[nodiscard]] int end_remaining_descendants() const;

  const int pid;

 private:
  std::string proc_root_;
};

// The forwarder's description of a process in its warning: id, name, status, start time.
std::string describe_process(const ProcStat& stat);

// The signals that end a run as SIGTERM does (the descendants get SIGTERM, the release hook
// runs, the run ends with KS_MODULE_TERMINATED): SIGINT, SIGTERM, and every other signal
// whose default action ends a process and that comes from outside it (a dropped session's
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, the timers' signals, the resource limits' signals, the
// real-time signals), and SIGABRT, SIGTRAP and SIGSYS when another process sent them (a
// supervisor's watchdog). Left to their default: SIGKILL, which nothing can catch; SIGPIPE,
// which the process ignores (a write to a closed pipe fails with EPIPE); and the signals
// of a fault in the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, and SIGABRT, SIGTRAP and
// SIGSYS raised from within: abort(), a sanitizer's report), which must still end it at
// once, in the sanitizers' hands where they watch (see signal_pump.h).
// A signal other than SIGINT and SIGTERM that this process found ignored when it started
// (a run under nohup ignores SIGHUP) stays ignored, as whoever started it asked, and is left
// out. In ascending order.
std::vector<int> termination_signals();

}  // namespace ks
