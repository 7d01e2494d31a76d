// The store's turn and the archivers' names; see store_turn.h.
#include "ks_module_communigate_pro_mail/store_turn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ctime>
#include <span>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/mail_server_process.h"
#include "ks_modules_common/core/components/kestrune_paths.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/utils/snapshot_hold.h"

namespace cgmail {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 100ms;
constexpr std::string_view kArchiverPrefix = "archiver.";
constexpr std::string_view kStartPrefix = "start.";
constexpr std::string_view kWaiterPrefix = "waiter.";
// The lines of an archiver's record besides its accounts (see archiver_record_text).
constexpr std::string_view kOperationLine = "operation ";
constexpr std::string_view kRunLine = "run ";
constexpr std::string_view kWorkLine = "work ";
constexpr std::string_view kSnapshotLine = "snapshot.";
constexpr std::pair<ArchiverRecord::Operation, std::string_view> kOperationWords[] = {
    {ArchiverRecord::Operation::kBackup, "backup"},
    {ArchiverRecord::Operation::kRestore, "restore"},
    {ArchiverRecord::Operation::kRestoreInPlace, "restore-in-place"},
};
// No record of ours comes near this size.
constexpr std::size_t kMaxRecordSize = 1 << 20;
// A record is written under its name with this prefix, then renamed: a reader never sees
// half of one.
constexpr std::string_view kUnfinishedPrefix = ".";
// How many poll steps a reader looks again for a record found under its unfinished name.
constexpr int kUnfinishedLooks = 10;

// Whether the process `pid` that started at `start_time` still runs (a process that has
// ended but waits to be reaped runs no more).
bool still_runs(pid_t pid, unsigned long long start_time) {
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, pid);
  return stat && stat->start_time == start_time && stat->state != 'Z' && stat->state != 'X';
}

// The archiver's record `name` in the run directory at `path`; nothing when it can't be read,
// which counts as naming everything.
std::optional<ArchiverRecord> archiver_record(const std::string& path, const std::string& name) {
  const ks::BoundedRead read = ks::read_bounded_file(ks::join_path(path, name), kMaxRecordSize);
  ArchiverRecord record;
  if (read.status != ks::BoundedReadStatus::kRead || !parse_archiver_record(read.bytes, &record)) return std::nullopt;
  return record;
}

// What a run waits for: the turn on the store (the archivers that write it, and a start), an
// account directory, a snapshot directory (its hold name), or a restore's work directory.
struct Wanted {
  std::optional<DirectoryIdentity> account;
  std::optional<std::string> snapshot_directory;
  std::optional<DirectoryIdentity> work_directory;
  bool turn() const { return !account && !snapshot_directory && !work_directory; }
};

bool concerns(const ArchiverRecord& record, const Wanted& wanted) {
  if (wanted.work_directory) return record.work_directory == wanted.work_directory;
  if (wanted.account) {
    return std::find(record.accounts.begin(), record.accounts.end(), *wanted.account) != record.accounts.end();
  }
  if (wanted.snapshot_directory) {
    return std::find(record.snapshot_directories.begin(), record.snapshot_directories.end(),
                     *wanted.snapshot_directory) != record.snapshot_directories.end();
  }
  return record.operation == ArchiverRecord::Operation::kRestoreInPlace;
}

// The INFO line of a wait for the archiver `pid` that the record (nothing: unreadable) names.
void announce_archiver_wait(const std::optional<ArchiverRecord>& record, pid_t pid) {
  const ArchiverRecord::Operation operation = record ? record->operation : ArchiverRecord::Operation::kRestoreInPlace;
  switch (operation) {
    case ArchiverRecord::Operation::kBackup:
      KS_LOG_INFO("The archiver of an earlier backup that was ended before it (process {}) still runs: waiting for "
                  "it to end",
                  pid);
      return;
    case ArchiverRecord::Operation::kRestore:
      KS_LOG_INFO("The archiver of an earlier restore that was ended before it (process {}) still runs: waiting for "
                  "it to end",
                  pid);
      return;
    case ArchiverRecord::Operation::kRestoreInPlace:
      break;
  }
  KS_LOG_INFO("The archiver of an earlier restore into the live CommuniGate store (process {}) still runs: waiting for "
              "it to end",
              pid);
}

// Writes the record `name` with `text` into the open run directory `directory` (at `path`),
// under a temporary name renamed into place.
bool write_record(int directory, const std::string& path, const std::string& name, const std::string& text,
                  std::string* problem) {
  const std::string unfinished = std::string(kUnfinishedPrefix) + name;
  const ks::UniqueFd file = ks::open_run_file(directory, unfinished, O_WRONLY | O_CREAT | O_TRUNC);
  const bool written = file.is_open() && ks::write_all(file.get(), text) == 0;
  if (!written || ::renameat(directory, unfinished.c_str(), directory, name.c_str()) != 0) {
    *problem = fmt::format("its name '{}' could not be written: {}", ks::join_path(path, name), std::strerror(errno));
    (void)::unlinkat(directory, unfinished.c_str(), 0);
    return false;
  }
  return true;
}

// `record` as started by this run.
ArchiverRecord this_runs(ArchiverRecord record) {
  if (const std::optional<ks::ProcStat> self = ks::read_proc_stat(ks::kProcRoot, ::getpid())) {
    record.run_pid = ::getpid();
    record.run_start_time = self->start_time;
  }
  return record;
}

// Removes, from the open run directory `directory`, each of `named` whose process has ended.
void forget_ended_names(int directory, std::vector<std::string>& named) {
  for (const std::string& name : named) {
    NamedKind kind = NamedKind::kArchiver;
    pid_t pid = 0;
    unsigned long long start_time = 0;
    if (parse_record_name(name, &kind, &pid, &start_time) && !still_runs(pid, start_time)) {
      (void)::unlinkat(directory, name.c_str(), 0);
    }
  }
  named.clear();
}

// How long the process that started `start_time` clock ticks after boot has run; nothing
// when that lies later than now (a name left before a reboot: the run directory outlives it).
std::optional<std::chrono::milliseconds> running_for(unsigned long long start_time) {
  timespec now {};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::chrono::milliseconds(0);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::chrono::milliseconds(0);
  const auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  const auto started = std::chrono::milliseconds(start_time * 1000 / static_cast<unsigned long long>(ticks));
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(since_boot) - started;
  if (ran < std::chrono::milliseconds(0)) return std::nullopt;
  return ran;
}

// Whether the start that began at `start_time` is still within its limit `limit`. A start
// that seems to begin later than now is from before a reboot: as good as long past.
bool within_limit(unsigned long long start_time, std::chrono::milliseconds limit) {
  const std::optional<std::chrono::milliseconds> ran = running_for(start_time);
  return ran && *ran < limit;
}

// `limit` in clock ticks, as start times are counted.
unsigned long long limit_in_ticks(std::chrono::milliseconds limit) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return 0;
  return static_cast<unsigned long long>(limit.count()) * static_cast<unsigned long long>(ticks) / 1000;
}

// The command that a start's record holds, for a message: ", '<command>'", or nothing.
std::string command_part(const std::string& command) {
  return command.empty() ? std::string() : fmt::format(", '{}'", ks::escape_for_log(command));
}

// Waits for the named start `start` of a run that has ended: at most until the start
// command's limit has passed since it started (the limit its own run would have kept), then
// ends its process group (the start's shell leads one) and says so, naming its command.
void wait_for_start(const LeftStart& start) {
  const std::chrono::milliseconds limit = start_command_limit();
  while (still_runs(start.pid, start.start_time)) {
    if (within_limit(start.start_time, limit)) {
      ks::sleep_for(kPollStep);
      continue;
    }
    // Still the named process (checked just above): the start's shell leads its own group,
    // with whatever the script started in it.
    (void)::kill(::getpgid(start.pid) == start.pid ? -start.pid : start.pid, SIGKILL);
    KS_LOG_WARNING("The start of CommuniGate server by an earlier restore (process {}{}) did not end within {:g} "
                   "seconds of its start: it was ended with its process group",
                   start.pid, command_part(start.command), std::chrono::duration<double>(limit).count());
    while (still_runs(start.pid, start.start_time)) ks::sleep_for(kPollStep);
    return;
  }
}

// Whether a process that the left start `start` may have left in the process group it led
// still runs: one of the group that bears the start's id and that began within the start's
// limit `limit` from the start's beginning. Its leader has ended, so the group can't be
// proved the start's own: once that group has ended its id may be given to another one,
// which may lose its leader in turn. A process begun outside that window is none of the
// start's; one begun inside it most likely is, but is never signalled for it.
bool start_group_lives(const LeftStart& start, std::chrono::milliseconds limit) {
  const std::optional<ks::ProcStat> leader = ks::read_proc_stat(ks::kProcRoot, start.pid);
  if (leader && leader->start_time != start.start_time) return false;
  const unsigned long long last = start.start_time + limit_in_ticks(limit);
  const std::vector<ks::ProcStat> table = ks::read_process_table(ks::kProcRoot);
  return std::any_of(table.begin(), table.end(), [&](const ks::ProcStat& process) {
    return process.pgrp == start.pid && process.start_time >= start.start_time && process.start_time <= last &&
           process.state != 'Z' && process.state != 'X';
  });
}

// What became of a record found under its unfinished name `unfinished` in the open run
// directory `directory`, looked at again a poll step at a time: its writer renames it into
// place (`finished`) at once, or removes it when it can't be written (its archiver then never
// runs). One that stays unfinished (its writer ended between the two) names everything.
enum class Unfinished { kInPlace, kGone, kStays };
Unfinished look_again(int directory, const std::string& unfinished, const std::string& finished) {
  auto exists = [&](const std::string& name) {
    return ::faccessat(directory, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  };
  for (int look = 0; look < kUnfinishedLooks; ++look) {
    ks::sleep_for(kPollStep);
    if (exists(finished)) return Unfinished::kInPlace;
    // Looked for again after the unfinished name has gone: renamed in between.
    if (!exists(unfinished)) return exists(finished) ? Unfinished::kInPlace : Unfinished::kGone;
  }
  return Unfinished::kStays;
}

// Waits for every process named in the open run directory `directory` (at `path`) that still
// runs and works on what is `wanted`: for the turn, every archiver that writes the store and
// a start (only within its limit); for an account or a snapshot directory, the archivers
// named with it. An archiver whose run still runs is left to that run's own holds and locks.
// Removes the names of those that ended. Waiting restores are nothing to wait for. When the
// turn is wanted, the starts named are added to `left_starts`, their names kept: their runs
// ended before them, and a server such a start launched may still be on its way up.
void wait_for_named(int directory, const std::string& path, const Wanted& wanted,
                    std::vector<LeftStart>* left_starts) {
  for (const std::string& name : ks::directory_names(directory)) {
    std::string_view bare = name;
    if (bare.starts_with(kUnfinishedPrefix)) bare.remove_prefix(kUnfinishedPrefix.size());
    NamedKind kind = NamedKind::kArchiver;
    pid_t pid = 0;
    unsigned long long start_time = 0;
    if (!parse_record_name(bare, &kind, &pid, &start_time)) continue;
    if (kind == NamedKind::kWaiter) {
      if (!still_runs(pid, start_time)) (void)::unlinkat(directory, name.c_str(), 0);
      continue;
    }
    // A start writes no account.
    if (!wanted.turn() && kind == NamedKind::kStart) continue;
    if (kind == NamedKind::kStart) {
      const ks::BoundedRead record = ks::read_bounded_file(ks::join_path(path, name), kMaxRecordSize);
      left_starts->push_back(
          {pid, start_time, record.status == ks::BoundedReadStatus::kRead ? record.bytes : std::string(), name});
    }
    std::optional<ArchiverRecord> record;
    std::string file = name;  // the record's name in the directory
    if (kind == NamedKind::kArchiver) {
      if (!still_runs(pid, start_time)) {
        (void)::unlinkat(directory, name.c_str(), 0);
        continue;
      }
      // A record still being written is judged once it is in place, so that a run that
      // lists the directory in that instant does not wait for an archiver that is none of
      // its business.
      if (bare.size() != name.size()) {
        const Unfinished found = look_again(directory, name, std::string(bare));
        if (found == Unfinished::kGone) continue;
        if (found == Unfinished::kInPlace) file = std::string(bare);
      }
      // A record that can't be read (or stays unfinished) names everything: waiting is the
      // safe side.
      if (file.size() == bare.size()) record = archiver_record(path, file);
      if (record && !concerns(*record, wanted)) continue;
      if (record && record->run_pid != 0 && still_runs(record->run_pid, record->run_start_time)) continue;
    }
    if (still_runs(pid, start_time)) {
      if (kind == NamedKind::kStart) {
        KS_LOG_INFO("The start of CommuniGate server by an earlier restore (process {}) still runs: waiting for it "
                    "to end",
                    pid);
        wait_for_start(left_starts->back());
      } else {
        announce_archiver_wait(record, pid);
        while (still_runs(pid, start_time)) ks::sleep_for(kPollStep);
      }
    }
    // A start's name stays until the watch for its server is done (see forget_left_starts).
    if (kind == NamedKind::kStart) continue;
    (void)::unlinkat(directory, file.c_str(), 0);
  }
}

// Waits for the archivers named in the run directory of `place` that work on what is
// `wanted` (see wait_for_named); nothing when the run directory is missing, a WARNING when it
// can't be used. `whose` names the runs whose archivers are looked for, in that WARNING.
void wait_for_archivers_wanted(const Wanted& wanted, const RunDirectoryPlace& place, std::string_view whose) {
  std::string problem;
  const ks::UniqueFd directory = open_run_directory(place, false, &problem);
  if (!directory.is_open()) {
    if (!problem.empty()) {
      KS_LOG_WARNING("Not looking for archivers of earlier {} that may still run: the run directory {}", whose,
                     problem);
    }
    return;
  }
  wait_for_named(directory.get(), place.path(), wanted, nullptr);
}

}  // namespace

RunDirectoryPlace installation_run_directory() {
  return ks::program_run_directory("ks_module_communigate_pro_mail");
}

std::string record_name(NamedKind kind, pid_t pid, unsigned long long start_time) {
  const std::string_view prefix = kind == NamedKind::kStart    ? kStartPrefix
                                  : kind == NamedKind::kWaiter ? kWaiterPrefix
                                                               : kArchiverPrefix;
  return fmt::format("{}{}.{}", prefix, pid, start_time);
}

bool parse_record_name(std::string_view name, NamedKind* kind, pid_t* pid, unsigned long long* start_time) {
  if (name.starts_with(kArchiverPrefix)) {
    *kind = NamedKind::kArchiver;
    name.remove_prefix(kArchiverPrefix.size());
  } else if (name.starts_with(kStartPrefix)) {
    *kind = NamedKind::kStart;
    name.remove_prefix(kStartPrefix.size());
  } else if (name.starts_with(kWaiterPrefix)) {
    *kind = NamedKind::kWaiter;
    name.remove_prefix(kWaiterPrefix.size());
  } else {
    return false;
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  return ks::parse_whole_number(name.substr(0, dot), *pid) && *pid > 0 && ks::parse_whole_number(name.substr(dot + 1), *start_time);
}

bool parse_archiver_accounts(std::string_view text, std::vector<DirectoryIdentity>* accounts) {
  accounts->clear();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // a record always ends with its line end
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    DirectoryIdentity identity;
    if (blank == std::string_view::npos || !ks::parse_whole_number(line.substr(0, blank), identity.dev) ||
        !ks::parse_whole_number(line.substr(blank + 1), identity.ino)) {
      return false;
    }
    accounts->push_back(identity);
  }
  return true;
}

std::string archiver_accounts_text(const std::vector<DirectoryIdentity>& accounts) {
  std::string text;
  for (const DirectoryIdentity& account : accounts) text += fmt::format("{} {}\n", account.dev, account.ino);
  return text;
}

std::string archiver_record_text(const ArchiverRecord& record) {
  std::string text;
  for (const auto& [operation, word] : kOperationWords) {
    if (operation == record.operation) text += fmt::format("{}{}\n", kOperationLine, word);
  }
  if (record.run_pid > 0) text += fmt::format("{}{} {}\n", kRunLine, record.run_pid, record.run_start_time);
  if (record.work_directory) {
    text += fmt::format("{}{} {}\n", kWorkLine, record.work_directory->dev, record.work_directory->ino);
  }
  for (const std::string& snapshot_directory : record.snapshot_directories) text += snapshot_directory + "\n";
  return text + archiver_accounts_text(record.accounts);
}

bool parse_archiver_record(std::string_view text, ArchiverRecord* record) {
  *record = ArchiverRecord{};
  // An older build wrote the accounts alone, and only for in-place restores.
  bool operation_read = false;
  std::string accounts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // a record always ends with its line end
    const std::string_view line = text.substr(0, end + 1);
    text.remove_prefix(end + 1);
    const std::string_view bare = line.substr(0, end);
    if (bare.starts_with(kOperationLine)) {
      const std::string_view word = bare.substr(kOperationLine.size());
      const auto known = std::find_if(std::begin(kOperationWords), std::end(kOperationWords),
                                      [&](const auto& entry) { return entry.second == word; });
      if (operation_read || known == std::end(kOperationWords)) return false;
      record->operation = known->first;
      operation_read = true;
    } else if (bare.starts_with(kRunLine)) {
      const std::string_view numbers = bare.substr(kRunLine.size());
      const std::size_t blank = numbers.find(' ');
      if (record->run_pid != 0 || blank == std::string_view::npos ||
          !ks::parse_whole_number(numbers.substr(0, blank), record->run_pid) || record->run_pid <= 0 ||
          !ks::parse_whole_number(numbers.substr(blank + 1), record->run_start_time)) {
        return false;
      }
    } else if (bare.starts_with(kWorkLine)) {
      const std::string_view numbers = bare.substr(kWorkLine.size());
      const std::size_t blank = numbers.find(' ');
      DirectoryIdentity identity;
      if (record->work_directory || blank == std::string_view::npos ||
          !ks::parse_whole_number(numbers.substr(0, blank), identity.dev) ||
          !ks::parse_whole_number(numbers.substr(blank + 1), identity.ino)) {
        return false;
      }
      record->work_directory = identity;
    } else if (bare.starts_with(kSnapshotLine)) {
      // A hold name: escaped, so it holds no blank and no line end.
      if (bare.find(' ') != std::string_view::npos) return false;
      record->snapshot_directories.emplace_back(bare);
    } else {
      accounts.append(line);
    }
  }
  return parse_archiver_accounts(accounts, &record->accounts);
}

void wait_for_archivers_of(const DirectoryIdentity& account, const RunDirectoryPlace& place) {
  wait_for_archivers_wanted(Wanted{.account = account}, place, "restores");
}

void wait_for_archivers_in(const DirectoryIdentity& work_directory, const RunDirectoryPlace& place) {
  wait_for_archivers_wanted(Wanted{.work_directory = work_directory}, place, "restores");
}

void wait_for_archivers_of_snapshot(const std::string& snapshot_directory, const RunDirectoryPlace& place) {
  const std::optional<std::string> hold_name = ks::SnapshotHold::hold_name_of(snapshot_directory);
  if (!hold_name) return;
  wait_for_archivers_wanted(Wanted{.snapshot_directory = *hold_name}, place, "runs");
}

bool ArchiverNames::name(pid_t pid, ArchiverRecord record, std::string* problem) {
  if (!directory_.is_open()) {
    directory_ = open_run_directory(place_, true, problem);
    if (!directory_.is_open()) {
      *problem = "the run directory " + *problem;
      return false;
    }
  }
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, pid);
  if (!stat) {
    *problem = fmt::format("the process {} could not be read", pid);
    return false;
  }
  const std::string name = record_name(NamedKind::kArchiver, pid, stat->start_time);
  if (!write_record(directory_.get(), place_.path(), name, archiver_record_text(this_runs(std::move(record))),
                    problem)) {
    return false;
  }
  named_.push_back(name);
  return true;
}

void ArchiverNames::forget_ended() {
  if (directory_.is_open()) forget_ended_names(directory_.get(), named_);
}

bool StoreTurn::take(std::string* problem) {
  if (held()) return true;
  ks::UniqueFd directory = open_run_directory(place_, true, problem);
  if (!directory.is_open()) return false;
  // The names are written only after the server has been stopped: a directory they can't be
  // written into (a read-only file system, say) is refused now, before anything is touched.
  if (::faccessat(directory.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    *problem = fmt::format("'{}' cannot be written: {}", place_.path(), std::strerror(errno));
    return false;
  }
  // Named before the first try, so that a run holding the turn never misses this one
  // between a failed try and its name.
  if (std::string why; !name_waiting({}, &why)) {
    *problem = fmt::format("'{}' cannot be written: {}", place_.path(), why);
    return false;
  }
  bool announced = false;
  for (;;) {
    if (::flock(directory.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *problem = fmt::format("'{}' could not be locked: {}", place_.path(), std::strerror(errno));
      forget_waiting();
      return false;
    }
    if (!announced) {
      KS_LOG_INFO("Another restore into the live CommuniGate store is running: waiting for it to end");
      announced = true;
    }
    // Polled instead of a blocking flock, so that signal handlers run while we wait.
    ks::sleep_for(kPollStep);
  }
  forget_waiting();
  // Whoever held the turn before has ended; an archiver it left running has not, perhaps.
  left_starts_.clear();
  wait_for_named(directory.get(), place_.path(), Wanted{}, &left_starts_);
  directory_ = std::move(directory);
  return true;
}

bool StoreTurn::left_start_may_launch() {
  const std::chrono::milliseconds limit = start_command_limit();
  bool may_launch = false;
  for (LeftStart& start : left_starts_) {
    if (!within_limit(start.start_time, limit) || !start_group_lives(start, limit)) continue;
    start.group_seen = true;
    may_launch = true;
  }
  return may_launch;
}

void StoreTurn::report_left_start_groups() {
  const std::chrono::milliseconds limit = start_command_limit();
  for (const LeftStart& start : left_starts_) {
    if (!start.group_seen || within_limit(start.start_time, limit) || !start_group_lives(start, limit)) continue;
    KS_LOG_WARNING("The start of CommuniGate server by an earlier restore (process {}{}) has ended, and processes of "
                   "a process group with its id still ran {:g} seconds after its start, with no server up: they are "
                   "not ended, as nothing tells that group for the start's once the start has ended; the restore "
                   "goes on, and fails should the server come up under its archiver",
                   start.pid, command_part(start.command), std::chrono::duration<double>(limit).count());
  }
}

void StoreTurn::forget_left_starts() {
  if (!held()) return;
  for (const LeftStart& start : left_starts_) (void)::unlinkat(directory_.get(), start.name.c_str(), 0);
  left_starts_.clear();
}

bool StoreTurn::write_record(int directory, const std::string& name, const std::string& text,
                             std::string* problem) {
  return cgmail::write_record(directory, place_.path(), name, text, problem);
}

bool StoreTurn::name_process(NamedKind kind, pid_t pid, const std::vector<DirectoryIdentity>& accounts,
                             std::string* problem, const std::vector<std::string>& snapshot_directories,
                             const std::optional<DirectoryIdentity>& work_directory) {
  if (kind != NamedKind::kArchiver) return name_held_process(kind, pid, archiver_accounts_text(accounts), problem);
  ArchiverRecord record{.operation = ArchiverRecord::Operation::kRestoreInPlace,
                        .snapshot_directories = snapshot_directories,
                        .accounts = accounts,
                        .work_directory = work_directory};
  return name_held_process(kind, pid, archiver_record_text(this_runs(std::move(record))), problem);
}

bool StoreTurn::name_start(pid_t pid, const std::string& command, std::string* problem) {
  // The command serves the message of a later run that ends this start.
  return name_held_process(NamedKind::kStart, pid, command, problem);
}

bool StoreTurn::name_held_process(NamedKind kind, pid_t pid, const std::string& text, std::string* problem) {
  if (!held()) {
    *problem = "the turn on the live store is not held";
    return false;
  }
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, pid);
  if (!stat) {
    *problem = fmt::format("the process {} could not be read", pid);
    return false;
  }
  const std::string name = record_name(kind, pid, stat->start_time);
  if (!write_record(directory_.get(), name, text, problem)) return false;
  named_.push_back(name);
  return true;
}

bool StoreTurn::name_waiting(const std::vector<DirectoryIdentity>& accounts, std::string* problem) {
  if (!waiting_directory_.is_open()) {
    waiting_directory_ = open_run_directory(place_, true, problem);
    if (!waiting_directory_.is_open()) return false;
  }
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, ::getpid());
  if (!stat) {
    *problem = "this process could not be read";
    return false;
  }
  const std::string name = record_name(NamedKind::kWaiter, ::getpid(), stat->start_time);
  if (!write_record(waiting_directory_.get(), name, archiver_accounts_text(accounts), problem)) return false;
  waiting_name_ = name;
  return true;
}

std::vector<pid_t> StoreTurn::waiting_restores() {
  std::vector<pid_t> waiting;
  if (!this->held()) return waiting;
  for (const std::string& name : ks::directory_names(directory_.get())) {
    NamedKind kind = NamedKind::kArchiver;
    pid_t pid = 0;
    unsigned long long start_time = 0;
    if (!parse_record_name(name, &kind, &pid, &start_time) || kind != NamedKind::kWaiter || pid == ::getpid()) {
      continue;
    }
    if (!still_runs(pid, start_time)) {
      (void)::unlinkat(directory_.get(), name.c_str(), 0);
      continue;
    }
    waiting.push_back(pid);
  }
  std::sort(waiting.begin(), waiting.end());
  return waiting;
}

void StoreTurn::forget_waiting() {
  if (!waiting_name_.empty()) (void)::unlinkat(waiting_directory_.get(), waiting_name_.c_str(), 0);
  waiting_name_.clear();
  waiting_directory_.reset();
}

void StoreTurn::leave() {
  forget_waiting();
  if (!held()) return;
  for (const std::string& name : named_) {
    NamedKind kind = NamedKind::kArchiver;
    pid_t pid = 0;
    unsigned long long start_time = 0;
    if (!parse_record_name(name, &kind, &pid, &start_time) || still_runs(pid, start_time)) continue;
    if (kind == NamedKind::kStart && keep_start_named_) continue;
    (void)::unlinkat(directory_.get(), name.c_str(), 0);
  }
  named_.clear();
  directory_.reset();
}

}  // namespace cgmail
