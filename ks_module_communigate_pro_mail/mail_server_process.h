// The mail server's process: finding it (pidof, then an identity check that holds each process
// found), stopping it through its management script with SIGKILL after a grace time, and
// starting it so that it does not become this process's descendant to reap.
#pragma once

#include <sys/types.h>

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

// Runs the management script's stop and waits for the server to go; after the stop grace
// (30 s) sends SIGKILL, once, to every server process it can identify (WARNINGs name those it
// cannot, or cannot signal, and the ones killed) and waits the kill grace (10 s). True when no
// server process is left. Test builds shorten the waits through KS_TEST_SEAM_CG_STOP_GRACE_MS
// and KS_TEST_SEAM_CG_KILL_GRACE_MS.
[[nodiscard]] bool stop_mail_server(const std::string& script);

// Runs the management script's start and watches (10 s; KS_TEST_SEAM_CG_START_WATCH_MS in
// test builds) for the server to appear; true when it runs. This process may be the reaper of
// its orphaned descendants (so that a termination reaches every process the archiver
// started); the server that the script leaves running is kept out of them, or a later
// termination or pause of this run would reach the server.
[[nodiscard]] bool start_mail_server(const std::string& script);

}  // namespace cgmail
