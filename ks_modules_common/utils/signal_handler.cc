// Signal forwarding to descendant processes; see signal_handler.h.
#include "ks_modules_common/utils/signal_handler.h"

#include <algorithm>
#include <chrono>
#include <csignal>

#include <unistd.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/process_runner.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace ks {
namespace {

// Stopped and zombie processes count as gone: a stopped one keeps its pending SIGTERM.
bool is_finished(char state) { return state == 'T' || state == 'Z'; }

constexpr std::chrono::milliseconds kKillSettleTime{100};

// The kernel discards SIGTSTP sent to a process of an orphaned process group (an agent
// that runs the module in a session of its own makes the module's group one), and a
// process may ignore it: the pause would then leave it running while the module reports
// it paused. Such a process gets SIGSTOP, which nothing can discard.
void stop_if_still_running(const ProcessHandle& handle) {
  std::optional<ProcStat> now = handle.current();
  if (!now || now->state == 'T' || now->state == 't' || now->state == 'Z' || now->state == 'X') return;
  KS_LOG_INFO("Sent signal {} to the process: '{}'", SIGSTOP, now->pid);
  (void)handle.send_signal(SIGSTOP);
}

}  // namespace

SignalHandler::SignalHandler(int module_pid, std::string proc_root)
    : pid(module_pid), proc_root_(std::move(proc_root)) {}

std::vector<ChildProcessEntry> SignalHandler::get_child_processes() const {
  std::vector<ProcStat> found = descendants_of(read_process_table(proc_root_), pid);
  std::reverse(found.begin(), found.end());
  std::vector<ChildProcessEntry> entries;
  entries.reserve(found.size());
  for (ProcStat& stat : found) {
    std::optional<ProcessHandle> handle = ProcessHandle::open(proc_root_, stat);
    entries.push_back({std::move(stat), std::move(handle)});
  }
  return entries;
}

std::string describe_process(const ProcStat& stat) {
  return fmt::format("{{pid={}, name='{}', status='{}', started={}}}", stat.pid, stat.name,
                     state_word(stat.state), stat.start_time);
}

namespace {

void warn_unkillable(const std::vector<ProcStat>& remaining) {
  std::string rendering = "[";
  for (const ProcStat& stat : remaining) {
    if (rendering.size() > 1) rendering += ", ";
    rendering += describe_process(stat);
  }
  rendering += "]";
  KS_LOG_WARNING("Module unable to kill this processes: '{}'", rendering);
}

}  // namespace

int SignalHandler::end_remaining_descendants() const {
  std::vector<ProcStat> remaining;
  for (int round = 0; round <= KSPresets::KSFD_TERM_TRIES; ++round) {
    // Orphans handed to the module end up as its zombies; reaped, they leave the table.
    if (pid == ::getpid()) (void)reap_ended_children();
    std::vector<ChildProcessEntry> children = get_child_processes();
    remaining.clear();
    for (const ChildProcessEntry& child : children) {
      if (!child.handle) continue;
      std::optional<ProcStat> now = child.handle->current();
      if (now && now->state != 'Z') remaining.push_back(std::move(*now));
    }
    if (remaining.empty()) return KSCodes::KS_MODULE_NO_ERROR;
    if (round == KSPresets::KSFD_TERM_TRIES) break;
    for (const ChildProcessEntry& child : children) {
      if (!child.handle) continue;
      KS_LOG_INFO("Sent signal {} to the process: '{}'", SIGKILL, child.listed.pid);
      (void)child.handle->send_signal(SIGKILL);
    }
    for (const ChildProcessEntry& child : children) {
      if (child.handle) (void)child.handle->wait_end(kKillSettleTime);
    }
  }
  warn_unkillable(remaining);
  return KSCodes::KS_MODULE_INTERNAL_ERROR;
}

std::vector<int> termination_signals() {
  // What ends a process by default. SIGABRT, SIGTRAP and SIGSYS are also raised by a fault of
  // the process itself; the pump serves those only when another process sent them.
  std::vector<int> candidates = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                 SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};
  for (int signum = SIGRTMIN; signum <= SIGRTMAX; ++signum) candidates.push_back(signum);
  std::vector<int> served;
  for (int signum : candidates) {
    if (ignored_when_started(signum) && signum != SIGINT && signum != SIGTERM) continue;
    served.push_back(signum);
  }
  std::sort(served.begin(), served.end());
  return served;
}

int SignalHandler::send_signal_to_child_processes(int signum) const {
  std::vector<ChildProcessEntry> children = get_child_processes();
  for (const ChildProcessEntry& child : children) {
    KS_LOG_INFO("Sent signal {} to the process: '{}'", signum, child.listed.pid);
    // A process that has gone meanwhile cannot be signalled; that is fine.
    if (child.handle) (void)child.handle->send_signal(signum);
    sleep_for(std::chrono::milliseconds(100));
    if (signum == SIGTSTP && child.handle) stop_if_still_running(*child.handle);
  }
  if (signum != SIGTERM && signum != SIGKILL) return KSCodes::KS_MODULE_NO_ERROR;

  // Each try first settles which processes are unfinished, then kills exactly those; so
  // success shows only at the start of a try.
  std::vector<std::pair<const ChildProcessEntry*, ProcStat>> unfinished;
  for (int attempt = 0; attempt < KSPresets::KSFD_TERM_TRIES; ++attempt) {
    unfinished.clear();
    for (const ChildProcessEntry& child : children) {
      if (!child.handle) continue;
      std::optional<ProcStat> now = child.handle->current();
      if (now && !is_finished(now->state)) unfinished.emplace_back(&child, std::move(*now));
    }
    if (unfinished.empty()) {
      KS_LOG_INFO("All processes successfully killed");
      return KSCodes::KS_MODULE_NO_ERROR;
    }
    for (const auto& [child, stat] : unfinished) {
      (void)child->handle->send_signal(SIGKILL);
      // A killed process needs a moment to leave; without this short wait the tries
      // would run out before the kernel has ended it, and a killed descendant would be
      // reported as unkillable.
      (void)child->handle->wait_end(kKillSettleTime);
      if (std::optional<ProcStat> after = child->handle->current()) {
        KS_LOG_INFO("Process '{}' have status: '{}'", after->pid, state_word(after->state));
      }
    }
  }
  std::string rendering = "[";
  for (const auto& entry : unfinished) {
    if (rendering.size() > 1) rendering += ", ";
    rendering += describe_process(entry.second);
  }
  rendering += "]";
  KS_LOG_WARNING("Module unable to kill this processes: '{}'", rendering);
  return KSCodes::KS_MODULE_INTERNAL_ERROR;
}

}  // namespace ks
