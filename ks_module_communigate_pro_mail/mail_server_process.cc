// The mail server's process; see mail_server_process.h.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/shell_words.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/test_seams.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

using namespace std::chrono_literals;
using Codes = ks::KSCodes;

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
  ks::ProcessOutcome outcome;
  try {
    outcome = ks::run_shell(fmt::format("{} 2>/dev/null", kPidofCommand), true);
  } catch (const std::system_error& error) {
    lookup.state = ServerState::kUnknown;
    lookup.problem = fmt::format("'{}' could not be run: {}", kPidofCommand, error.what());
    return lookup;
  }
  // A pidof that cannot answer must not read as "no server": the archiver would write
  // under a running one, and a start would run a second.
  if (std::string problem = pidof_problem(outcome); !problem.empty()) {
    lookup.state = ServerState::kUnknown;
    lookup.problem = std::move(problem);
    return lookup;
  }
  PidScan scan = parse_pidof_output(outcome.output, ::getpid());
  for (const std::string& token : scan.rejected) {
    KS_LOG_WARNING("Ignoring a value of 'pidof CGServer' that is no process id: '{}'", ks::escape_for_log(token));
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

StartOutcome start_mail_server(const std::string& script) {
  if (!ks::run_shell_without_adopting(management_command(script, "start"), command_limit())) {
    return StartOutcome::kCommandHung;
  }
  const ServerLookup appeared = look_while(ServerState::kStopped, start_watch());
  if (appeared.state == ServerState::kUnknown) return StartOutcome::kUnknown;
  if (appeared.state == ServerState::kStopped) return StartOutcome::kNotSeen;
  // A server that fails at its start (a bad setting, a port in use) is often seen for a
  // moment before it ends.
  ks::sleep_for(start_settle());
  switch (look_for_server().state) {
    case ServerState::kRuns:
      return StartOutcome::kStarted;
    case ServerState::kStopped:
      return StartOutcome::kEndedAtOnce;
    case ServerState::kUnknown:
      break;
  }
  return StartOutcome::kUnknown;
}

// ---------------------------------------------------------------------------------------
// The life cycle of one restore

namespace {

// The real server, through its management script.
class ScriptControl : public ServerControl {
 public:
  explicit ScriptControl(std::string script) : script_(std::move(script)) {}
  ServerLookup look() override { return look_for_server(); }
  ServerLookup stop() override { return stop_mail_server(script_); }
  StartOutcome start() override { return start_mail_server(script_); }

 private:
  std::string script_;
};

// Takes the flock `operation` on `fd`, polling without blocking so that signal handlers run;
// `announce` is logged once when it has to wait. False, after a WARNING naming `path`, when
// the lock cannot be taken for another reason than a conflicting holder.
bool lock_waiting(int fd, int operation, const std::string& path, std::string_view announce) {
  bool announced = false;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      KS_LOG_WARNING("Unable to lock '{}' against other restores into the live CommuniGate store. Reason: {}", path,
                     std::strerror(errno));
      return false;
    }
    if (!announced) {
      KS_LOG_INFO("{}", announce);
      announced = true;
    }
    ks::sleep_for(kPollStep);
  }
}

constexpr std::string_view kDoorWait =
    "Another restore into the live CommuniGate store is stopping or starting the server: waiting for it";

// The hold of one restore on the live store, beside the other restores into it. The store
// directory is held shared from before the stop to the end of the run. Whoever looks at the
// server to stop it, and whoever decides at its end whether it is the last, first passes a
// door (the management script, held exclusively for that while), so that both know exactly
// who else holds the store: a restore that begins while others hold it found the server as
// they left it, and a restore that ends while another holds it leaves the server to that one.
// The locks are advisory (flock) on descriptors opened close-on-exec, so the archiver, the
// server and the shell never carry them, and the kernel lets go of them however the run ends.
class StoreHold {
 public:
  // Passes the door and holds `store_directory` shared; the door stays held until
  // close_door(). Returns true when another restore held the store already. Without a store
  // descriptor (after a WARNING) the run goes on unheld.
  bool enter(const std::string& store_directory, const std::string& door_path) {
    store_directory_ = store_directory;
    door_path_ = door_path;
    pass_door(true);
    ks::UniqueFd store(::open(store_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!store.is_open()) {
      KS_LOG_WARNING("Unable to hold the live CommuniGate store '{}' against other restores. Reason: {}",
                     store_directory, std::strerror(errno));
      return false;
    }
    for (;;) {
      // Only a restore behind the door takes the store exclusively, so what fails here is
      // a shared hold of another restore, and a shared hold taken now joins it.
      if (::flock(store.get(), LOCK_EX | LOCK_NB) == 0) {
        if (::flock(store.get(), LOCK_SH | LOCK_NB) == 0) {
          store_ = std::move(store);
          return false;
        }
      } else if (errno == EWOULDBLOCK && ::flock(store.get(), LOCK_SH | LOCK_NB) == 0) {
        store_ = std::move(store);
        return true;
      } else if (errno != EWOULDBLOCK && errno != EINTR) {
        KS_LOG_WARNING("Unable to hold the live CommuniGate store '{}' against other restores. Reason: {}",
                       store_directory, std::strerror(errno));
        return false;
      }
      // A restore whose end did not pass the door (a termination) holds it for a moment.
      ks::sleep_for(kPollStep);
    }
  }

  void close_door() { door_.reset(); }

  // Passes the door (waiting for it when `wait`; a terminated run only tries it), lets go of
  // the shared hold and takes the store exclusively when no other restore holds it: true
  // then, and the door and the store stay held until leave(). False when another restore
  // still holds the store. True when the store cannot be held at all.
  bool last_to_leave(bool wait) {
    if (alone_) return true;
    pass_door(wait);
    store_.reset();
    if (store_directory_.empty()) return alone_ = true;
    ks::UniqueFd store(::open(store_directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!store.is_open()) return alone_ = true;
    while (::flock(store.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return errno != EWOULDBLOCK;
    }
    store_ = std::move(store);
    return alone_ = true;
  }

  // Lets go of the store and the door.
  void leave() {
    store_.reset();
    door_.reset();
  }

 private:
  void pass_door(bool wait) {
    if (door_.is_open()) return;
    // Without O_NONBLOCK a named pipe in the script's place would hold the run here.
    ks::UniqueFd door(::open(door_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!door.is_open()) return;
    if (wait ? lock_waiting(door.get(), LOCK_EX, door_path_, kDoorWait) : ::flock(door.get(), LOCK_EX | LOCK_NB) == 0) {
      door_ = std::move(door);
    }
  }

  std::string store_directory_;
  std::string door_path_;
  ks::UniqueFd store_;
  ks::UniqueFd door_;
  bool alone_ = false;  // the store is held exclusively
};

// A server left stopped on purpose: without the deployment, or until the chain's last step.
void log_stays_stopped(const std::string& start_command) {
  KS_LOG_WARNING("CommuniGate server stays stopped after the recovery: a restore with the deployment, or '{}', "
                 "brings it back",
                 start_command);
}

void log_left_stopped(std::string_view reason, const std::string& start_command) {
  KS_LOG_ERROR("CommuniGate server was stopped for the recovery and is left stopped: {}; '{}' brings it back", reason,
               start_command);
}

// Why a start failed, for a message.
std::string start_failure(StartOutcome outcome, const std::string& problem) {
  switch (outcome) {
    case StartOutcome::kStarted:
      break;
    case StartOutcome::kCommandHung:
      return fmt::format("the start command did not end within {} seconds and was killed",
                         seconds_text(command_limit()));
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

constexpr std::string_view kNothingRestored = "nothing was restored";
constexpr std::string_view kHalfRestored = "the restore did not finish, the account may be half restored";
constexpr std::string_view kBeforeStart = "the run ended before the server was started again";

}  // namespace

struct MailServerLifeCycle::State {
  std::shared_ptr<ServerControl> control;
  bool report_at_exit = true;  // register the report at the process's end
  std::string start_command;
  bool in_place = false;       // stop() was called: the restore writes into the live store
  bool last_of_chain = true;   // the release follows this run
  bool owner = false;          // see RunEnd::owner
  Phase phase = Phase::kNothingDone;
  bool hook_registered = false;
  bool terminated = false;     // the release was called for a termination
  bool concluding = false;     // the end is being decided (a termination may come in during its waits)
  bool starting = false;       // a start of this run is under way
  bool settled = false;        // the end has been decided
  StoreHold hold;
};

namespace {

using State = MailServerLifeCycle::State;
using Phase = MailServerLifeCycle::Phase;
using Road = MailServerLifeCycle::Road;
using End = MailServerLifeCycle::End;

// Starts the server after `announce`; false, after an ERROR opening with `failure`, when it did not come up.
bool start_server(State& state, std::string_view announce, std::string_view failure) {
  KS_LOG_INFO("{}", announce);
  state.starting = true;
  const StartOutcome outcome = state.control->start();
  state.starting = false;
  if (outcome == StartOutcome::kStarted) return true;
  std::string problem;
  if (outcome == StartOutcome::kUnknown) problem = state.control->look().problem;
  KS_LOG_ERROR("{}: {}; '{}' brings it back", failure, start_failure(outcome, problem), state.start_command);
  return false;
}

// Does what `road` says; false when the run must fail.
bool follow(State& state, Road road, const ServerLookup& lookup) {
  switch (road) {
    case Road::kNothing:
      return true;
    case Road::kStart:
      return start_server(state, "Trying to start CommuniGate server after the recovery",
                          "CommuniGate server did not start after the recovery");
    case Road::kStartAgain:
      return start_server(state, "Trying to start CommuniGate server again: nothing was restored",
                          "CommuniGate server did not start again");
    case Road::kLeftToOthers:
      KS_LOG_INFO("Another restore into the live CommuniGate store is still running: starting the server is left "
                  "to it");
      return true;
    case Road::kStaysStopped:
      log_stays_stopped(state.start_command);
      return true;
    case Road::kLeftNothingDone:
      log_left_stopped(kNothingRestored, state.start_command);
      return true;
    case Road::kLeftHalfRestored:
      log_left_stopped(kHalfRestored, state.start_command);
      return true;
    case Road::kLeftBeforeStart:
      log_left_stopped(kBeforeStart, state.start_command);
      return true;
    case Road::kCameBack:
      KS_LOG_ERROR("CommuniGate server runs again though the recovery kept it stopped: it was started while the "
                   "archiver restored, so the account may have been written under the running server");
      return false;
    case Road::kCannotTell:
      KS_LOG_ERROR("Unable to tell whether CommuniGate server runs after the recovery: {}; it is not started, '{}' "
                   "brings it back",
                   lookup.problem, state.start_command);
      return false;
  }
  return true;
}

// A termination that comes in while this run decides its end (waiting for the door, or
// during the start): no more waiting; the server, unless it runs by now, is reported as
// left stopped.
void conclude_cut_short(State& state) {
  state.settled = true;
  if (state.control->look().state == ServerState::kRuns) return;
  log_left_stopped(state.phase == Phase::kDeployed          ? kBeforeStart
                   : state.phase == Phase::kArchiverStarted ? kHalfRestored
                                                            : kNothingRestored,
                   state.start_command);
}

// How a process that ends with `status` ends for the life cycle.
End end_for_status(int status) {
  if (status == 0) return End::kSuccess;
  return status == Codes::KS_MODULE_TERMINATED ? End::kTerminated : End::kFailure;
}

// Decides the end of an in-place run once; false when the run must fail.
bool conclude(State& state, End end) {
  if (!state.in_place || state.settled) return true;
  if (state.concluding) {
    conclude_cut_short(state);
    return true;
  }
  state.concluding = true;
  if (state.terminated) end = End::kTerminated;
  MailServerLifeCycle::RunEnd run_end;
  run_end.phase = state.phase;
  run_end.owner = state.owner;
  run_end.last_of_chain = state.last_of_chain;
  run_end.end = end;
  // The server is looked at behind the door: no other restore stops or starts it meanwhile.
  run_end.others_running = !state.hold.last_to_leave(end != End::kTerminated);
  const ServerLookup lookup = state.control->look();
  run_end.server = lookup.state;
  const bool succeeded = follow(state, MailServerLifeCycle::decide(run_end), lookup);
  state.settled = true;
  state.concluding = false;
  state.hold.leave();
  return succeeded;
}

}  // namespace

MailServerLifeCycle::Road MailServerLifeCycle::decide(const RunEnd& run_end) {
  const bool archiver_ran = run_end.phase == Phase::kArchiverStarted || run_end.phase == Phase::kDeployed;
  // A run that neither stopped the server nor wrote the account, and after which no release
  // follows, leaves the server as it found it, without a word.
  if (!run_end.owner && !run_end.last_of_chain && !archiver_ran) return Road::kNothing;
  switch (run_end.server) {
    case ServerState::kUnknown:
      // A run that did not touch the server (refused because pidof could not tell) has
      // said so already.
      return run_end.owner || archiver_ran ? Road::kCannotTell : Road::kNothing;
    case ServerState::kRuns:
      // Nobody may start it while a restore holds the store: after the archiver, it came
      // back under it; before, it runs as it should.
      return archiver_ran ? Road::kCameBack : Road::kNothing;
    case ServerState::kStopped:
      break;
  }
  if (run_end.others_running) return Road::kLeftToOthers;
  if (!archiver_ran) {
    // A start may outlast a termination: a terminated run only reports.
    return run_end.owner && run_end.end != End::kTerminated ? Road::kStartAgain : Road::kLeftNothingDone;
  }
  if (run_end.phase == Phase::kDeployed) return run_end.end == End::kRelease ? Road::kStart : Road::kLeftBeforeStart;
  // The archiver did its part without a deployment: the server stays stopped on purpose
  // after a release, or until the chain's last restore when the step succeeded.
  if (run_end.end == End::kRelease) return Road::kStaysStopped;
  if (run_end.end == End::kSuccess && !run_end.last_of_chain) return Road::kStaysStopped;
  return Road::kLeftHalfRestored;
}

MailServerLifeCycle::MailServerLifeCycle() : state_(std::make_shared<State>()) {}

MailServerLifeCycle::MailServerLifeCycle(std::shared_ptr<ServerControl> control) : MailServerLifeCycle() {
  state_->control = std::move(control);
  state_->report_at_exit = false;
}

MailServerLifeCycle::Phase MailServerLifeCycle::phase() const { return state_->phase; }

int MailServerLifeCycle::stop(const std::string& script, const std::string& store_directory, bool last_of_chain) {
  State& state = *state_;
  state.in_place = true;
  state.last_of_chain = last_of_chain;
  state.start_command = management_command(script, "start");
  if (!state.control) state.control = std::make_shared<ScriptControl>(script);
  if (state.report_at_exit && !state.hook_registered) {
    state.hook_registered = true;
    // Every in-place run, whether it stops the server or finds it stopped: a run that ends
    // before its release has decided (a failed archiver, a termination, an unhandled error,
    // a chain step that is not the last) still owes the operator the server's state.
    ks::add_exit_hook([state = state_] {
      const int status = ks::ending_status().value_or(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
      if (!conclude(*state, end_for_status(status)) && status == 0) {
        ks::end_process(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
      }
    });
  }

  const bool others_hold = state.hold.enter(store_directory, script);
  const ServerLookup found = state.control->look();
  if (found.state == ServerState::kUnknown) {
    state.hold.leave();
    KS_LOG_ERROR("Unable to tell whether CommuniGate server runs: {}; nothing was stopped or restored", found.problem);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  if (found.state == ServerState::kStopped) {
    // Stopped by another restore that still holds the store, this run shares its duty to
    // start it; stopped otherwise (for maintenance, by an earlier step of a chain), it is
    // not this run's to start after a failure.
    state.owner = others_hold;
    state.phase = Phase::kStopped;
    state.hold.close_door();
    return Codes::KS_MODULE_NO_ERROR;
  }
  KS_LOG_INFO("Trying to stop CommuniGate server before the recovery");
  state.owner = true;
  const ServerLookup after = state.control->stop();
  state.hold.close_door();
  if (after.state == ServerState::kUnknown) {
    KS_LOG_ERROR("Unable to tell whether CommuniGate server has stopped: {}; nothing was restored", after.problem);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  if (after.state == ServerState::kRuns) {
    // It runs on: nothing for this run to do to it at the end.
    state.owner = false;
    state.hold.leave();
    KS_LOG_ERROR("CommuniGate server could not be stopped before the recovery: nothing was restored");
    return Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
  }
  state.phase = Phase::kStopped;
  return Codes::KS_MODULE_NO_ERROR;
}

bool MailServerLifeCycle::archiver_may_start() {
  State& state = *state_;
  if (!state.in_place) return true;
  const ServerLookup lookup = state.control->look();
  if (lookup.state == ServerState::kUnknown) {
    KS_LOG_ERROR("Unable to tell whether CommuniGate server runs: {}; nothing was restored", lookup.problem);
    return false;
  }
  if (lookup.state == ServerState::kRuns) {
    KS_LOG_ERROR("CommuniGate server runs again before the recovery: it was started after it had been stopped for "
                 "it; nothing was restored");
    return false;
  }
  state.phase = Phase::kArchiverStarted;
  return true;
}

bool MailServerLifeCycle::finish(bool deployment_done, bool terminated) {
  State& state = *state_;
  if (!state.in_place) return true;
  if (terminated) state.terminated = true;
  if (deployment_done && state.phase == Phase::kArchiverStarted) state.phase = Phase::kDeployed;
  return conclude(state, terminated ? End::kTerminated : End::kRelease);
}

bool MailServerLifeCycle::conclude_at_exit(int status) { return conclude(*state_, end_for_status(status)); }

}  // namespace cgmail
