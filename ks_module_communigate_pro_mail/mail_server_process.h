// The mail server's process: finding it (pidof, then an identity check that holds each process
// found), stopping it through its management script with SIGKILL after a grace time, and
// starting it so that it does not become this process's descendant to reap; and the life
// cycle of one restore around it (stop, start at most once, the report at the end).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/proc_table.h"

namespace cgmail {

// What pidof printed: every white-space separated token made only of decimal digits whose
// value is above 1, fits a process id and is not `own_pid` is a process id; the other tokens
// land in `rejected`, in order.
struct PidScan {
  std::vector<pid_t> pids;
  std::vector<std::string> rejected;
};
PidScan parse_pidof_output(std::string_view output, pid_t own_pid);

// The mail server's running processes ("pidof CGServer"), each checked to be named CGServer
// and held at once (ks::find_process_named), so a later signal can never reach a reused
// process id; one without a handle exists but could not be identified: it counts as running
// and is never signalled. A listed process is passed over only when it is gone or its id now
// names another process. Empty when none runs or pidof is missing. Tokens that are no process
// id are logged as WARNINGs.
std::vector<ks::NamedProcess> find_server_processes();

// The shell line that runs the management script `script` with the word `action` ("start",
// "stop"), the script's path quoted.
std::string management_command(const std::string& script, std::string_view action);

// Runs the management script's stop (killed with its process group when it runs longer than
// the command limit, 60 s, after a WARNING) and waits for the server to go; after the stop
// grace (30 s) sends SIGKILL, once, to every server process it can identify (WARNINGs name those it
// cannot, or cannot signal, and the ones killed) and waits the kill grace (10 s). True when no
// server process is left. Test builds shorten the waits through KS_TEST_SEAM_CG_STOP_GRACE_MS,
// KS_TEST_SEAM_CG_KILL_GRACE_MS and KS_TEST_SEAM_CG_COMMAND_LIMIT_MS.
[[nodiscard]] bool stop_mail_server(const std::string& script);

// What became of a start of the mail server.
enum class StartOutcome {
  kStarted,          // the server runs, and still ran after the settle time
  kCommandHung,      // the start command did not end within its limit: its processes were killed
  kNotSeen,          // no server process appeared within the start watch
  kEndedAtOnce,      // the server appeared but was gone again after the settle time
};

// Runs the management script's start, for at most the command limit (60 s), then watches
// (10 s) for the server to appear and counts it as started only when it still runs after
// the settle time (2 s). Every wait serves signal handlers. Test builds shorten the times
// through KS_TEST_SEAM_CG_COMMAND_LIMIT_MS, KS_TEST_SEAM_CG_START_WATCH_MS and
// KS_TEST_SEAM_CG_START_SETTLE_MS. This process may be the reaper of its orphaned
// descendants (so that a termination reaches every process the archiver started); the
// server that the script leaves running is kept out of them, or a later termination or
// pause of this run would reach the server.
[[nodiscard]] StartOutcome start_mail_server(const std::string& script);

// The one owner of what a restore does to the mail server: it stops the server before a
// restore into the live store, starts it at most once at the release, and, when the process
// ends with the server that it stopped still down and nothing said about it, reports that.
// The report at the end is a WARNING for a restore that is not the last of its chain and
// ended with status 0 (its archiver succeeded; the chain's last restore brings the server
// back), and an ERROR otherwise (the account may be half restored).
class MailServerLifeCycle {
 public:
  MailServerLifeCycle();

  // For a restore into the live store, through the management script `script`: stops the
  // server when it runs (see stop_mail_server), after an INFO line. `last_of_chain` tells
  // whether the release follows this run. False, after an ERROR, when the server could not
  // be stopped.
  [[nodiscard]] bool stop(const std::string& script, bool last_of_chain);

  // The release's part: nothing unless stop() was called, or when the server runs. A run
  // that is being terminated (`terminated`) leaves the server stopped for the report at the
  // end, since a start may outlast the termination. Without a deployment
  // (`deployment_done` false) a WARNING says that the server stays stopped. Otherwise the
  // server is started, once per run; false, after an ERROR, when that failed.
  [[nodiscard]] bool finish(bool deployment_done, bool terminated);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace cgmail
