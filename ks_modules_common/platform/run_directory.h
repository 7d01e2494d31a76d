// A program's run directory: a directory below the installation root where the program's runs
// meet (locks that die with their process, the names of processes a later run must wait for).
// Only the program's accounts may make anything in it, so that no other account can hold,
// refuse or mislead a run through what it finds there. The program's accounts are root, the
// account the run runs as, and the owner of the program's configuration file: the account the
// backup agent runs the program as, trusted with the server's administrator password already.
// Runs of root and of that account share the directory, so every file a run makes there
// belongs to the directory's owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

// Where a run directory lies: `below` (relative, "/"-separated) inside the directory `root`,
// which the operator owns. `configuration` is the program's configuration file, whose owner
// is one of the program's accounts (none when empty or missing).
struct RunDirectoryPlace {
  std::string root;
  std::string below;
  std::string configuration = {};
  std::string path() const;
};

// The run directory of the program `program` in the installation: <root>/var/run/<program>,
// with the configuration <root>/etc/<program>.conf.
RunDirectoryPlace program_run_directory(std::string_view program);

// The accounts whose directories a run relies on: root, this process's effective user, and
// the owner of the configuration file when it has one.
struct TrustedAccounts {
  uid_t effective = 0;
  std::optional<uid_t> configuration_owner;
  bool has(uid_t uid) const { return uid == 0 || uid == effective || uid == configuration_owner; }
  // The account the run directory must belong to: the configuration's owner, else this
  // process's user.
  uid_t run_directory_owner() const { return configuration_owner.value_or(effective); }
};
TrustedAccounts trusted_accounts(const RunDirectoryPlace& place);

// What keeps a directory on the way to a run directory from being relied on: why (empty when
// nothing does), and the component that must change for it to be (a directory or a link).
struct Distrust {
  std::string why;
  std::string at;
  bool empty() const { return why.empty(); }
};

// Why the directory `directory` (shown as `shown`) on the way to a run directory cannot be
// relied on to keep its entry `entry` (as lstat shows it: a directory or a link, shown as
// `entry_shown`) in place. It can when it belongs to one of the `trusted` accounts and no other
// account may write in it, or, when others may, it is sticky (as /tmp is) and the entry belongs
// to one of those accounts: then no other account can remove or rename it. An entry of another
// account in such a sticky directory is that entry's fault, not the directory's.
Distrust distrust_holder(const struct stat& directory, const struct stat& entry, const TrustedAccounts& trusted,
                         std::string_view shown, std::string_view entry_shown);
// Why the directory `directory` cannot be a run directory; empty when it can: it belongs to
// one of the `trusted` accounts and no other account may write in it.
std::string distrust_run_directory(const struct stat& directory, const TrustedAccounts& trusted,
                                   std::string_view shown);

// `word` as one word of a POSIX shell line: as it is when it holds nothing but letters,
// digits and "_./-" (and is not empty), else in single quotes, each ' written '\''.
std::string shell_word(std::string_view word);

// Opens the run directory of `place`, each of its components below the root opened without
// following a link and judged before the next is made or opened in it (see distrust_holder;
// the run directory itself by distrust_run_directory). A component before the last that is a
// link is followed one link at a time (at most 40, relative or absolute targets), each link
// judged with the directory that holds it and each directory on the way with the one it is
// found in. With `make`, missing components are made (mode 0755; the last 0700, given by root
// to the configuration's owner) and the run directory must be one this process can write in.
// A run directory that other accounts may open is closed (0700) when this process owns it or
// is root's, and refused otherwise: whoever opens it can hold its lock. An empty descriptor,
// with `problem` set, when it is missing (problem then empty without `make`), cannot be made
// or opened, or is not to be trusted; the problem then names the run directory, the account
// it must belong to and what must change: the command that makes it only where running it at
// once can give that account nothing another account chose (nothing at its place, or a
// directory of one of the trusted accounts, and every directory above it closed), else the
// component at fault.
UniqueFd open_run_directory(const RunDirectoryPlace& place, bool make, std::string* problem);

// Opens the file `name` in the open run directory `directory` with `flags` (O_NOFOLLOW and
// O_CLOEXEC added; one made has mode 0600). A file that root opens there and that belongs to
// another account than the directory's owner is given to that owner, so that the runs of the
// directory's owner can open, lock and remove whatever runs of root made there; one made gets
// mode 0600 whatever the umask, so the runs of that owner can open it. An empty
// descriptor, with errno set, when it cannot be opened or given.
UniqueFd open_run_file(int directory, const std::string& name, int flags);

// The names in the open directory `directory` (a run directory), "." and ".." among them;
// listed from its start whatever an earlier listing of the same descriptor left. Empty when
// it can't be listed.
std::vector<std::string> directory_names(int directory);

}  // namespace ks
