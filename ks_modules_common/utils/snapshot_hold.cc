// One run per snapshot directory; see snapshot_hold.h.
#include "ks_modules_common/utils/snapshot_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/proc_table.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"

namespace ks {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHoldPrefix = "snapshot.";
// The longest file name the file systems take.
constexpr std::size_t kMaxFileName = 255;
// How long a refused run looks for the process id of the run that holds the directory: the
// holder writes it right after it has taken the lock.
constexpr auto kHolderLookup = 2s;
constexpr auto kHolderPoll = 5ms;
// Rounds of make, open and lock before a run that keeps losing the race to runs that take and
// let go of the same hold gives up.
constexpr int kMaxRounds = 1000;

bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The FNV-1a digest of `bytes`: a name too long to be written out stands for itself by it.
std::uint64_t digest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The directory that holds the entry `path`, and the entry's name.
std::pair<std::string, std::string> split_entry(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// Whether the open file `fd` is the one that `name` names in the directory `directory` now.
bool carries_name(int directory, int fd, const std::string& name) {
  struct stat held {}, current {};
  return ::fstat(fd, &held) == 0 && ::fstatat(directory, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

// The process id that the holder of the open hold `fd` wrote there, when the hold still carries
// its name and that process runs; empty otherwise (not written yet, or left by a run that has
// ended while another takes its place).
std::string live_holder(int directory, int fd, const std::string& name) {
  char bytes[32];
  const ssize_t length = ::pread(fd, bytes, sizeof bytes, 0);
  if (length < 2 || bytes[length - 1] != '\n') return {};
  const std::string pid(bytes, static_cast<std::size_t>(length - 1));
  if (pid_t number = 0; !parse_whole_number(pid, number)) return {};
  struct stat process {};
  if (::stat(join_path(kProcRoot, pid).c_str(), &process) != 0) return {};
  return carries_name(directory, fd, name) ? pid : std::string();
}

// Whether the file `name` in the directory `directory`, which this run cannot open, is locked
// by a live run (an older build's run of root may hold a file only root can open); the
// holder's process id then, 0 when it can't be named.
std::optional<pid_t> unopenable_holder(int directory, const std::string& name) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return read_lock_holder(kProcRoot, st.st_dev, st.st_ino);
}

// Removes from the run directory `directory` the holds that runs which ended without letting
// go (killed) left behind: files whose lock nobody holds, and files this run cannot open that
// nobody locks (made by a run of root that was killed before it gave the file to the
// directory's owner: a holder locks its file only once it is given). A run that has just made
// its file and not yet locked it finds it gone and makes it again.
void remove_left_holds(int directory) {
  for (const std::string& name : directory_names(directory)) {
    if (!std::string_view(name).starts_with(kHoldPrefix)) continue;
    const UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if ((!fd.is_open() && errno == EACCES && !unopenable_holder(directory, name)) ||
        (fd.is_open() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && carries_name(directory, fd.get(), name))) {
      (void)::unlinkat(directory, name.c_str(), 0);
    }
  }
}

}  // namespace

SnapshotHold::SnapshotHold(RunDirectoryPlace place, int module_pid)
    : place_(std::move(place)), module_pid_(module_pid) {}

SnapshotHold::~SnapshotHold() { release_all(); }

std::string SnapshotHold::hold_name(dev_t dev, ino_t ino, std::string_view name) {
  std::string text = fmt::format("{}{}.{}.", kHoldPrefix, static_cast<unsigned long long>(dev),
                                 static_cast<unsigned long long>(ino));
  std::string written;
  for (unsigned char c : name) {
    if (kept_as_is(c)) {
      written += static_cast<char>(c);
    } else {
      written += fmt::format("%{:02X}", c);
    }
  }
  if (text.size() + written.size() > kMaxFileName) {
    return text + fmt::format("~{:016x}.{}", digest(name), name.size());
  }
  return text + written;
}

std::optional<std::string> SnapshotHold::hold_name_of(const std::string& directory) {
  const auto [parent, entry] = split_entry(directory);
  struct stat where {};
  if (::stat(parent.c_str(), &where) != 0 || !S_ISDIR(where.st_mode)) return std::nullopt;
  return hold_name(where.st_dev, where.st_ino, entry);
}

bool SnapshotHold::holds(const std::string& directory) const {
  return std::any_of(held_.begin(), held_.end(), [&](const Held& held) { return held.directory == directory; });
}

int SnapshotHold::hold(const std::string& directory) {
  if (holds(directory)) return KSCodes::KS_MODULE_NO_ERROR;
  const auto [parent, entry] = split_entry(directory);
  // Named by the directory on disk, not by its path: a link or a second mount is the same.
  struct stat where {};
  if (::stat(parent.c_str(), &where) != 0 || !S_ISDIR(where.st_mode)) {
    KS_LOG_DEBUG("No hold for the snapshot directory '{}': '{}' is no directory", directory, parent);
    return KSCodes::KS_MODULE_NO_ERROR;
  }
  const auto unusable = [&](const std::string& problem) {
    KS_LOG_ERROR("Unable to hold the snapshot directory '{}' for this run: {}; nothing was changed", directory,
                 problem);
    return KSCodes::KS_MODULE_ERROR_WRONG_OPERATION;
  };
  if (!run_directory_.is_open()) {
    std::string problem;
    run_directory_ = open_run_directory(place_, true, &problem);
    if (!run_directory_.is_open()) return unusable("the run directory " + problem);
    remove_left_holds(run_directory_.get());
  }
  const int run = run_directory_.get();
  const std::string name = hold_name(where.st_dev, where.st_ino, entry);
  const std::string shown = join_path(place_.path(), name);
  const auto refuse = [&](const std::string& holder) {
    KS_LOG_ERROR("Module PID {}: Can't run more than one task on the snapshot directory '{}' at the same time: {} "
                 "works with it; run this task again once that run has ended",
                 module_pid_, directory, holder.empty() ? std::string("another run") : "the run of process " + holder);
    return KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
  };
  const auto give_up_at = std::chrono::steady_clock::now() + kHolderLookup;
  for (int round = 0;; ++round) {
    if (round == kMaxRounds) return refuse({});
    bool created = true;
    // Made for the directory's owner, so that the runs of root and of the agent's account
    // lock, read and remove each other's.
    UniqueFd fd = open_run_file(run, name, O_RDWR | O_CREAT | O_EXCL);
    if (!fd.is_open() && errno == EEXIST) {
      created = false;
      // Only read and locked: a hold is written by the run that made it.
      fd = open_run_file(run, name, O_RDONLY);
      if (!fd.is_open() && errno == ENOENT) continue;  // let go of meanwhile: make it again
      if (!fd.is_open() && errno == EACCES) {
        // Not yet given, or never (see remove_left_holds), when nobody locks it; else the run
        // of an older build that kept it to itself holds it.
        if (const std::optional<pid_t> holder = unopenable_holder(run, name)) {
          return refuse(*holder > 0 ? std::to_string(*holder) : std::string());
        }
        (void)::unlinkat(run, name.c_str(), 0);
        continue;
      }
    }
    if (!fd.is_open()) return unusable(fmt::format("'{}' could not be made or opened: {}", shown, std::strerror(errno)));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // The holder removes the name before it lets go: a lock on a file that no longer carries
      // it binds nobody.
      if (!carries_name(run, fd.get(), name)) continue;
      if (!created) {
        // Left by a run that ended without letting go (killed): made afresh, so that a refused
        // run never reads that run's process id as the holder's.
        (void)::unlinkat(run, name.c_str(), 0);
        continue;
      }
      if (write_all(fd.get(), fmt::format("{}\n", module_pid_)) != 0) {
        const int error = errno;
        (void)::unlinkat(run, name.c_str(), 0);
        return unusable(fmt::format("'{}' could not be written: {}", shown, std::strerror(error)));
      }
      held_.push_back(Held{directory, name, std::move(fd)});
      return KSCodes::KS_MODULE_NO_ERROR;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return unusable(fmt::format("'{}' could not be locked: {}", shown, std::strerror(errno)));
    const std::string holder = live_holder(run, fd.get(), name);
    if (!holder.empty() || std::chrono::steady_clock::now() >= give_up_at) return refuse(holder);
    fd.reset();
    sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kHolderPoll));
  }
}

void SnapshotHold::release(const std::string& directory) {
  const auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.directory == directory; });
  if (held == held_.end()) return;
  // The name goes while the lock is still held; see hold.
  (void)::unlinkat(run_directory_.get(), held->name.c_str(), 0);
  held_.erase(held);
}

void SnapshotHold::release_all() {
  while (!held_.empty()) release(held_.back().directory);
}

}  // namespace ks
