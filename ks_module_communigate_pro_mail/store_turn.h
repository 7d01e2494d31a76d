// The turn that restores into the live mail store take one at a time, and the names of the
// archivers that backups and restores start, so that an archiver left running by a run that
// was killed is waited for by every later run that writes the store, its account or its
// snapshot directory, and the names of the restores that wait, so that a restore that ends
// with the server stopped can tell the operator not to start it under theirs. All live in
// the program's run directory below the installation root, where only the program's
// accounts (see ks::open_run_directory) can make anything; nothing in it
// outlives the runs but the name of an archiver (or a start) still running, and the name of
// a start whose run ended before it could tell whether the server came up.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ks_modules_common/platform/run_directory.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

// A directory's identity on disk.
struct DirectoryIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const DirectoryIdentity&) const = default;
};

// The installation's run directory: <root>/var/run/ks_module_communigate_pro_mail.
using ks::RunDirectoryPlace;
RunDirectoryPlace installation_run_directory();

// What a record names: an archiver, the management script's start of the server, or a
// restore that waits for the turn or for an account's lock.
enum class NamedKind { kArchiver, kStart, kWaiter };

// The record's file name in the run directory, "archiver.<pid>.<start time in clock ticks
// after boot>" (or "start." or "waiter." and the same); and back. parse_record_name gives
// false for any other text.
std::string record_name(NamedKind kind, pid_t pid, unsigned long long start_time);
bool parse_record_name(std::string_view name, NamedKind* kind, pid_t* pid, unsigned long long* start_time);

// The account directories of a record's text (one "<device> <inode>" line each, in
// decimal): those an archiver writes, or those whose locks a waiting restore wants (none:
// it waits for the turn); false when the text is not such a list.
bool parse_archiver_accounts(std::string_view text, std::vector<DirectoryIdentity>* accounts);
std::string archiver_accounts_text(const std::vector<DirectoryIdentity>& accounts);

// A start of the server named by a run that has ended before it could tell whether the
// server came up: the start's process id, which is also the id of the process group it led,
// its start time (clock ticks after boot), the command its record holds, and the record's
// name in the run directory.
struct LeftStart {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  std::string command;
  std::string name;
  // A process of its group was seen running while the start's limit had not passed: one
  // still running after the limit is reported (see StoreTurn::report_left_start_groups).
  bool group_seen = false;
};

// What an archiver's record says it works on, so that a run that needs any of it waits for
// the archiver should the run that started it have ended first (killed).
struct ArchiverRecord {
  enum class Operation { kBackup, kRestore, kRestoreInPlace };
  // kRestoreInPlace writes the live store: the turn waits for it whatever accounts it names.
  Operation operation = Operation::kRestoreInPlace;
  // The run that started it: while that run still runs, its own holds and locks keep others
  // off what the archiver works on. 0 when not recorded.
  pid_t run_pid = 0;
  unsigned long long run_start_time = 0;
  // Its snapshot directories, each by the name of its hold (see ks::SnapshotHold::hold_name).
  std::vector<std::string> snapshot_directories;
  // The account directories it reads or writes.
  std::vector<DirectoryIdentity> accounts;
  // A restore's work directory, which it writes: nothing for a backup.
  std::optional<DirectoryIdentity> work_directory;
  bool operator==(const ArchiverRecord&) const = default;
};

// The record's text, one item a line: "operation backup" ("restore", "restore-in-place"),
// "run <pid> <start time>", "work <device> <inode>" (a restore's work directory), each
// snapshot directory's hold name, then each account as
// archiver_accounts_text writes it. parse_archiver_record reads it back, and reads the text
// of an older build, which holds the account lines alone and was written only for in-place
// restores, as such a restore's with no run; false for any other text (such a record counts
// as naming everything).
std::string archiver_record_text(const ArchiverRecord& record);
bool parse_archiver_record(std::string_view text, ArchiverRecord* record);

// See ks::open_run_directory.
using ks::open_run_directory;

// Waits while an archiver named in the run directory of `place` that still runs may write
// the account directory `account` (a name whose record cannot be read counts as writing
// every account): announced once at INFO per archiver, polled through the signal-aware
// sleep, so a termination is served meanwhile. The names of archivers that have ended are
// removed. Nothing when the run directory is missing; a run directory that is not to be
// trusted is passed over after a WARNING.
void wait_for_archivers_of(const DirectoryIdentity& account, const RunDirectoryPlace& place);

// As wait_for_archivers_of, for the archivers named with the snapshot directory
// `snapshot_directory` (a path; known by its hold name): a run waits here once it holds that
// directory and before it removes, makes or unpacks it. Nothing when the directory that would
// hold it does not exist.
void wait_for_archivers_of_snapshot(const std::string& snapshot_directory, const RunDirectoryPlace& place);

// As wait_for_archivers_of, for the archivers of restores named with the work directory
// `work_directory`: a restore waits here before anything is written into its work directory,
// as a restore into a separate directory takes no account's lock there. Only the archivers of
// runs that have ended are waited for: two restores that run side by side into one directory
// are the operator's to keep apart.
void wait_for_archivers_in(const DirectoryIdentity& work_directory, const RunDirectoryPlace& place);

// The names of the archivers a run starts without the turn on the live store (a backup, a
// restore into a separate directory), written into the run directory before each archiver
// runs, as the turn's are.
class ArchiverNames {
 public:
  explicit ArchiverNames(RunDirectoryPlace place = installation_run_directory()) : place_(std::move(place)) {}
  ArchiverNames(const ArchiverNames&) = delete;
  ArchiverNames& operator=(const ArchiverNames&) = delete;
  ~ArchiverNames() { forget_ended(); }

  // Names the process `pid`, held at its gate, with `record` (its run set to this process),
  // making the run directory when it is missing. False, with `problem`, when the process
  // can't be read or the record can't be written.
  [[nodiscard]] bool name(pid_t pid, ArchiverRecord record, std::string* problem);
  // Removes the names of this run's archivers that have ended; one that still runs stays
  // named, for the next run to wait for.
  void forget_ended();

 private:
  RunDirectoryPlace place_;
  ks::UniqueFd directory_;
  std::vector<std::string> named_;
};

// One run's turn on the live store.
class StoreTurn {
 public:
  explicit StoreTurn(RunDirectoryPlace place = installation_run_directory()) : place_(std::move(place)) {}
  StoreTurn(const StoreTurn&) = delete;
  StoreTurn& operator=(const StoreTurn&) = delete;
  ~StoreTurn() { leave(); }

  // Takes the turn: makes or opens the run directory, names this run there as waiting for
  // the turn (see name_waiting), holds the directory exclusively (flock on its descriptor,
  // close-on-exec, so nothing this run starts carries it), waiting while another run holds
  // it (announced once at INFO, signals served), removes the waiting name, then waits for
  // every archiver named there that still runs (see wait_for_archivers_of) and for a named
  // start, the latter only until the start command's limit has passed since the start
  // began: then its process group is ended, after a WARNING naming it. A start's name stays
  // (see follows_a_left_start and forget_left_starts). True when held (at
  // once when it was); false, with `problem` saying why, when the directory can't be made,
  // opened, trusted, written or locked.
  [[nodiscard]] bool take(std::string* problem);

  // Names this run in the run directory (made when missing) as a restore that waits for the
  // locks of the account directories `accounts`, or for the turn when `accounts` is empty,
  // replacing the name it had. The name goes when the turn is taken, or with leave(). False,
  // with `problem`, when it can't be written.
  [[nodiscard]] bool name_waiting(const std::vector<DirectoryIdentity>& accounts, std::string* problem);

  // The process ids of the other restores named as waiting that still run, in ascending
  // order: whether one waits for the turn, for the lock of an account this run holds, or for
  // one that a backup holds, it takes the turn as soon as that is free and may find the
  // server stopped. The names of waiters that have ended are removed. Empty when the turn
  // is not held.
  std::vector<pid_t> waiting_restores();
  bool held() const { return directory_.is_open(); }
  // Whether take() found a start of the server named by a run that had ended (the start has
  // ended too by now, on its own or after its limit), until forget_left_starts: a script may
  // have launched a server that is still on its way up.
  bool follows_a_left_start() const { return !left_starts_.empty(); }
  // Whether a process of the process group that such a start led still runs (what its script
  // left to bring the server up, or the server on its way) while that start's limit, counted
  // from the start's beginning, has not passed: the server may still come up. Only a process
  // begun within that limit counts: the group's id may have passed to another group since.
  // A start that seems to begin later than now (named before a reboot) is past its limit.
  bool left_start_may_launch();
  // Says, in a WARNING naming the start and its command, that processes of a group with the
  // id of such a start, seen by left_start_may_launch, still run though the start's limit has
  // passed, with no server up. They are not signalled: with the start's leader gone, nothing
  // proves the group the start's own (its id may name another group by now).
  void report_left_start_groups();
  // Removes the names of the left starts, once the watch for their server is done: a run
  // that ends before (killed, or terminated during the watch) leaves them to the next run.
  void forget_left_starts();
  // Keeps this run's start of the server named when the turn is left, though the start
  // command has ended: the run ends before it could tell whether the server came up, and the
  // next run takes it for a left start (see follows_a_left_start).
  void keep_start_named() { keep_start_named_ = true; }

  // Names the process `pid`, held at its gate before it runs, as `kind`: an archiver that may
  // write the account directories `accounts` (and the store), restores into the work
  // directory `work_directory` and works in the snapshot directories `snapshot_directories`
  // (hold names), or the start of the server (`accounts`
  // empty), which a later run must let end before it looks at the server. The record is
  // written under a temporary name and renamed into place. False, with `problem`, when the
  // turn is not held, the process can't be read, or the record can't be written.
  [[nodiscard]] bool name_process(NamedKind kind, pid_t pid, const std::vector<DirectoryIdentity>& accounts,
                                  std::string* problem, const std::vector<std::string>& snapshot_directories = {},
                                  const std::optional<DirectoryIdentity>& work_directory = std::nullopt);
  // Names the start of the server, the process `pid` held at its gate, which runs the shell
  // line `command`; as name_process.
  [[nodiscard]] bool name_start(pid_t pid, const std::string& command, std::string* problem);

  // Removes this run's waiting name, and the names of this run's archivers and start that
  // have ended (one that still runs stays named, for the next run to wait for, and so does
  // the start after keep_start_named), and lets go of the turn.
  void leave();

 private:
  // Writes the record `name` with `text` into the open run directory `directory`, under a
  // temporary name renamed into place.
  bool write_record(int directory, const std::string& name, const std::string& text, std::string* problem);
  // Names the process `pid` as `kind` with the record text `text` (see name_process).
  bool name_held_process(NamedKind kind, pid_t pid, const std::string& text, std::string* problem);
  void forget_waiting();

  RunDirectoryPlace place_;
  ks::UniqueFd directory_;
  std::vector<std::string> named_;  // the record names this run wrote
  ks::UniqueFd waiting_directory_;  // the run directory in which this run is named as waiting
  std::string waiting_name_;        // that name; empty when not named
  std::vector<LeftStart> left_starts_;  // see follows_a_left_start
  bool keep_start_named_ = false;       // see keep_start_named
};

}  // namespace cgmail
