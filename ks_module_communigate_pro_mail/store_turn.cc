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

namespace cgmail {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 100ms;
constexpr std::string_view kArchiverPrefix = "archiver.";
constexpr std::string_view kStartPrefix = "start.";
constexpr std::string_view kWaiterPrefix = "waiter.";
// No record of ours comes near this size.
constexpr std::size_t kMaxRecordSize = 1 << 20;
// A record is written under its name with this prefix, then renamed: a reader never sees
// half of one.
constexpr std::string_view kUnfinishedPrefix = ".";

// Whether the process `pid` that started at `start_time` still runs (a process that has
// ended but waits to be reaped runs no more).
bool still_runs(pid_t pid, unsigned long long start_time) {
  const std::optional<ks::ProcStat> stat = ks::read_proc_stat(ks::kProcRoot, pid);
  return stat && stat->start_time == start_time && stat->state != 'Z' && stat->state != 'X';
}

// The account directories of the record `name` in the run directory at `path`; nothing when
// it can't be read, which counts as naming every account.
std::optional<std::vector<DirectoryIdentity>> record_accounts(const std::string& path, const std::string& name) {
  const ks::BoundedRead record = ks::read_bounded_file(ks::join_path(path, name), kMaxRecordSize);
  std::vector<DirectoryIdentity> accounts;
  if (record.status != ks::BoundedReadStatus::kRead || !parse_archiver_accounts(record.bytes, &accounts)) {
    return std::nullopt;
  }
  return accounts;
}

// How long the process that started `start_time` clock ticks after boot has run.
std::chrono::milliseconds running_for(unsigned long long start_time) {
  timespec now {};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::chrono::milliseconds(0);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::chrono::milliseconds(0);
  const auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  const auto started = std::chrono::milliseconds(start_time * 1000 / static_cast<unsigned long long>(ticks));
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_boot) - started;
}

// Waits for the named start `pid` of a run that has ended: at most until the start command's
// limit has passed since it started (the limit its own run would have kept), then ends its
// process group (the start's shell leads one) and says so, naming the command that the
// record `name` in the run directory at `path` holds.
void wait_for_start(pid_t pid, unsigned long long start_time, const std::string& path, const std::string& name) {
  const std::chrono::milliseconds limit = start_command_limit();
  while (still_runs(pid, start_time)) {
    if (running_for(start_time) < limit) {
      ks::sleep_for(kPollStep);
      continue;
    }
    // Still the named process (checked just above): the start's shell leads its own group,
    // with whatever the script started in it.
    (void)::kill(::getpgid(pid) == pid ? -pid : pid, SIGKILL);
    const ks::BoundedRead record = ks::read_bounded_file(ks::join_path(path, name), kMaxRecordSize);
    const std::string command = record.status == ks::BoundedReadStatus::kRead && !record.bytes.empty()
                                    ? fmt::format(", '{}'", ks::escape_for_log(record.bytes))
                                    : std::string();
    KS_LOG_WARNING("The start of CommuniGate server by an earlier restore (process {}{}) did not end within {:g} "
                   "seconds of its start: it was ended with its process group",
                   pid, command, std::chrono::duration<double>(limit).count());
    while (still_runs(pid, start_time)) ks::sleep_for(kPollStep);
    return;
  }
}

// Waits for every process named in the open run directory `directory` (at `path`) that still
// runs and may write `account` (every one when `account` is empty; a start only then, and
// only within its limit); removes the names of those that ended. Waiting restores are
// nothing to wait for. True when `account` is empty and a start was named: its run ended
// before it, and the server that start launched may still be on its way up.
bool wait_for_named(int directory, const std::string& path, const std::optional<DirectoryIdentity>& account) {
  bool start_named = false;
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
    if (account && kind == NamedKind::kStart) continue;
    if (kind == NamedKind::kStart) start_named = true;
    if (account && bare.size() == name.size()) {
      const std::optional<std::vector<DirectoryIdentity>> accounts = record_accounts(path, name);
      // A record that can't be read names every account: waiting is the safe side.
      if (accounts && std::find(accounts->begin(), accounts->end(), *account) == accounts->end()) continue;
    }
    if (still_runs(pid, start_time)) {
      if (kind == NamedKind::kStart) {
        KS_LOG_INFO("The start of CommuniGate server by an earlier restore (process {}) still runs: waiting for it "
                    "to end",
                    pid);
        wait_for_start(pid, start_time, path, name);
      } else {
        KS_LOG_INFO("The archiver of an earlier restore into the live CommuniGate store (process {}) still runs: "
                    "waiting for it to end",
                    pid);
        while (still_runs(pid, start_time)) ks::sleep_for(kPollStep);
      }
    }
    (void)::unlinkat(directory, name.c_str(), 0);
  }
  return start_named;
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

void wait_for_archivers_of(const DirectoryIdentity& account, const RunDirectoryPlace& place) {
  std::string problem;
  const ks::UniqueFd directory = open_run_directory(place, false, &problem);
  if (!directory.is_open()) {
    if (!problem.empty()) {
      KS_LOG_WARNING("Not looking for archivers of earlier restores that may still run: the run directory {}",
                     problem);
    }
    return;
  }
  (void)wait_for_named(directory.get(), place.path(), account);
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
  earlier_start_ = wait_for_named(directory.get(), place_.path(), std::nullopt);
  directory_ = std::move(directory);
  return true;
}

bool StoreTurn::write_record(int directory, const std::string& name, const std::string& text,
                             std::string* problem) {
  const std::string unfinished = std::string(kUnfinishedPrefix) + name;
  const ks::UniqueFd file = ks::open_run_file(directory, unfinished, O_WRONLY | O_CREAT | O_TRUNC);
  const bool written = file.is_open() && ks::write_all(file.get(), text) == 0;
  if (!written || ::renameat(directory, unfinished.c_str(), directory, name.c_str()) != 0) {
    *problem = fmt::format("its name '{}' could not be written: {}", ks::join_path(place_.path(), name),
                           std::strerror(errno));
    (void)::unlinkat(directory, unfinished.c_str(), 0);
    return false;
  }
  return true;
}

bool StoreTurn::name_process(NamedKind kind, pid_t pid, const std::vector<DirectoryIdentity>& accounts,
                             std::string* problem) {
  return name_held_process(kind, pid, archiver_accounts_text(accounts), problem);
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
    if (parse_record_name(name, &kind, &pid, &start_time) && !still_runs(pid, start_time)) {
      (void)::unlinkat(directory_.get(), name.c_str(), 0);
    }
  }
  named_.clear();
  directory_.reset();
}

}  // namespace cgmail
