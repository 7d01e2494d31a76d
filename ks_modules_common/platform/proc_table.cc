// /proc reading and pidfd-based signalling; see proc_table.h.
#include "ks_modules_common/platform/proc_table.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "ks_modules_common/platform/pidfd.h"
#include "ks_modules_common/platform/text_rules.h"

namespace ks {
namespace {

// Splits at runs of blanks.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string stat_path(std::string_view proc_root, pid_t pid) {
  std::string path(proc_root);
  path += '/';
  path += std::to_string(pid);
  path += "/stat";
  return path;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // Pattern: <pid> " (" <name, any bytes> ") " <state> " " <ppid> ... field 22 = start time.
  size_t open = text.find(" (");
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return std::nullopt;
  }
  ProcStat stat;
  if (!parse_whole_number(text.substr(0, open), stat.pid)) return std::nullopt;
  stat.name = std::string(text.substr(open + 2, close - open - 2));
  // After the name: field 3 (state) is index 0, field 4 (ppid) index 1, field 5 (pgrp) index 2,
  // field 22 index 19.
  std::vector<std::string_view> fields = split_fields(text.substr(close + 1));
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  if (!parse_whole_number(fields[1], stat.ppid)) return std::nullopt;
  if (!parse_whole_number(fields[2], stat.pgrp)) return std::nullopt;
  if (!parse_whole_number(fields[19], stat.start_time)) return std::nullopt;
  return stat;
}

namespace {

// A hexadecimal number of at least one digit, all of `text`.
bool parse_hex(std::string_view text, unsigned long long& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned long long>(digit);
  }
  return true;
}

// Whether the /proc/locks field `field` ("<major hex>:<minor hex>:<inode decimal>") names the
// inode `ino` of the device `dev`.
bool names_file(std::string_view field, dev_t dev, ino_t ino) {
  const std::size_t first = field.find(':');
  const std::size_t second = first == std::string_view::npos ? first : field.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  unsigned long long major_number = 0, minor_number = 0, inode = 0;
  return parse_hex(field.substr(0, first), major_number) &&
         parse_hex(field.substr(first + 1, second - first - 1), minor_number) &&
         parse_whole_number(field.substr(second + 1), inode) && major_number == major(dev) &&
         minor_number == minor(dev) && inode == ino;
}

}  // namespace

std::optional<pid_t> lock_holder_in(std::string_view locks, dev_t dev, ino_t ino) {
  while (!locks.empty()) {
    const std::size_t end = locks.find('\n');
    const std::string_view line = locks.substr(0, end);
    locks.remove_prefix(end == std::string_view::npos ? locks.size() : end + 1);
    // <number>: [->] <kind> <mode> <access> <pid> <device:inode> <start> <end>
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 6 || fields[1] == "->") continue;
    if (!names_file(fields[5], dev, ino)) continue;
    pid_t pid = 0;
    if (!parse_whole_number(fields[4], pid)) pid = 0;
    return pid;
  }
  return std::nullopt;
}

std::optional<pid_t> read_lock_holder(std::string_view proc_root, dev_t dev, ino_t ino) {
  std::ifstream in(std::string(proc_root) + "/locks", std::ios::binary);
  if (!in) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return 0;
  return lock_holder_in(text.str(), dev, ino);
}

std::optional<ProcStat> read_proc_stat(std::string_view proc_root, pid_t pid) {
  std::ifstream in(stat_path(proc_root, pid), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_proc_stat(text.str());
}

std::vector<ProcStat> read_process_table(std::string_view proc_root) {
  std::vector<ProcStat> table;
  const std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(std::string(proc_root).c_str()));
  if (dir == nullptr) return table;
  while (dirent* entry = ::readdir(dir.get())) {
    pid_t pid = 0;
    if (!parse_whole_number(std::string_view(entry->d_name), pid)) continue;
    if (auto stat = read_proc_stat(proc_root, pid)) table.push_back(std::move(*stat));
  }
  return table;
}

std::vector<ProcStat> descendants_of(const std::vector<ProcStat>& table, pid_t root) {
  std::vector<ProcStat> found;
  std::vector<pid_t> parents{root};
  // Breadth first: a process is added only when its parent has been, so order holds; a
  // pid seen twice (a corrupt fixture with a cycle) is not followed again.
  for (size_t next = 0; next < parents.size(); ++next) {
    for (const ProcStat& stat : table) {
      if (stat.ppid != parents[next] || stat.pid == root) continue;
      bool seen = false;
      for (pid_t known : parents) seen = seen || known == stat.pid;
      if (seen) continue;
      found.push_back(stat);
      parents.push_back(stat.pid);
    }
  }
  return found;
}

std::string_view state_word(char letter) {
  switch (letter) {
    case 'R': return "running";
    case 'S': return "sleeping";
    case 'D': return "disk-sleep";
    case 'T': return "stopped";
    case 't': return "tracing-stop";
    case 'Z': return "zombie";
    case 'X': case 'x': return "dead";
    case 'K': return "wake-kill";
    case 'W': return "waking";
    case 'I': return "idle";
    case 'P': return "parked";
    default: return "?";
  }
}

std::optional<ProcessHandle> ProcessHandle::open(std::string_view proc_root,
                                                 const ProcStat& listed) {
  // A fixture table names no real processes: its ids must never be signalled.
  if (proc_root != kProcRoot) return std::nullopt;
  int pidfd = open_pidfd(listed.pid);
  // Any other refusal leaves a process that may be running: it is held by its id.
  if (pidfd < 0 && errno == ESRCH) return std::nullopt;
  ProcessHandle handle(std::string(proc_root), listed, pidfd);
  // The pidfd pins whatever process has this id now; it is ours only when the start time
  // still matches the one listed.
  std::optional<ProcStat> now = handle.current();
  if (!now) return std::nullopt;
  return handle;
}

bool ProcessHandle::send_signal(int signum) const {
  if (pidfd_.is_open()) return send_pidfd_signal(pidfd_.get(), signum) == 0;
  // Without a pidfd the id may have passed to a new process since the listing: the start
  // time is checked right before the signal, which leaves the narrowest window there is.
  if (!current()) {
    errno = ESRCH;
    return false;
  }
  return ::kill(listed_.pid, signum) == 0;
}

bool ProcessHandle::wait_end(std::chrono::milliseconds limit) const {
  if (pidfd_.is_open()) {
    pollfd ready{pidfd_.get(), POLLIN, 0};
    int count = ::poll(&ready, 1, static_cast<int>(limit.count()));
    return count > 0;
  }
  constexpr std::chrono::milliseconds kStep{10};
  for (auto waited = std::chrono::milliseconds(0);; waited += kStep) {
    std::optional<ProcStat> now = current();
    if (!now || now->state == 'Z' || now->state == 'X') return true;
    if (waited >= limit) return false;
    const timespec step{0, static_cast<long>(std::chrono::nanoseconds(kStep).count())};
    ::nanosleep(&step, nullptr);
  }
}

std::optional<ProcStat> ProcessHandle::current() const {
  std::optional<ProcStat> now = read_proc_stat(proc_root_, listed_.pid);
  if (!now || now->start_time != listed_.start_time) return std::nullopt;
  return now;
}

std::optional<NamedProcess> find_process_named(std::string_view proc_root, pid_t pid,
                                               std::string_view name) {
  // Zero or a negative id would make the probe below ask about a process group.
  if (pid <= 0) return std::nullopt;
  std::optional<ProcStat> listed = read_proc_stat(proc_root, pid);
  if (!listed) {
    // No stat to identify it by: only a process that is truly gone is passed over; any
    // other one counts as running, held by nothing.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
    return NamedProcess{pid, std::nullopt};
  }
  if (listed->name != name || listed->state == 'Z' || listed->state == 'X') return std::nullopt;
  // The handle holds exactly the process whose start time was just read: nothing when it
  // has ended or its id has been reused meanwhile.
  std::optional<ProcessHandle> handle = ProcessHandle::open(proc_root, *listed);
  if (!handle) return std::nullopt;
  return NamedProcess{pid, std::move(handle)};
}

}  // namespace ks
