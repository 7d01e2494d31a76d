// The life cycle of one restore around the mail server; see server_life_cycle.h.
#include "ks_module_communigate_pro_mail/server_life_cycle.h"

#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace cgmail {

using Codes = ks::KSCodes;

namespace {

// The real server, through its management script. Its start is named in the run directory
// of `turn` before it runs: a restore killed while a slow start still runs must not have the
// next restore look at the server, and write, before that start has ended.
class ScriptControl : public ServerControl {
 public:
  ScriptControl(std::string script, StoreTurn& turn) : script_(std::move(script)), turn_(turn) {}
  ServerLookup look() override { return look_for_server(); }
  ServerLookup stop() override { return stop_mail_server(script_); }
  StartResult start() override {
    return start_mail_server(script_, [this](pid_t pid) {
      std::string problem;
      if (turn_.name_start(pid, management_command(script_, "start"), &problem)) return true;
      KS_LOG_ERROR("Unable to name the start of CommuniGate server before it runs: {}; it is not run", problem);
      return false;
    });
  }

 private:
  std::string script_;
  StoreTurn& turn_;  // the run's turn, which outlives this control (both are the run's state)
};

// How the operator brings the server back with `start_command`: at once, or, while other
// restores into the live store wait (`waiting`, their process ids) for the turn or for an
// account's lock, only once they have ended: the first of them to take the turn may
// find the server stopped and restore under it, and a start meanwhile would have it write
// under the running server.
std::string brings_it_back(const std::string& start_command, const std::vector<pid_t>& waiting) {
  if (waiting.empty()) return fmt::format("'{}' brings it back", start_command);
  if (waiting.size() == 1) {
    return fmt::format("'{}' brings it back once the restore waiting for the live store (process {}) has ended, not "
                       "before: it may restore under the stopped server, and its own report says again how it "
                       "leaves the server",
                       start_command, waiting.front());
  }
  return fmt::format("'{}' brings it back once the restores waiting for the live store (processes {}) have ended, "
                     "not before: they may restore under the stopped server, and their own reports say again how "
                     "they leave the server",
                     start_command, fmt::join(waiting, ", "));
}

// A server left stopped on purpose: without the deployment, or until the chain's last step.
void log_stays_stopped(const std::string& start_command, const std::vector<pid_t>& waiting) {
  if (waiting.empty()) {
    KS_LOG_WARNING("CommuniGate server stays stopped after the recovery: a restore with the deployment, or '{}', "
                   "brings it back",
                   start_command);
    return;
  }
  KS_LOG_WARNING("CommuniGate server stays stopped after the recovery: a restore with the deployment brings it "
                 "back, or {}",
                 brings_it_back(start_command, waiting));
}

// A server left stopped by a run that ends badly; `stopped_here` tells whether this run
// stopped it or found it stopped (by an earlier step of its chain, by a restore that ended
// before, or for maintenance).
void log_left_stopped(std::string_view reason, const std::string& bring_back, bool stopped_here) {
  KS_LOG_ERROR("CommuniGate server {} and is left stopped: {}; {}",
               stopped_here ? "was stopped for the recovery" : "was found stopped", reason, bring_back);
}

constexpr auto kWatchStep = std::chrono::milliseconds(100);
constexpr std::string_view kNothingRestored = "nothing was restored";
constexpr std::string_view kHalfRestored = "the restore did not finish, the account may be half restored";
constexpr std::string_view kBeforeStart = "the run ended before the server was started again";

}  // namespace

struct MailServerLifeCycle::State {
  explicit State(RunDirectoryPlace run_directory) : turn(std::move(run_directory)) {}
  std::shared_ptr<ServerControl> control;
  bool report_at_exit = true;  // register the report at the process's end
  std::string start_command;
  bool in_place = false;       // stop() was called: the restore writes into the live store
  bool last_of_chain = true;   // the release follows this run
  bool stopped_here = false;   // this run ran the stop
  Phase phase = Phase::kWaitingForTurn;
  bool hook_registered = false;
  bool terminated = false;     // the release was called for a termination
  bool concluding = false;     // the end is being decided (a termination may come in during its waits)
  bool settled = false;        // the end has been decided
  bool starting = false;       // the start command runs
  StoreTurn turn;
};

namespace {

using State = MailServerLifeCycle::State;
using Phase = MailServerLifeCycle::Phase;
using Road = MailServerLifeCycle::Road;
using End = MailServerLifeCycle::End;

// The advice that brings the server back, with the restores that wait for this run named.
std::string bring_back(State& state) {
  return brings_it_back(state.start_command, state.turn.waiting_restores());
}

// Starts the server after `announce`; false, after an ERROR opening with `failure`, when it did not come up.
bool start_server(State& state, std::string_view announce, std::string_view failure) {
  KS_LOG_INFO("{}", announce);
  state.starting = true;
  const StartResult result = state.control->start();
  state.starting = false;
  if (result.outcome == StartOutcome::kStarted) return true;
  std::string problem;
  if (result.outcome == StartOutcome::kUnknown) problem = state.control->look().problem;
  KS_LOG_ERROR("{}: {}; {}", failure, start_failure_text(result, problem), bring_back(state));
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
    case Road::kStaysStopped:
      log_stays_stopped(state.start_command, state.turn.waiting_restores());
      return true;
    case Road::kLeftStopping:
      KS_LOG_ERROR("CommuniGate server was being stopped for the recovery when the run ended: it may still be "
                   "stopping or be stopped; nothing was restored; {}",
                   bring_back(state));
      return true;
    case Road::kLeftNothingDone:
      log_left_stopped(kNothingRestored, bring_back(state), state.stopped_here);
      return true;
    case Road::kLeftHalfRestored:
      log_left_stopped(kHalfRestored, bring_back(state), state.stopped_here);
      return true;
    case Road::kLeftBeforeStart:
      log_left_stopped(kBeforeStart, bring_back(state), state.stopped_here);
      return true;
    case Road::kCameBack:
      KS_LOG_ERROR("CommuniGate server runs again though the recovery kept it stopped: it was started while the "
                   "archiver restored, so the account may have been written under the running server");
      return false;
    case Road::kCannotTell:
      KS_LOG_ERROR("Unable to tell whether CommuniGate server runs after the recovery: {}; it is not started, {}",
                   lookup.problem, bring_back(state));
      return false;
  }
  return true;
}

// A termination that comes in while this run decides its end: no more waiting; the server,
// unless it runs by now, is reported as left stopped, or, when the start was under way
// (its command, or the watch for the server after it), as perhaps still starting. The
// termination ends the start command with every process below it, but not what the script
// has already left running on its own (a daemon, a helper that launches the server later):
// the start stays named, and the next run takes it for a left start and watches for the
// server it may bring up.
void conclude_cut_short(State& state) {
  state.settled = true;
  if (state.starting) state.turn.keep_start_named();
  if (state.control->look().state != ServerState::kRuns) {
    if (state.starting) {
      KS_LOG_ERROR("CommuniGate server was being started {} when the run ended: it may be starting or be stopped: "
                   "the run ends the start command, but not what the command has left running to bring it up; 'pidof "
                   "CGServer' tells which once {:g} seconds have passed since the start began (the start command's "
                   "limit and the watch after it); {}; if it does not run then, {}",
                   state.phase == Phase::kDeployed ? "after the recovery" : "again",
                   std::chrono::duration<double>(start_command_limit() + start_watch()).count(),
                   state.phase == Phase::kDeployed ? "the account was restored" : kNothingRestored,
                   bring_back(state));
    } else {
      log_left_stopped(state.phase == Phase::kDeployed          ? kBeforeStart
                       : state.phase == Phase::kArchiverStarted ? kHalfRestored
                                                                : kNothingRestored,
                       bring_back(state), state.stopped_here);
    }
  }
  // The run ends here, inside its start: the turn and the names of ended archivers go now.
  state.turn.leave();
}

// The server as this run sees it: through its control once stop() has made one, else
// through pidof (a restore that holds the store only because the in-place test cannot judge).
ServerLookup look(State& state) { return state.control ? state.control->look() : look_for_server(); }

// Right after the turn is taken behind a start of the server left by a run that ended
// before it could tell whether the server came up (killed, or terminated during the
// start): the server that start launched may still come up (a script that leaves a daemon
// to start), and this run, finding it stopped, would restore under it. A server found
// stopped is watched for as long as a start is watched, and longer while a process that
// the start left in its process group still runs, up to the start's limit counted from its
// beginning; what still runs of it then is reported, not ended (nothing proves it the
// start's), and a server that comes up under the archiver then fails the run. Signals are served meanwhile.
// The starts' names go once the watch has an answer: a run that ends before, or whose
// pidof cannot tell, leaves them to the next run.
void watch_for_left_start(State& state) {
  ServerLookup found = look(state);
  if (found.state == ServerState::kRuns) state.turn.forget_left_starts();
  if (found.state != ServerState::kStopped) return;
  KS_LOG_INFO("A start of CommuniGate server by an earlier restore has ended: watching up to {:g} seconds for the "
              "server it may have launched",
              std::chrono::duration<double>(start_watch()).count());
  bool watching_on = false;
  for (auto waited = std::chrono::milliseconds(0); found.state == ServerState::kStopped; waited += kWatchStep) {
    // Asked at every step: a group seen running within the start's limit is reported after it.
    const bool may_launch = state.turn.left_start_may_launch();
    if (waited >= start_watch()) {
      if (!may_launch) break;
      if (!watching_on) {
        KS_LOG_INFO("A process that the start left in its process group still runs: watching on until {:g} seconds "
                    "after the start began",
                    std::chrono::duration<double>(start_command_limit()).count());
        watching_on = true;
      }
    }
    ks::sleep_for(kWatchStep);
    found = look(state);
  }
  if (found.state == ServerState::kStopped) state.turn.report_left_start_groups();
  if (found.state != ServerState::kUnknown) state.turn.forget_left_starts();
}

// How a process that ends with `status` ends for the life cycle.
End end_for_status(int status) {
  if (status == 0) return End::kSuccess;
  return status == Codes::KS_MODULE_TERMINATED ? End::kTerminated : End::kFailure;
}

// Decides the end of a run once, then lets go of the turn; false when the run must fail.
bool conclude(State& state, End end) {
  if (!state.in_place || state.settled) {
    state.turn.leave();
    return true;
  }
  if (state.concluding) {
    conclude_cut_short(state);
    return true;
  }
  state.concluding = true;
  if (state.terminated) end = End::kTerminated;
  MailServerLifeCycle::RunEnd run_end;
  run_end.phase = state.phase;
  run_end.stopped_here = state.stopped_here;
  run_end.last_of_chain = state.last_of_chain;
  run_end.end = end;
  // Looked at, and started, within the turn: no other restore stops or starts it meanwhile.
  const ServerLookup lookup = state.control->look();
  run_end.server = lookup.state;
  const bool succeeded = follow(state, MailServerLifeCycle::decide(run_end), lookup);
  state.settled = true;
  state.concluding = false;
  state.turn.leave();
  return succeeded;
}

}  // namespace

MailServerLifeCycle::Road MailServerLifeCycle::decide(const RunEnd& run_end) {
  // A run ended before its turn never had the store: a server found stopped then is another
  // run's, which may still be restoring under it and starts it at its own end.
  if (run_end.phase == Phase::kWaitingForTurn) return Road::kNothing;
  const bool archiver_ran = run_end.phase == Phase::kArchiverStarted || run_end.phase == Phase::kDeployed;
  // A run that neither stopped the server nor wrote the account, and after which no release
  // follows, leaves the server as it found it, without a word.
  if (!run_end.stopped_here && !run_end.last_of_chain && !archiver_ran) return Road::kNothing;
  switch (run_end.server) {
    case ServerState::kUnknown:
      // A run that did not touch the server (refused because pidof could not tell) has
      // said so already.
      return run_end.stopped_here || archiver_ran ? Road::kCannotTell : Road::kNothing;
    case ServerState::kRuns:
      // Nobody may start it while this run holds the turn: after the archiver, it came back
      // under it; during the stop, it may be on its way down; before, it runs as it should.
      if (archiver_ran) return Road::kCameBack;
      return run_end.phase == Phase::kStopping ? Road::kLeftStopping : Road::kNothing;
    case ServerState::kStopped:
      break;
  }
  if (!archiver_ran) {
    // A start may outlast a termination: a terminated run only reports.
    return run_end.stopped_here && run_end.end != End::kTerminated ? Road::kStartAgain : Road::kLeftNothingDone;
  }
  if (run_end.phase == Phase::kDeployed) return run_end.end == End::kRelease ? Road::kStart : Road::kLeftBeforeStart;
  // The archiver did its part without a deployment: the server stays stopped on purpose
  // after a release, or until the chain's last restore when the step succeeded.
  if (run_end.end == End::kRelease) return Road::kStaysStopped;
  if (run_end.end == End::kSuccess && !run_end.last_of_chain) return Road::kStaysStopped;
  return Road::kLeftHalfRestored;
}

MailServerLifeCycle::MailServerLifeCycle()
    : state_(std::make_shared<State>(installation_run_directory())) {}

MailServerLifeCycle::MailServerLifeCycle(std::shared_ptr<ServerControl> control, RunDirectoryPlace run_directory)
    : state_(std::make_shared<State>(std::move(run_directory))) {
  state_->control = std::move(control);
  state_->report_at_exit = false;
}

MailServerLifeCycle::Phase MailServerLifeCycle::phase() const { return state_->phase; }

bool MailServerLifeCycle::holds_store() const { return state_->turn.held(); }

bool MailServerLifeCycle::hold_store() {
  State& state = *state_;
  if (state.report_at_exit && !state.hook_registered) {
    state.hook_registered = true;
    // Every run that takes the turn, whether it stops the server or finds it stopped: a run
    // that ends before its release has decided (a failed archiver, a termination, an
    // unhandled error, a chain step that is not the last) still owes the operator the
    // server's state, and leaves the turn only once it has said it.
    ks::add_exit_hook([state = state_] {
      const int status = ks::ending_status().value_or(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
      if (!conclude(*state, end_for_status(status)) && status == 0) {
        ks::end_process(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
      }
    });
  }
  std::string problem;
  if (state.turn.take(&problem)) {
    if (state.phase == Phase::kWaitingForTurn) {
      state.phase = Phase::kNothingDone;
      if (state.turn.follows_a_left_start()) watch_for_left_start(state);
    }
    return true;
  }
  KS_LOG_ERROR("Unable to take the turn on the live CommuniGate store: the run directory {}; nothing was stopped or "
               "restored",
               problem);
  state.settled = true;
  return false;
}

int MailServerLifeCycle::stop(const std::string& script, bool last_of_chain) {
  State& state = *state_;
  state.in_place = true;
  state.last_of_chain = last_of_chain;
  state.start_command = management_command(script, "start");
  if (!state.control) state.control = std::make_shared<ScriptControl>(script, state.turn);
  // Refused before anything is touched: the end has nothing to do or say about the server.
  if (!hold_store()) return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  const ServerLookup found = state.control->look();
  if (found.state == ServerState::kUnknown) {
    KS_LOG_ERROR("Unable to tell whether CommuniGate server runs: {}; nothing was stopped or restored", found.problem);
    state.settled = true;
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  if (found.state == ServerState::kStopped) {
    // Stopped otherwise (for maintenance, by an earlier step of a chain, by a restore that
    // ended before): not this run's to start after a failure.
    state.phase = Phase::kStopped;
    return Codes::KS_MODULE_NO_ERROR;
  }
  KS_LOG_INFO("Trying to stop CommuniGate server before the recovery");
  state.stopped_here = true;
  state.phase = Phase::kStopping;
  const ServerLookup after = state.control->stop();
  if (after.state == ServerState::kUnknown) {
    KS_LOG_ERROR("Unable to tell whether CommuniGate server has stopped: {}; nothing was restored", after.problem);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  if (after.state == ServerState::kRuns) {
    // It runs on: nothing for this run to do to it at the end.
    state.stopped_here = false;
    state.phase = Phase::kNothingDone;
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

bool MailServerLifeCycle::name_archiver(pid_t pid, const std::vector<DirectoryIdentity>& accounts,
                                        const std::vector<std::string>& snapshot_directories,
                                        const std::optional<DirectoryIdentity>& work_directory) {
  State& state = *state_;
  if (!state.turn.held()) return true;
  std::string problem;
  if (state.turn.name_process(NamedKind::kArchiver, pid, accounts, &problem, snapshot_directories, work_directory)) {
    return true;
  }
  KS_LOG_ERROR("Unable to name the archiver before it starts: {}; nothing was restored", problem);
  // It never runs: the end reports the store as this run leaves it before the archiver.
  if (state.phase == Phase::kArchiverStarted) state.phase = Phase::kStopped;
  return false;
}

bool MailServerLifeCycle::wait_for_accounts(const std::vector<DirectoryIdentity>& accounts) {
  std::string problem;
  return state_->turn.name_waiting(accounts, &problem);
}

bool MailServerLifeCycle::finish(bool deployment_done, bool terminated) {
  State& state = *state_;
  if (terminated) state.terminated = true;
  if (deployment_done && state.phase == Phase::kArchiverStarted) state.phase = Phase::kDeployed;
  return conclude(state, terminated ? End::kTerminated : End::kRelease);
}

}  // namespace cgmail
