// One task per resource across processes: a run holds the lock of a resource by holding
// an advisory lock (flock) on a named POSIX shared-memory object whose name derives from
// the module and the resource, for as long as the run lives; a run that finds the object
// held is refused, and an object that nobody holds (left by a run that was killed) is
// taken over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

class ResourceLocker {
 public:
  static constexpr std::string_view KS_MUTEX_NAME = "Kestrune_MOD_mutex";

  // Keeps the run's resource name and process id; holds nothing yet.
  ResourceLocker(std::string resource, int module_pid);
  // Releases a lock still held, like unlock_resource_handling.
  ~ResourceLocker();
  ResourceLocker(const ResourceLocker&) = delete;
  ResourceLocker& operator=(const ResourceLocker&) = delete;

  // "sem." + KS_MUTEX_NAME + "_" + module name + "_" + the first 16 lowercase hexadecimal
  // digits of the SHA-256 digest of the resource's bytes; the object is "/" + this name
  // (the file /dev/shm/<name> on Linux).
  static std::string lock_name(std::string_view module_name, std::string_view resource);

  // Creates the object (one byte, mode 0600), or opens one that is already there, and
  // takes the advisory lock on it without waiting. Returns KS_MODULE_NO_ERROR when this
  // run now holds the lock (after a WARNING when it took over an object nobody held),
  // KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE (logged at ERROR) when another run holds it.
  // Throws std::system_error on any other failure.
  [[nodiscard]] int lock_resource_handling();

  // Removes the object and lets go of the lock when this run holds it; otherwise (never locked, refused, already
  // released) does nothing. Safe to call any number of times.
  void unlock_resource_handling();

  // Whether this run holds the lock now.
  bool holds_lock() const { return _shm.has_value(); }

 private:
  std::string _resource;
  int _module_pid;
  std::optional<std::string> _shm;  // system name of the object this run holds
  UniqueFd _lock_fd;                // the open object carrying the advisory lock
};

}  // namespace ks
