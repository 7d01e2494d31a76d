// The turn that restores into the live mail store take one at a time, and the names of the
// archivers they start, so that an archiver left running by a restore that was killed is
// waited for by every later run that writes the store or its account. Both live in the
// program's run directory below the installation root, where only the program's user can
// make anything; nothing in it outlives the runs but the name of an archiver still running.
#pragma once

#include <sys/types.h>

#include <compare>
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

// What a record names: an archiver, or the management script's start of the server.
enum class NamedKind { kArchiver, kStart };

// The record's file name in the run directory, "archiver.<pid>.<start time in clock ticks
// after boot>" (or "start." and the same); and back. parse_record_name gives false for any
// other text.
std::string record_name(NamedKind kind, pid_t pid, unsigned long long start_time);
bool parse_record_name(std::string_view name, NamedKind* kind, pid_t* pid, unsigned long long* start_time);

// The account directories of a record's text (one "<device> <inode>" line each, in
// decimal); false when the text is not such a list.
bool parse_archiver_accounts(std::string_view text, std::vector<DirectoryIdentity>* accounts);
std::string archiver_accounts_text(const std::vector<DirectoryIdentity>& accounts);

// See ks::open_run_directory.
using ks::open_run_directory;

// Waits while an archiver named in the run directory of `place` that still runs may write
// the account directory `account` (a name whose record cannot be read counts as writing
// every account): announced once at INFO per archiver, polled through the signal-aware
// sleep, so a termination is served meanwhile. The names of archivers that have ended are
// removed. Nothing when the run directory is missing; a run directory that is not to be
// trusted is passed over after a WARNING.
void wait_for_archivers_of(const DirectoryIdentity& account, const RunDirectoryPlace& place);

// One run's turn on the live store.
class StoreTurn {
 public:
  explicit StoreTurn(RunDirectoryPlace place = installation_run_directory()) : place_(std::move(place)) {}
  StoreTurn(const StoreTurn&) = delete;
  StoreTurn& operator=(const StoreTurn&) = delete;
  ~StoreTurn() { leave(); }

  // Takes the turn: makes or opens the run directory, holds it exclusively (flock on its
  // descriptor, close-on-exec, so nothing this run starts carries it), waiting while another
  // run holds it (announced once at INFO, signals served), then waits for every archiver
  // named there that still runs (see wait_for_archivers_of). True when held (at once when it
  // was); false, with `problem` saying why, when the directory can't be made, opened,
  // trusted or locked.
  [[nodiscard]] bool take(std::string* problem);
  bool held() const { return directory_.is_open(); }

  // Names the process `pid`, held at its gate before it runs, as `kind`: an archiver that may
  // write the account directories `accounts` (and the store), or the start of the server
  // (`accounts` empty), which a later run must let end before it looks at the server. The
  // record is written under a temporary name and renamed into place. False, with `problem`,
  // when the turn is not held, the process can't be read, or the record can't be written.
  [[nodiscard]] bool name_process(NamedKind kind, pid_t pid, const std::vector<DirectoryIdentity>& accounts,
                                  std::string* problem);

  // Removes the names of this run's archivers that have ended (one that still runs stays
  // named, for the next run to wait for) and lets go of the turn. Nothing when not held.
  void leave();

 private:
  RunDirectoryPlace place_;
  ks::UniqueFd directory_;
  std::vector<std::string> named_;  // the record names this run wrote
};

}  // namespace cgmail
