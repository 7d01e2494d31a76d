// A program's run directory: a directory below the installation root where the program's runs
// meet (locks that die with their process, the names of processes a later run must wait for).
// Only the program's user may make anything in it, so that no other user can hold, refuse or
// mislead a run through what it finds there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

// Where a run directory lies: `below` (relative, "/"-separated) inside the directory `root`,
// which the operator owns.
struct RunDirectoryPlace {
  std::string root;
  std::string below;
  std::string path() const;
};

// The run directory of the program `program` in the installation: <root>/var/run/<program>.
RunDirectoryPlace program_run_directory(std::string_view program);

// Opens the run directory of `place`, each of its components below the root opened without
// following a link, and trusted only when it belongs to this process's user or to root
// and no one else may write in it. With `make`, missing components are made (the last with
// mode 0700). An empty descriptor, with `problem` set, when it is missing (problem then
// empty without `make`), cannot be made or opened, or is not to be trusted.
UniqueFd open_run_directory(const RunDirectoryPlace& place, bool make, std::string* problem);

// The names in the open directory `directory` (a run directory), "." and ".." among them;
// listed from its start whatever an earlier listing of the same descriptor left. Empty when
// it can't be listed.
std::vector<std::string> directory_names(int directory);

}  // namespace ks
