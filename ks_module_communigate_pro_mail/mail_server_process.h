// The mail server's process: finding it (pidof, then an identity check that holds each process
// found), stopping it through its management script with SIGKILL after a grace time, and
// starting it so that it does not become this process's descendant to reap; and the life
// cycle of one restore around it (the hold on the live store shared with concurrent restores,
// the stop, the look before the archiver, the start at most once, the report at the end).
#pragma once

#include <sys/types.h>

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
  kCommandHung,      // the start command did not end within its limit: its processes were killed
  kNotSeen,          // no server process appeared within the start watch
  kEndedAtOnce,      // the server appeared but was gone again after the settle time
  kUnknown,          // pidof could not tell whether the server runs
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

// The name of the shared-memory object whose lock is the door of the live store whose
// directory has the device number `device` and the inode number `inode` (see
// MailServerLifeCycle::stop): "/ks_module_communigate_pro_mail_live_store_" and both numbers in
// hexadecimal, joined by "_".
std::string store_door_name(dev_t device, ino_t inode);

// The mail server as the life cycle acts on it: the real one goes through pidof and the
// management script (the functions above); tests put a stand-in in its place.
class ServerControl {
 public:
  virtual ~ServerControl() = default;
  virtual ServerLookup look() = 0;
  virtual ServerLookup stop() = 0;
  virtual StartOutcome start() = 0;
};

// The life cycle of one restore around the mail server. A restore into the live store holds
// the store shared from before its stop until its end, alongside any other restore into it;
// the server is started, or its state reported, only by the last of them to end, so none
// starts it under another's archiver. Every road at the end is decided from the run's phase.
class MailServerLifeCycle {
 public:
  // How far the run has come with the server.
  enum class Phase {
    kNothingDone,      // nothing stopped yet (waiting for the store, refused, or the stop failed)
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
    kLeftToOthers,      // INFO: another restore into the store still runs and decides
    kHalfRestoredLeftToOthers,  // ERROR: the account may be half restored; another restore still runs and decides
    kStaysStopped,      // WARNING: stopped on purpose (no deployment, or a later step of the chain)
    kLeftNothingDone,   // ERROR: left stopped, nothing was restored
    kLeftHalfRestored,  // ERROR: left stopped, the account may be half restored
    kLeftBeforeStart,   // ERROR: left stopped, the run ended before the start
    kCameBack,          // ERROR, status 1: the server runs though the archiver wrote under a stopped one
    kCannotTell,        // ERROR, status 1: pidof cannot tell; no start
  };
  // Everything the end depends on.
  struct RunEnd {
    Phase phase = Phase::kNothingDone;
    bool owner = false;  // this run stopped the server, or found it stopped by a restore that still held the store
    bool last_of_chain = true;
    End end = End::kRelease;
    ServerState server = ServerState::kStopped;
    bool others_running = false;  // another restore into the store still holds it
  };
  // The road for `run_end`: the one decision of the life cycle.
  static Road decide(const RunEnd& run_end);

  // The real server, through the management script given to stop().
  MailServerLifeCycle();
  // `control` in place of the real server; no report at the process's end is registered.
  explicit MailServerLifeCycle(std::shared_ptr<ServerControl> control);

  // For a restore into the live store: holds `store_directory` shared against the ends of
  // other restores into it (waiting, after an INFO, while one of them stops or starts the
  // server; a lock named after the store's device and inode is held meanwhile as the door to
  // that), arms the report at the process's end, then stops the server with the management
  // script `script` when it runs (see stop_mail_server), after an INFO line. `last_of_chain`
  // tells whether the release follows this run. Returns a return code: KS_MODULE_NO_ERROR;
  // KS_MODULE_ERROR_WRONG_OPERATION after an ERROR when the store cannot be held or pidof
  // cannot tell whether the server runs (both before anything is stopped; the end then says
  // nothing more), or when pidof cannot tell whether it has stopped;
  // KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE after an ERROR when it could not be stopped.
  [[nodiscard]] int stop(const std::string& script, const std::string& store_directory, bool last_of_chain);

  // The look right before the archiver: true when the server is still down (the phase is
  // then kArchiverStarted). False, after an ERROR, when it runs again or pidof cannot tell:
  // nothing may be restored. True without a look for a restore elsewhere.
  [[nodiscard]] bool archiver_may_start();

  // The release's part: decides the end as a release (`deployment_done` gives kDeployed),
  // or as a termination (`terminated`), once per run. False, after an ERROR, when the run
  // must fail: a failed start, a server that came back, or pidof that cannot tell.
  [[nodiscard]] bool finish(bool deployment_done, bool terminated);

  // The report at the process's end, for a run ending with `status` (KS_MODULE_TERMINATED
  // counts as a termination) whose release did not decide. False when a run ending with
  // status 0 must fail after all (the server came back, or pidof cannot tell).
  [[nodiscard]] bool conclude_at_exit(int status);

  Phase phase() const;

  // The descriptor of this run's shared hold on the live store, for the archiver to inherit
  // (see ks::KSFDWrapper::keep_open_in_archiver): while the archiver or anything it started
  // lives, the store stays held, and no other restore starts the server, even when this
  // run has been killed. -1 for a restore elsewhere or when the hold has gone. Valid until
  // finish().
  int store_descriptor() const;

  // The run's state, shared with the report at the process's end (defined with the class's
  // functions).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cgmail
