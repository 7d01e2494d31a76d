// The mail server's process; see mail_server_process.h.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/shell_words.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/test_seams.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {

using namespace std::chrono_literals;

namespace {

// The mail server's process name, as pidof looks for it, and the command that finds it.
constexpr std::string_view kServerProcessName = "CGServer";
constexpr std::string_view kPidofCommand = "pidof CGServer";

// How long the server gets to go after the stop command, and to vanish after SIGKILL; how
// long the start command may run before it is killed; how long a start is watched for the
// server to appear, and how long it must then keep running to count as started. Tests
// shorten them through test seams. The stop command itself has no limit: an orderly
// shutdown of a large store takes its time, and a server killed in the middle of it is
// worse than a long wait, which a termination still ends.
constexpr std::chrono::milliseconds kStopGrace = 30s;
constexpr std::chrono::milliseconds kKillGrace = 10s;
constexpr std::chrono::milliseconds kCommandLimit = 60s;
constexpr std::chrono::milliseconds kStartWatch = 10s;
constexpr std::chrono::milliseconds kStartSettle = 2s;
constexpr auto kPollStep = 100ms;
// How long pidof may take: one that hangs (a stuck /proc, a wrapper waiting on something)
// must not hold the run, a termination's own look at the server included.
constexpr std::chrono::milliseconds kPidofLimit = 5s;

std::chrono::milliseconds stop_grace() { return ks::test_seams::duration("KS_TEST_SEAM_CG_STOP_GRACE_MS", kStopGrace); }
std::chrono::milliseconds kill_grace() { return ks::test_seams::duration("KS_TEST_SEAM_CG_KILL_GRACE_MS", kKillGrace); }
std::chrono::milliseconds start_watch() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_START_WATCH_MS", kStartWatch);
}
std::chrono::milliseconds start_settle() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_START_SETTLE_MS", kStartSettle);
}
std::chrono::milliseconds pidof_limit() { return ks::test_seams::duration("KS_TEST_SEAM_CG_PIDOF_LIMIT_MS", kPidofLimit); }

// Looks until the server is in a state other than `state`, or `limit` passes; signal
// handlers run meanwhile. Returns the last look.
ServerLookup look_while(ServerState state, std::chrono::milliseconds limit) {
  for (auto waited = 0ms;; waited += kPollStep) {
    ServerLookup lookup = look_for_server();
    if (lookup.state != state || waited >= limit) return lookup;
    ks::sleep_for(kPollStep);
  }
}

// A duration as seconds for a message: "30", or "0.5" for a shortened one.
std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g}", std::chrono::duration<double>(duration).count());
}

// Sends SIGKILL, once, to exactly the server processes of `lookup` (held since the listing,
// so never a reused id); returns the ids of those it reached.
std::vector<std::string> kill_server_processes(const ServerLookup& lookup) {
  std::vector<std::string> killed;
  for (const ks::NamedProcess& process : lookup.processes) {
    if (!process.handle) {
      KS_LOG_WARNING("Unable to identify CommuniGate server process '{}': it is not killed", process.pid);
      continue;
    }
    if (process.handle->send_signal(SIGKILL)) {
      killed.push_back(std::to_string(process.pid));
    } else if (errno != ESRCH) {
      KS_LOG_WARNING("Unable to kill CommuniGate server process '{}': {}", process.pid, std::strerror(errno));
    }
  }
  return killed;
}

}  // namespace

PidScan parse_pidof_output(std::string_view output, pid_t own_pid) {
  PidScan scan;
  std::size_t pos = 0;
  while (pos < output.size()) {
    while (pos < output.size() && ks::is_white_space(output[pos])) ++pos;
    std::size_t start = pos;
    while (pos < output.size() && !ks::is_white_space(output[pos])) ++pos;
    if (start == pos) break;
    std::string_view token = output.substr(start, pos - start);
    pid_t pid = 0;
    if (ks::parse_whole_number(token, pid) && pid > 1 && pid != own_pid) {
      scan.pids.push_back(pid);
    } else {
      scan.rejected.emplace_back(token);
    }
  }
  return scan;
}

std::string pidof_problem(const ks::ProcessOutcome& outcome) {
  if (outcome.signaled()) {
    const std::string name = ks::signal_name(outcome.term_signal());
    return fmt::format("'{}' was ended by {}", kPidofCommand,
                       name.empty() ? fmt::format("signal {}", outcome.term_signal()) : name);
  }
  if (!outcome.exited()) return fmt::format("'{}' did not end normally", kPidofCommand);
  switch (const int status = outcome.exit_status()) {
    case 0:
    case 1:
      return {};
    // The shell's statuses for a command it cannot find or cannot execute.
    case 127:
      return fmt::format("'{}' could not be run: pidof was not found (status 127)", kPidofCommand);
    case 126:
      return fmt::format("'{}' could not be run: pidof could not be executed (status 126)", kPidofCommand);
    default:
      return fmt::format("'{}' ended with status {}", kPidofCommand, status);
  }
}

ServerLookup look_for_server() {
  ServerLookup lookup;
  lookup.state = ServerState::kUnknown;
  std::optional<ks::ProcessOutcome> outcome;
  const std::chrono::milliseconds limit = pidof_limit();
  try {
    outcome = ks::run_shell_capturing(fmt::format("{} 2>/dev/null", kPidofCommand), limit);
  } catch (const std::system_error& error) {
    lookup.problem = fmt::format("'{}' could not be run: {}", kPidofCommand, error.what());
    return lookup;
  }
  if (!outcome) {
    lookup.problem = fmt::format("'{}' did not end within {} seconds and was killed", kPidofCommand,
                                 seconds_text(limit));
    return lookup;
  }
  // A pidof that cannot answer must not read as "no server": the archiver would write
  // under a running one, and a start would run a second.
  if (std::string problem = pidof_problem(*outcome); !problem.empty()) {
    lookup.problem = std::move(problem);
    return lookup;
  }
  PidScan scan = parse_pidof_output(outcome->output, ::getpid());
  for (const std::string& token : scan.rejected) {
    KS_LOG_WARNING("Ignoring a value of '{}' that is no process id: '{}'", kPidofCommand, ks::escape_for_log(token));
  }
  // Status 0 says that it found the server: without a process id to check, that is no answer.
  if (outcome->exit_status() == 0 && scan.pids.empty()) {
    lookup.problem = fmt::format("'{}' ended with status 0 (found) but named no process id", kPidofCommand);
    return lookup;
  }
  for (pid_t pid : scan.pids) {
    // pidof found it by name: under another name, its id has passed to a new process.
    std::optional<ks::NamedProcess> process = ks::find_process_named(ks::kProcRoot, pid, kServerProcessName);
    if (process) lookup.processes.push_back(std::move(*process));
  }
  lookup.state = lookup.processes.empty() ? ServerState::kStopped : ServerState::kRuns;
  return lookup;
}

std::string management_command(const std::string& script, std::string_view action) {
  return ks::ShellLine().add(script).add(std::string(action)).str();
}

ServerLookup stop_mail_server(const std::string& script) {
  (void)ks::run_shell_without_adopting(management_command(script, "stop"));
  const std::chrono::milliseconds waited = stop_grace();
  ServerLookup lookup = look_while(ServerState::kRuns, waited);
  if (lookup.state != ServerState::kRuns) return lookup;
  const std::vector<std::string> killed = kill_server_processes(lookup);
  if (!killed.empty()) {
    KS_LOG_WARNING("CommuniGate server did not stop within {} seconds of the stop command: killed the processes {}",
                   seconds_text(waited), fmt::join(killed, ", "));
  }
  return look_while(ServerState::kRuns, kill_grace());
}

std::chrono::milliseconds start_command_limit() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", kCommandLimit);
}

StartResult start_mail_server(const std::string& script, const std::function<bool(pid_t)>& name_start) {
  const std::optional<ks::ProcessOutcome> command =
      ks::run_shell_without_adopting(management_command(script, "start"), start_command_limit(), name_start);
  if (!command) return {StartOutcome::kCommandHung, {}};
  if (!command->success()) {
    // A script that says it failed is believed at once, unless the server runs all the same.
    const ServerLookup now = look_for_server();
    if (now.state == ServerState::kUnknown) return {StartOutcome::kUnknown, {}};
    if (now.state == ServerState::kStopped) {
      if (command->exited()) return {StartOutcome::kCommandFailed, fmt::format("ended with status {}", command->exit_status())};
      const std::string name = ks::signal_name(command->term_signal());
      return {StartOutcome::kCommandFailed,
              fmt::format("was ended by {}", name.empty() ? fmt::format("signal {}", command->term_signal()) : name)};
    }
  }
  const ServerLookup appeared = look_while(ServerState::kStopped, start_watch());
  if (appeared.state == ServerState::kUnknown) return {StartOutcome::kUnknown, {}};
  if (appeared.state == ServerState::kStopped) return {StartOutcome::kNotSeen, {}};
  // A server that fails at its start (a bad setting, a port in use) is often seen for a
  // moment before it ends.
  ks::sleep_for(start_settle());
  switch (look_for_server().state) {
    case ServerState::kRuns:
      return {StartOutcome::kStarted, {}};
    case ServerState::kStopped:
      return {StartOutcome::kEndedAtOnce, {}};
    case ServerState::kUnknown:
      break;
  }
  return {StartOutcome::kUnknown, {}};
}

std::string start_failure_text(const StartResult& result, const std::string& problem) {
  switch (result.outcome) {
    case StartOutcome::kStarted:
      break;
    case StartOutcome::kCommandFailed:
      return fmt::format("the start command {}", result.command_end);
    case StartOutcome::kCommandHung:
      return fmt::format("the start command did not end within {} seconds and was killed",
                         seconds_text(start_command_limit()));
    case StartOutcome::kNotSeen:
      return fmt::format("no server process appeared within {} seconds of the start command",
                         seconds_text(start_watch()));
    case StartOutcome::kEndedAtOnce:
      return fmt::format("the server ended within {} seconds of its start", seconds_text(start_settle()));
    case StartOutcome::kUnknown:
      return problem.empty() ? std::string("pidof could not tell whether it runs") : problem;
  }
  return {};
}

}  // namespace cgmail
