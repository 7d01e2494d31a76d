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
// long a start is watched for the server to appear. Tests shorten them through test seams.
constexpr std::chrono::milliseconds kStopGrace = 30s;
constexpr std::chrono::milliseconds kKillGrace = 10s;
constexpr std::chrono::milliseconds kStartWatch = 10s;
constexpr auto kPollStep = 100ms;

std::chrono::milliseconds stop_grace() { return ks::test_seams::duration("KS_TEST_SEAM_CG_STOP_GRACE_MS", kStopGrace); }
std::chrono::milliseconds kill_grace() { return ks::test_seams::duration("KS_TEST_SEAM_CG_KILL_GRACE_MS", kKillGrace); }
std::chrono::milliseconds start_watch() {
  return ks::test_seams::duration("KS_TEST_SEAM_CG_START_WATCH_MS", kStartWatch);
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
  (void)ks::run_shell(management_command(script, "stop"));
  const std::chrono::milliseconds waited = stop_grace();
  if (poll_until(server_gone, waited)) return true;
  const std::vector<std::string> killed = kill_server_processes();
  if (!killed.empty()) {
    KS_LOG_WARNING("CommuniGate server did not stop within {} seconds of the stop command: killed the processes {}",
                   seconds_text(waited), fmt::join(killed, ", "));
  }
  return poll_until(server_gone, kill_grace());
}

bool start_mail_server(const std::string& script) {
  (void)ks::run_shell_without_adopting(management_command(script, "start"));
  return poll_until(server_runs, start_watch());
}

}  // namespace cgmail
