// The life cycle of one restore around the mail server: the turn on the live store, taken
// before the server is looked at and kept until the server has been started or reported;
// the stop; the look before the archiver; the archiver named before it starts; the start
// at most once; the report at the end. Every road at the end is decided in one place.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ks_module_communigate_pro_mail/mail_server_process.h"
#include "ks_module_communigate_pro_mail/store_turn.h"

namespace cgmail {

// Restores into the live store take turns: each one is a whole restore of its own (the
// stop, its archiver, its start or report), and none leaves the server to another.
class MailServerLifeCycle {
 public:
  // How far the run has come with the server.
  enum class Phase {
    kWaitingForTurn,   // the turn not taken yet: the server is not this run's to judge
    kNothingDone,      // nothing stopped yet (refused, or the stop failed)
    kStopping,         // the stop command was run and has not been seen to end
    kStopped,          // the server is down: stopped by this run or found so
    kArchiverStarted,  // the preparation is done: the archiver may have written the account
    kDeployed,         // the deployment ran
  };
  // How the run ends when its end is decided.
  enum class End {
    kRelease,     // the release after restore, not terminated
    kSuccess,     // the process ends with status 0 without the release (a chain step that is not the last)
    kFailure,     // the process ends with another status without the release having decided
    kTerminated,  // the run is being terminated
  };
  // What is done and said at the end.
  enum class Road {
    kNothing,           // nothing to do or say
    kStart,             // start the server: the account is restored and deployed
    kStartAgain,        // start the server again: nothing was restored
    kStaysStopped,      // WARNING: stopped on purpose (no deployment, or a later step of the chain)
    kLeftStopping,      // ERROR: the run ended during the stop: the server may be stopping or stopped
    kLeftNothingDone,   // ERROR: left stopped, nothing was restored
    kLeftHalfRestored,  // ERROR: left stopped, the account may be half restored
    kLeftBeforeStart,   // ERROR: left stopped, the run ended before the start
    kCameBack,          // ERROR, status 1: the server runs though the archiver wrote under a stopped one
    kCannotTell,        // ERROR, status 1: pidof cannot tell; no start
  };
  // Everything the end depends on.
  struct RunEnd {
    Phase phase = Phase::kNothingDone;
    bool stopped_here = false;  // this run ran the stop
    bool last_of_chain = true;
    End end = End::kRelease;
    ServerState server = ServerState::kStopped;
  };
  // The road for `run_end`: the one decision of the life cycle.
  static Road decide(const RunEnd& run_end);

  // The real server, through the management script given to stop(), and the installation's
  // run directory.
  MailServerLifeCycle();
  // `control` in place of the real server and `run_directory` in place of the
  // installation's; no report at the process's end is registered.
  MailServerLifeCycle(std::shared_ptr<ServerControl> control, RunDirectoryPlace run_directory);

  // Takes the turn on the live store (see StoreTurn::take), for a restore that writes into
  // it or may: every restore does so before it looks at the server, and keeps it until its
  // end. Behind a start of the server left by a run that ended before it could tell whether
  // the server came up, a server found stopped is then watched for: as long as a start is
  // watched (start_watch), and longer while a process of that start's process group still
  // runs, until the start's limit counted from its beginning, when what still runs of it is
  // ended. True when held; false after an ERROR (nothing was stopped or restored; the end
  // then says nothing more).
  [[nodiscard]] bool hold_store();

  // For a restore into the live store: takes the turn (hold_store), arms the report at the
  // process's end, then stops the server with the management script `script` when it runs
  // (see stop_mail_server), after an INFO line. `last_of_chain` tells whether the release
  // follows this run. Returns a return code: KS_MODULE_NO_ERROR;
  // KS_MODULE_ERROR_WRONG_OPERATION after an ERROR when the turn can't be taken or pidof
  // cannot tell whether the server runs (both before anything is stopped; the end then
  // says nothing more), or when pidof cannot tell whether it has stopped;
  // KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE after an ERROR when it could not be stopped.
  [[nodiscard]] int stop(const std::string& script, bool last_of_chain);

  // The look right before the archiver: true when the server is still down (the phase is
  // then kArchiverStarted). False, after an ERROR, when it runs again or pidof cannot tell:
  // nothing may be restored. True without a look for a restore elsewhere.
  [[nodiscard]] bool archiver_may_start();

  // Names the archiver's process `pid`, held at its gate, as writing the store, the account
  // directories `accounts` and the work directory `work_directory`, and working in the
  // snapshot directories `snapshot_directories` (hold names), so that a later run waits for it should this run
  // end before it. True without a name when the turn is not held (a restore elsewhere);
  // false, after an ERROR, when the name can't be written: the archiver then never runs.
  [[nodiscard]] bool name_archiver(pid_t pid, const std::vector<DirectoryIdentity>& accounts,
                                   const std::vector<std::string>& snapshot_directories = {},
                                   const std::optional<DirectoryIdentity>& work_directory = std::nullopt);

  // Names this run in the run directory as a restore that waits for the locks of `accounts`
  // (see StoreTurn::name_waiting), before it takes them; the name goes when the turn is
  // taken or the run ends. False when it can't be written (the turn, taken next, then says
  // why).
  bool wait_for_accounts(const std::vector<DirectoryIdentity>& accounts);

  // The release's part: decides the end as a release (`deployment_done` gives kDeployed),
  // or as a termination (`terminated`), once per run, then lets go of the turn. False,
  // after an ERROR, when the run must fail: a failed start, a server that came back, or
  // pidof that cannot tell. Every text that tells the operator to start the server names
  // the restores into the live store that wait meanwhile (for the turn or for an account's
  // lock) and says to start it only once they have ended.
  [[nodiscard]] bool finish(bool deployment_done, bool terminated);

  Phase phase() const;
  bool holds_store() const;

  // The run's state, shared with the report at the process's end (defined with the class's
  // functions).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cgmail
