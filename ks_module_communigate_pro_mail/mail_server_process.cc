// The mail server's process; see mail_server_process.h.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/process_runner.h"
#include "ks_modules_common/platform/shell_words.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/test_seams.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {

using namespace std::chrono_literals;

namespace {

// The mail server's process name, as pidof looks for it.
constexpr std::string_view kServerProcessName = "CGServer";

// How long the server gets to go after the stop command, and to vanish after SIGKILL; how
// long the stop or start command may run before it is killed; how long a start is watched
// for the server to appear, and how long it must then keep running to count as started.
// Tests shorten them through test seams.
constexpr std::chrono::milliseconds kStopGrace = 30s;
constexpr std::chrono::milliseconds kKillGrace = 10s;
constexpr std::chrono::milliseconds kCommandLimit = 60s;
constexpr std::chrono::milliseconds kStartWatch = 10s;
constexpr std::chrono::milliseconds kStartSettle = 2s;
constexpr auto kPollStep = 100ms;

std::chrono::milliseconds stop_grace() { return ks::test_seams::duration("KS_TEST_SEAM_CG_STOP_GRACE_MS", kStopGrace); }
std::chrono::milliseconds kill_grace() { return ks::test_seams::duration("KS_TEST_SEAM_CG_KILL_GRACE_MS", kKillGrace); }
std::chrono::milliseconds command_limit() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_COMMAND_LIMIT_MS", kCommandLimit);
}
std::chrono::milliseconds start_watch() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_START_WATCH_MS", kStartWatch);
}
std::chrono::milliseconds start_settle() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_START_SETTLE_MS", kStartSettle);
}

// Polls the running test until it holds or `limit` passes; signal handlers run meanwhile.
template <class Condition>
bool poll_until(Condition condition, std::chrono::milliseconds limit) {
  for (auto waited = 0ms;; waited += kPollStep) {
    if (condition()) return true;
    if (waited >= limit) return false;
    ks::sleep_for(kPollStep);
  }
}

bool server_runs() { return !find_server_processes().empty(); }
bool server_gone() { return !server_runs(); }

// A duration as seconds for a message: "30", or "0.5" for a shortened one.
std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g}", std::chrono::duration<double>(duration).count());
}

// Sends SIGKILL, once, to exactly the server processes found now (held since the listing,
// so never a reused id); returns the ids of those it reached.
std::vector<std::string> kill_server_processes() {
  std::vector<std::string> killed;
  for (const ks::NamedProcess& process : find_server_processes()) {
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
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), pid);
    bool digits_only = token.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits_only && error == std::errc() && end == token.data() + token.size() && pid > 1 && pid != own_pid) {
      scan.pids.push_back(pid);
    } else {
      scan.rejected.emplace_back(token);
    }
  }
  return scan;
}

std::vector<ks::NamedProcess> find_server_processes() {
  ks::ProcessOutcome outcome = ks::run_shell("pidof CGServer 2>/dev/null", true);
  PidScan scan = parse_pidof_output(outcome.output, ::getpid());
  for (const std::string& token : scan.rejected) {
    KS_LOG_WARNING("Ignoring a value of 'pidof CGServer' that is no process id: '{}'", ks::escape_for_log(token));
  }
  std::vector<ks::NamedProcess> processes;
  for (pid_t pid : scan.pids) {
    // pidof found it by name: under another name, its id has passed to a new process.
    std::optional<ks::NamedProcess> process = ks::find_process_named(ks::kProcRoot, pid, kServerProcessName);
    if (process) processes.push_back(std::move(*process));
  }
  return processes;
}

std::string management_command(const std::string& script, std::string_view action) {
  return ks::ShellLine().add(script).add(std::string(action)).str();
}

bool stop_mail_server(const std::string& script) {
  if (!ks::run_shell_without_adopting(management_command(script, "stop"), command_limit())) {
    KS_LOG_WARNING("The stop command of CommuniGate server did not end within {} seconds: it was killed",
                   seconds_text(command_limit()));
  }
  const std::chrono::milliseconds waited = stop_grace();
  if (poll_until(server_gone, waited)) return true;
  const std::vector<std::string> killed = kill_server_processes();
  if (!killed.empty()) {
    KS_LOG_WARNING("CommuniGate server did not stop within {} seconds of the stop command: killed the processes {}",
                   seconds_text(waited), fmt::join(killed, ", "));
  }
  return poll_until(server_gone, kill_grace());
}

StartOutcome start_mail_server(const std::string& script) {
  if (!ks::run_shell_without_adopting(management_command(script, "start"), command_limit())) {
    return StartOutcome::kCommandHung;
  }
  if (!poll_until(server_runs, start_watch())) return StartOutcome::kNotSeen;
  // A server that fails at its start (a bad setting, a port in use) is often seen for a
  // moment before it ends.
  ks::sleep_for(start_settle());
  return server_runs() ? StartOutcome::kStarted : StartOutcome::kEndedAtOnce;
}

// ---------------------------------------------------------------------------------------
// The life cycle of one restore

namespace {

// A server left stopped on purpose: without the deployment, or until the chain's last step.
void log_stays_stopped(const std::string& start_command) {
  KS_LOG_WARNING("CommuniGate server stays stopped after the recovery: a restore with the deployment, or '{}', "
                 "brings it back",
                 start_command);
}

}  // namespace

struct MailServerLifeCycle::State {
  std::string script;
  std::string start_command;
  bool in_place = false;       // stop() was called: the restore writes into the live store
  bool last_of_chain = true;   // the release follows this run
  bool reported = false;       // the exit report is registered: this run stopped the server
  bool settled = false;        // what became of the server has been said (or the start tried)
  bool restored = false;       // the restore finished; only the start was left to do
};

MailServerLifeCycle::MailServerLifeCycle() : state_(std::make_shared<State>()) {}

bool MailServerLifeCycle::stop(const std::string& script, bool last_of_chain) {
  State& state = *state_;
  state.in_place = true;
  state.last_of_chain = last_of_chain;
  state.script = script;
  state.start_command = management_command(script, "start");
  if (!server_runs()) return true;
  KS_LOG_INFO("Trying to stop CommuniGate server before the recovery");
  if (!state.reported) {
    state.reported = true;
    // A run that ends before its release has started the server (a failed archiver, a
    // termination, an unhandled error) leaves it stopped: the store may be half restored,
    // so it is not started here, but the operator must hear of it.
    ks::add_exit_hook([state = state_] {
      if (state->settled || server_runs()) return;
      const std::optional<int> status = ks::ending_status();
      if (!state->last_of_chain && status && *status == 0) {
        // The archiver has done its part; the chain's last restore starts the server.
        log_stays_stopped(state->start_command);
      } else if (state->restored) {
        KS_LOG_ERROR("CommuniGate server was stopped for the recovery and is left stopped: the run ended before the "
                     "server was started again; '{}' brings it back",
                     state->start_command);
      } else {
        KS_LOG_ERROR("CommuniGate server was stopped for the recovery and is left stopped: the restore did not "
                     "finish, the account may be half restored; '{}' brings it back",
                     state->start_command);
      }
    });
  }
  if (!stop_mail_server(script)) {
    KS_LOG_ERROR("CommuniGate server could not be stopped before the recovery: nothing was restored");
    return false;
  }
  return true;
}

bool MailServerLifeCycle::finish(bool deployment_done, bool terminated) {
  State& state = *state_;
  // A server stopped for maintenance is no business of a restore elsewhere.
  if (!state.in_place || server_runs()) return true;
  if (terminated) {
    // A start may take longer than the termination may; the report at the end tells.
    state.restored = deployment_done;
    return true;
  }
  // Said or tried once: the interrupt handler may call the release after the run's own.
  if (state.settled) return true;
  if (!deployment_done) {
    log_stays_stopped(state.start_command);
    state.settled = true;
    return true;
  }
  state.restored = true;
  KS_LOG_INFO("Trying to start CommuniGate server after the recovery");
  const StartOutcome outcome = start_mail_server(state.script);
  // Only now: a run ended during the start leaves the report at the end to say that the
  // server has not come up.
  state.settled = true;
  std::string reason;
  switch (outcome) {
    case StartOutcome::kStarted:
      return true;
    case StartOutcome::kCommandHung:
      reason = fmt::format("the start command did not end within {} seconds and was killed",
                           seconds_text(command_limit()));
      break;
    case StartOutcome::kNotSeen:
      reason = fmt::format("no server process appeared within {} seconds of the start command",
                           seconds_text(start_watch()));
      break;
    case StartOutcome::kEndedAtOnce:
      reason = fmt::format("the server ended within {} seconds of its start", seconds_text(start_settle()));
      break;
  }
  KS_LOG_ERROR("CommuniGate server did not start after the recovery: {}; '{}' brings it back", reason,
               state.start_command);
  return false;
}

}  // namespace cgmail
