// The mail server's process; see mail_server_process.h.
#include "ks_module_communigate_pro_mail/mail_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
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
// How long pidof may take: one that hangs (a stuck /proc, a wrapper waiting on something)
// must not hold the run, a termination's own look at the server included.
constexpr std::chrono::milliseconds kPidofLimit = 5s;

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

std::string store_door_name(dev_t device, ino_t inode) {
  return fmt::format("/ks_module_communigate_pro_mail_live_store_{:x}_{:x}", static_cast<std::uint64_t>(device),
                     static_cast<std::uint64_t>(inode));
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
// `announce` is logged once when it has to wait. False, with errno set, when the lock cannot
// be taken for another reason than a conflicting holder.
bool lock_waiting(int fd, int operation, std::string_view announce) {
  bool announced = false;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (!announced) {
      KS_LOG_INFO("{}", announce);
      announced = true;
    }
    ks::sleep_for(kPollStep);
  }
}

constexpr std::string_view kDoorWait =
    "Another restore into the live CommuniGate store is stopping or starting the server: waiting for it";

// Whether the open object `fd` is the one that the shared-memory name `name` names now.
bool carries_name(int fd, const std::string& name) {
  const ks::UniqueFd named(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  struct stat held {}, current {};
  return named.is_open() && ::fstat(fd, &held) == 0 && ::fstat(named.get(), &current) == 0 &&
         held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

// The door of one live store: an advisory lock on a named POSIX shared-memory object whose
// name carries the store directory's device and inode numbers, so that every restore into
// the store meets the same door, whatever path or management script it came by. The holder
// removes the name before it lets go, and a lock taken on an object that no longer carries
// the name is taken again, so no object outlives the restores.
class StoreDoor {
 public:
  enum class Pass { kPassed, kBusy, kFailed };

  void name_after(const struct stat& store) { name_ = store_door_name(store.st_dev, store.st_ino); }
  const std::string& name() const { return name_; }

  // Passes the door, waiting for it when `wait` (signal handlers run), otherwise only
  // trying it (kBusy when it is held). kFailed, with errno set, when the object cannot be
  // made, opened or locked.
  Pass pass(bool wait) {
    if (door_.is_open()) return Pass::kPassed;
    for (;;) {
      ks::UniqueFd door(::shm_open(name_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
      if (!door.is_open()) return Pass::kFailed;
      if (wait ? !lock_waiting(door.get(), LOCK_EX, kDoorWait) : ::flock(door.get(), LOCK_EX | LOCK_NB) != 0) {
        return !wait && errno == EWOULDBLOCK ? Pass::kBusy : Pass::kFailed;
      }
      if (!carries_name(door.get(), name_)) continue;  // its holder removed it meanwhile
      door_ = std::move(door);
      return Pass::kPassed;
    }
  }

  void leave() {
    if (!door_.is_open()) return;
    ::shm_unlink(name_.c_str());
    door_.reset();
  }

 private:
  std::string name_;
  ks::UniqueFd door_;
};

// The hold of one restore on the live store, beside the other restores into it. The store
// directory is held shared (flock) from before the stop to the end of the run. Whoever looks
// at the server to stop it, and whoever decides at its end whether it is the last, first
// passes the store's door, so that both know exactly who else holds the store: a restore
// that begins while others hold it found the server as they left it, and a restore that
// ends while another holds it leaves the server to that one. The locks sit on descriptors
// opened close-on-exec, so the kernel lets go of them however the run ends, and no
// command carries them, but for the archiver, which is handed the shared hold on purpose:
// a restore killed while its archiver still writes keeps the store held until the archiver
// and what it started have ended.
class StoreHold {
 public:
  // How entering went: held (shared), with or without other restores holding it already,
  // or refused with the reason.
  struct Entry {
    bool held = false;
    bool others_hold = false;
    std::string problem;
  };

  // Passes the door and holds `store_directory` shared; the door stays held until
  // close_door().
  Entry enter(const std::string& store_directory) {
    ks::UniqueFd store(::open(store_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat identity {};
    if (!store.is_open() || ::fstat(store.get(), &identity) != 0) {
      return refused(fmt::format("the store '{}' could not be opened: {}", store_directory, std::strerror(errno)));
    }
    door_.name_after(identity);
    if (door_.pass(true) != StoreDoor::Pass::kPassed) {
      return refused(fmt::format("its lock '{}' could not be taken: {}", door_.name(), std::strerror(errno)));
    }
    for (;;) {
      // Only a restore behind the door takes the store exclusively, so what fails here is
      // a shared hold of another restore (or of its archiver), and a shared hold taken now
      // joins it.
      Entry entry;
      entry.held = true;
      if (::flock(store.get(), LOCK_EX | LOCK_NB) == 0) {
        if (::flock(store.get(), LOCK_SH | LOCK_NB) == 0) {
          store_ = std::move(store);
          return entry;
        }
      } else if (errno == EWOULDBLOCK && ::flock(store.get(), LOCK_SH | LOCK_NB) == 0) {
        store_ = std::move(store);
        entry.others_hold = true;
        return entry;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return refused(fmt::format("the store '{}' could not be locked: {}", store_directory, std::strerror(errno)));
      }
      // A restore whose end did not pass the door (a termination) holds it for a moment.
      ks::sleep_for(kPollStep);
    }
  }

  void close_door() { door_.leave(); }

  // The descriptor of the shared hold, for the archiver; -1 when none is held.
  int descriptor() const { return alone_ ? -1 : store_.get(); }

  // Passes the door (waiting for it when `wait`; a terminated run only tries it), lets go of
  // the shared hold and takes the store exclusively when no other restore holds it: true
  // then, and the door and the store stay held until leave(). False when another restore,
  // or an archiver one started, still holds the store. True when the store cannot be held.
  bool last_to_leave(bool wait) {
    if (alone_) return true;
    (void)door_.pass(wait);
    // A lock taken on the shared hold's own open file would change the archiver's hold with
    // it: the exclusive lock goes on a new one of the same directory.
    ks::UniqueFd store(::openat(store_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    store_.reset();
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
    door_.leave();
  }

 private:
  Entry refused(std::string problem) {
    leave();
    Entry entry;
    entry.problem = std::move(problem);
    return entry;
  }

  StoreDoor door_;
  ks::UniqueFd store_;
  bool alone_ = false;  // the store is held exclusively
};

// A server left stopped on purpose: without the deployment, or until the chain's last step.
void log_stays_stopped(const std::string& start_command) {
  KS_LOG_WARNING("CommuniGate server stays stopped after the recovery: a restore with the deployment, or '{}', "
                 "brings it back",
                 start_command);
}

// A server left stopped by a run that ends badly; `stopped_here` tells whether this run
// stopped it or found it stopped (by an earlier step of its chain, by another restore, or for
// maintenance).
void log_left_stopped(std::string_view reason, const std::string& start_command, bool stopped_here) {
  KS_LOG_ERROR("CommuniGate server {} and is left stopped: {}; '{}' brings it back",
               stopped_here ? "was stopped for the recovery" : "was found stopped", reason, start_command);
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
  bool stopped_here = false;   // this run ran the stop
  Phase phase = Phase::kNothingDone;
  bool hook_registered = false;
  bool terminated = false;     // the release was called for a termination
  bool concluding = false;     // the end is being decided (a termination may come in during its waits)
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
  const StartOutcome outcome = state.control->start();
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
    case Road::kHalfRestoredLeftToOthers:
      KS_LOG_ERROR("The restore did not finish, the account may be half restored; another restore into the live "
                   "CommuniGate store is still running: starting the server is left to it");
      return true;
    case Road::kStaysStopped:
      log_stays_stopped(state.start_command);
      return true;
    case Road::kLeftNothingDone:
      log_left_stopped(kNothingRestored, state.start_command, state.stopped_here);
      return true;
    case Road::kLeftHalfRestored:
      log_left_stopped(kHalfRestored, state.start_command, state.stopped_here);
      return true;
    case Road::kLeftBeforeStart:
      log_left_stopped(kBeforeStart, state.start_command, state.stopped_here);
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
                   state.start_command, state.stopped_here);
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
  if (run_end.others_running) {
    // Whoever starts the server, a run that failed after its archiver has its account to
    // report.
    const bool failed = run_end.end == End::kTerminated || run_end.end == End::kFailure;
    return run_end.phase == Phase::kArchiverStarted && failed ? Road::kHalfRestoredLeftToOthers : Road::kLeftToOthers;
  }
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

int MailServerLifeCycle::store_descriptor() const { return state_->in_place ? state_->hold.descriptor() : -1; }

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

  // Refused before anything is touched: the end has nothing to do or say about the server.
  auto refuse = [&state] {
    state.hold.leave();
    state.settled = true;
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  };
  const StoreHold::Entry entry = state.hold.enter(store_directory);
  if (!entry.held) {
    KS_LOG_ERROR("Unable to hold the live CommuniGate store against other restores: {}; nothing was stopped or "
                 "restored",
                 entry.problem);
    return refuse();
  }
  const ServerLookup found = state.control->look();
  if (found.state == ServerState::kUnknown) {
    KS_LOG_ERROR("Unable to tell whether CommuniGate server runs: {}; nothing was stopped or restored", found.problem);
    return refuse();
  }
  if (found.state == ServerState::kStopped) {
    // Stopped by another restore that still holds the store, this run shares its duty to
    // start it; stopped otherwise (for maintenance, by an earlier step of a chain), it is
    // not this run's to start after a failure.
    state.owner = entry.others_hold;
    state.phase = Phase::kStopped;
    state.hold.close_door();
    return Codes::KS_MODULE_NO_ERROR;
  }
  KS_LOG_INFO("Trying to stop CommuniGate server before the recovery");
  state.owner = true;
  state.stopped_here = true;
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
