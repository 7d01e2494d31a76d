// The run's archive operations as command lines of the product's archiver `ksfd`: make,
// update, unpack, granular restore and list. Every variable word is quoted for the shell;
// the word lists are built by pure functions and run through the process runner.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ks_modules_common/platform/shell_words.h"

namespace ks {

class KSModuleArguments;
class KSModuleOptions;
class OptionValue;
struct KSModuleFilePaths;

// Whether a line of the archiver's listing would read as a directive to the client agent:
// it, or a piece of it after a CR, begins with one of the directive texts or with the
// process-id directive "MODULE PID:", or equals the end marker of the listing. Such a line
// can only be a piece of a name that holds a line break.
[[nodiscard]] bool reads_as_directive(std::string_view line);

// What make_archive leaves out: nothing, a list of paths, or the path of a file that
// lists them.
using KsfdExclusion = std::variant<std::monostate, std::vector<std::string>, std::string>;

class KSFDWrapper {
 public:
  // The four records are the driver's own objects and must outlive the wrapper; it only
  // reads them. The mode is "local" for an autonomous run, "remote" otherwise.
  KSFDWrapper(const KSModuleArguments& arguments, const KSModuleOptions& options,
              const KSModuleFilePaths& module_paths, const OptionValue& extra_options);

  // Media server, task and secret-file words for `operation`; ends the process with
  // KS_MODULE_ERROR_WRONG_OPERATION after an ERROR line when -m or -T is missing.
  ShellLine _remote_args_prepare(std::string_view operation) const;
  // Whether the archiver can be given its media server and task for `operation`:
  // KS_MODULE_NO_ERROR for an autonomous run or when -m and -T are given, else
  // KS_MODULE_ERROR_WRONG_OPERATION after the ERROR line _remote_args_prepare would log.
  [[nodiscard]] int check_remote_values(std::string_view operation) const;
  // The trailing words of make, update, unpack and granular restore.
  ShellLine _args_prepare() const;

  // Word lists, without running anything (tests compare them with the tables).
  ShellLine make_command(const std::vector<std::string>& resource, const std::string& relative_path,
                         const KsfdExclusion& exclude) const;
  ShellLine update_command(const std::vector<std::string>& resource) const;
  ShellLine unpack_command() const;
  ShellLine granular_restore_command() const;
  ShellLine list_command(const std::string& target, bool less) const;

  // Names every archiver command run from now on before it starts: `namer` is called with
  // the process id that runs the command, held at its gate (see ks::run_shell_gated; the
  // restore's commands are simple commands, as that needs), and the command runs only when
  // it returns true. A namer that
  // returns false has logged why; the command then fails as one that ended with status 125,
  // the archiver never having run. An empty namer names nothing (the default).
  void name_archiver_with(std::function<bool(pid_t)> namer) { namer_ = std::move(namer); }

  // Runs `command` through /bin/sh and waits. Exit status 0: cleans up when `clean_up`
  // and returns KS_MODULE_NO_ERROR. Otherwise logs the failure at ERROR, cleans up and
  // returns KS_MODULE_INTERNAL_ERROR. Throws std::system_error when the shell cannot start.
  [[nodiscard]] int _run_command(const ShellLine& command, std::string_view operation, bool clean_up,
                                 bool without_check = false);

  // Makes the archive of `resource` (paths relative to `relative_path`, which the shell
  // enters first unless it is empty). Returns KS_MODULE_NO_ERROR, or
  // KS_MODULE_INTERNAL_ERROR after an ERROR line when a path holds "," (the archiver's
  // lists cannot carry it), the archiver fails, or it wrote no meta file.
  [[nodiscard]] int make_archive(const std::vector<std::string>& resource, const std::string& relative_path = "/",
                                 const KsfdExclusion& exclude = {});
  // Unpacks the whole archive; cleans up after success too.
  [[nodiscard]] int unpack_archive();
  // Adds `resource` to the archive.
  [[nodiscard]] int update_archive(const std::vector<std::string>& resource);
  // Restores the entries that the -f list names; cleans up after success too.
  [[nodiscard]] int granular_restore();
  // Lists `target` (a meta file) or the record. Returns the code and the output split at
  // every line feed, as bytes, less the lines that read as directives (each dropped with a
  // WARNING that shows it); an empty list after a failure (logged at ERROR).
  [[nodiscard]] std::pair<int, std::vector<std::string>> list_archive(const std::string& target = "",
                                                                      bool less = false);
  // Deletes the meta file (logged) and the snapshot directory when it is empty; a
  // directory that no longer exists is nothing to clean.
  void clean_up();

  const KSModuleArguments& arguments;
  const KSModuleOptions& options;
  const KSModuleFilePaths& module_paths;
  const OptionValue& extra_options;
  const std::string ksfd_mode;

 private:
  bool local() const { return ksfd_mode == "local"; }
  // "Local" or "Remote".
  std::string mode_title() const;
  ShellLine signature_words() const;
  std::string extra_text(std::string_view key) const;

  std::function<bool(pid_t)> namer_;  // see name_archiver_with
};

// The failure text for a command that ended with `wait_status`: its exit status, or the
// signal that ended it, by name and number.
std::string command_failure_text(const std::string& line, int wait_status);

}  // namespace ks
