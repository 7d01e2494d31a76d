// One run per snapshot directory. A backup makes its snapshot directory and a restore unpacks
// its snapshot tar into one, and each removes it at its end: two runs that share one (the same
// archive name in the same work directory) would remove, rewrite or unpack it under each other.
// A run holds the snapshot directories it needs from before it removes, makes or unpacks them
// until it has removed them; a second run that needs one is refused at once, as the one-task
// lock refuses a second task on a resource.
//
// A hold is an advisory lock (flock) on a file in the program's run directory, named from the
// identity on disk of the directory that holds the snapshot directory and the snapshot
// directory's name, so a work directory reached through a link or a second mount is the same.
// The lock dies with its process, so a snapshot directory left by a run that was killed blocks
// nothing, and the next run that takes a hold removes the file that run left; the holder writes
// its process id into the file for the run it refuses.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/run_directory.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

class SnapshotHold {
 public:
  // Holds nothing yet; the holds of this run are made in the run directory of `place`.
  SnapshotHold(RunDirectoryPlace place, int module_pid);
  // Lets go of every hold still held, like release_all.
  ~SnapshotHold();
  SnapshotHold(const SnapshotHold&) = delete;
  SnapshotHold& operator=(const SnapshotHold&) = delete;

  // The file name of the hold of the entry `name` of the directory (dev, ino):
  // "snapshot.<dev>.<ino>.<name>", bytes of the name other than letters, digits, ".", "_" and
  // "-" written as "%" and two hexadecimal digits; a name too long for that is written as "~"
  // and a digest of its bytes.
  static std::string hold_name(dev_t dev, ino_t ino, std::string_view name);
  // The hold name of the snapshot directory `directory` (a path whose last component is its
  // name); nothing when the directory that would hold it is none.
  static std::optional<std::string> hold_name_of(const std::string& directory);

  // Holds the snapshot directory `directory` (a path whose last component is its name) for this
  // run, making the run directory when it is missing. KS_MODULE_NO_ERROR when held, or when the
  // directory that would hold it does not exist (nothing can be made there);
  // KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE after an ERROR naming the directory and the process
  // id of the run that holds it; KS_MODULE_ERROR_WRONG_OPERATION after an ERROR when the run
  // directory cannot be made, opened, trusted or written in. Holding one twice is one hold.
  [[nodiscard]] int hold(const std::string& directory);

  // Lets go of the hold of `directory` (its file removed first); nothing when not held.
  void release(const std::string& directory);
  // Lets go of every hold. Safe to call any number of times.
  void release_all();

  bool holds(const std::string& directory) const;

 private:
  struct Held {
    std::string directory;
    std::string name;
    UniqueFd fd;
  };

  RunDirectoryPlace place_;
  int module_pid_;
  UniqueFd run_directory_;
  std::vector<Held> held_;
};

}  // namespace ks
