// The mail server's process: finding it (pidof, then an identity check that holds each process
// found), stopping it through its management script with SIGKILL after a grace time, and
// starting it so that it does not become this process's descendant to reap.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/platform/process_runner.h"

namespace cgmail {

// What pidof printed: every white-space separated token made only of decimal digits whose
// value is above 1, fits a process id and is not `own_pid` is a process id; the other tokens
// land in `rejected`, in order.
struct PidScan {
  std::vector<pid_t> pids;
  std::vector<std::string> rejected;
};
PidScan parse_pidof_output(std::string_view output, pid_t own_pid);

// Why the way pidof ended leaves open whether the server runs: empty for an exit with status
// 0 (found) or 1 (none found); otherwise a text such as "'pidof CGServer' could not be run:
// pidof was not found (status 127)" for a shell that found no pidof, status 126 for one that
// could not execute it, any other status, or an end by a signal.
std::string pidof_problem(const ks::ProcessOutcome& outcome);

// Whether the mail server runs, as far as pidof can tell.
enum class ServerState { kRuns, kStopped, kUnknown };
struct ServerLookup {
  ServerState state = ServerState::kStopped;
  // kRuns: the processes found (see look_for_server).
  std::vector<ks::NamedProcess> processes;
  // kUnknown: why pidof could not tell (see pidof_problem).
  std::string problem;
};

// The mail server's running processes ("pidof CGServer"), each checked to be named CGServer
// and held at once (ks::find_process_named), so a later signal can never reach a reused
// process id; one without a handle exists but could not be identified: it counts as running and
// is never signalled. A listed process is passed over only when it is gone or its id now names
// another process. kUnknown, with the reason, when pidof cannot be run (missing from the
// PATH, not executable, the shell not started), ends otherwise than with status 0 or 1,
// ends with status 0 (found) without naming a process id, or has not ended within its limit
// (5 s; test builds shorten it through KS_TEST_SEAM_CG_PIDOF_LIMIT_MS), when it is killed with
// what it started. Signal handlers run meanwhile. Tokens that are no process id are logged as
// WARNINGs.
ServerLookup look_for_server();

// The shell line that runs the management script `script` with the word `action` ("start",
// "stop"), the script's path quoted.
std::string management_command(const std::string& script, std::string_view action);

// Runs the management script's stop and waits for it to end, however long an orderly
// shutdown takes (signal handlers run meanwhile: a termination ends the wait); then waits
// for the server to go; after the stop grace (30 s) sends SIGKILL, once, to every server
// process it can identify (WARNINGs name those it cannot, or cannot signal, and the ones
// killed) and waits the kill grace (10 s). Returns the last look: kStopped when no server
// process is left, kRuns when one is, kUnknown as soon as pidof cannot tell. Test builds
// shorten the graces through KS_TEST_SEAM_CG_STOP_GRACE_MS and KS_TEST_SEAM_CG_KILL_GRACE_MS.
ServerLookup stop_mail_server(const std::string& script);

// What became of a start of the mail server.
enum class StartOutcome {
  kStarted,          // the server runs, and still ran after the settle time
  kCommandFailed,    // the start command ended otherwise than with status 0, and no server runs
  kCommandHung,      // the start command did not end within its limit: its processes were killed
  kNotSeen,          // no server process appeared within the start watch
  kEndedAtOnce,      // the server appeared but was gone again after the settle time
  kUnknown,          // pidof could not tell whether the server runs
};
struct StartResult {
  StartOutcome outcome = StartOutcome::kStarted;
  // kCommandFailed: how the command ended, "ended with status 1" or "was ended by SIGKILL".
  std::string command_end;
};

// How long the start command may run before it is killed with its process group: 60 s (test
// builds shorten it through KS_TEST_SEAM_CG_COMMAND_LIMIT_MS). A later run holds a start left
// by a run that ended during it to the same limit, counted from the start's own beginning,
// and so what that start left in its process group.
std::chrono::milliseconds start_command_limit();
// How long, once the start command has ended, a start is watched for the server to appear:
// 10 s (test builds shorten it through KS_TEST_SEAM_CG_START_WATCH_MS). A later run gives a
// start left by a run that ended during it the same time (see
// MailServerLifeCycle::hold_store).
std::chrono::milliseconds start_watch();

// Runs the management script's start, for at most the command limit, then watches (10 s)
// for the server to appear and counts it as started only when it still runs after the
// settle time (2 s). A command that ends with a status above 0, or by a signal, while no
// server runs is a failed start at once. Every wait serves signal handlers. Test builds
// shorten the times through KS_TEST_SEAM_CG_START_WATCH_MS and
// KS_TEST_SEAM_CG_START_SETTLE_MS. This process may be the reaper of its orphaned
// descendants (so that a termination reaches every process the archiver started); the
// server that the script leaves running is kept out of them, or a later termination or
// pause of this run would reach the server.
// With `name_start`, the start command is held at a gate and named first (see
// ks::run_shell_gated); one that `name_start` refuses never runs.
[[nodiscard]] StartResult start_mail_server(const std::string& script,
                                            const std::function<bool(pid_t)>& name_start = {});

// Why a start ended as `result` (not kStarted), for a message: "the server ended within 2
// seconds of its start", say; for kUnknown, `problem` (pidof's), or a general text without one.
std::string start_failure_text(const StartResult& result, const std::string& problem);

// The mail server as the life cycle acts on it: the real one goes through pidof and the
// management script (the functions above); tests put a stand-in in its place.
class ServerControl {
 public:
  virtual ~ServerControl() = default;
  virtual ServerLookup look() = 0;
  virtual ServerLookup stop() = 0;
  virtual StartResult start() = 0;
};

}  // namespace cgmail
