// The driver of every backup module: turns the command line into the run's one operation,
// runs the backup and restore procedures around the concrete module's hooks, handles the
// control signals and ends the process with the framework's exit statuses.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/arg_parser.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/structs/option_value.h"
#include "ks_modules_common/structs/templates.h"

namespace ks {

// The largest granular list (-f) that a restore takes: one path a line, this holds over half
// a million paths of a hundred bytes. A module that reads the list itself keeps to this cap.
inline constexpr std::size_t kMaxGranularListSize = 64 * 1024 * 1024;

class KSFDWrapper;
class TarWrapper;
class SignalHandler;
class ResourceLocker;
class SnapshotHold;

class KSModule {
 public:
  // Operation names chosen by the command line, compared exactly.
  static constexpr std::string_view SHOW_RESTORE_VALUES = "SHOW_RESTORE_VALUES";
  static constexpr std::string_view SHOW_MODULE_PROPERTIES = "SHOW_MODULE_PROPERTIES";
  static constexpr std::string_view LIST_HEADERS = "LIST_HEADERS";
  static constexpr std::string_view LIST_ALL_RESOURCES = "LIST_ALL_RESOURCES";
  static constexpr std::string_view LIST_ALL_RESOURCES_WITH_HEADERS = "LIST_ALL_RESOURCES_WITH_HEADERS";
  static constexpr std::string_view CHECK_CLIENT = "CHECK_CLIENT";
  static constexpr std::string_view BACKUP = "BACKUP";
  static constexpr std::string_view RESTORE = "RESTORE";

  // Builds the run from the process's command line (as guarded_main recorded it). Returns
  // only when the run has an operation to perform: help, version, capability queries, a command line
  // that selects nothing, a refused configuration and every failing argument check end the
  // process here. `parser`, when given, replaces the parser of `module_options`. The
  // object must stay where it is for the rest of the process (the wrappers and the signal
  // handlers point into it): copying and moving are deleted.
  explicit KSModule(KSModuleOptions module_options, std::optional<Parser> parser = std::nullopt);
  virtual ~KSModule();
  KSModule(const KSModule&) = delete;
  KSModule& operator=(const KSModule&) = delete;

  // Runs the chosen operation and ends the process with its result (0 when it has none).
  [[noreturn]] void operator()();

  // "Module version: 2.0"; needs no module object.
  static std::string get_module_version();

  // The operation chosen for this run.
  const std::string& module_operation() const { return _module_operation; }

  // Hooks of the concrete module. Each answers with a return code of KSCodes unless told
  // otherwise; an exception thrown by a hook is not caught by the driver. A hook prints on
  // standard output through print_flushed (platform/standard_output.h), the driver's own
  // writer, so that its text keeps its place among the driver's.
  // Prints the header line of the resource list; default KS_MODULE_INTERNAL_ERROR.
  [[nodiscard]] virtual int list_headers();
  // Prints one line per resource; default KS_MODULE_INTERNAL_ERROR.
  [[nodiscard]] virtual int list_resources();
  // Checks that the module can work on this host; with `verbose` it prints, flushed, what
  // the client agent is to show. Default KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE.
  [[nodiscard]] virtual int check_client(bool verbose = false);
  // What the archive is to hold; the default archives nothing from "/" with status 0.
  [[nodiscard]] virtual BackupData prepare_backup();
  [[nodiscard]] virtual int release_resource_after_backup();
  [[nodiscard]] virtual int prepare_restore();
  [[nodiscard]] virtual int deployment();
  [[nodiscard]] virtual int release_resource_after_restore();
  [[nodiscard]] virtual int delete_resource_files();
  [[nodiscard]] virtual int list_extra_options();
  [[nodiscard]] virtual int list_restore_values();
  // Whether prepare_restore adds lines to the granular list (-f): the restore then opens the
  // list for reading and appending, and refuses one that cannot be, before anything else.
  // Default false: the list is opened for reading only.
  [[nodiscard]] virtual bool appends_to_granular_list() const;
  // Called once the run holds the snapshot directory `snapshot_directory` (its own, or a backup's
  // reference one), before it removes, makes or unpacks it: a module that names its archivers (see
  // KSFDWrapper::name_archiver_with) waits here, serving signals, for one that an earlier run
  // ended before it (killed) left working there. Default: nothing.
  virtual void wait_for_archivers_of_snapshot(const std::string& snapshot_directory);

 protected:
  KSModuleOptions options;
  int module_pid = 0;
  bool module_proc_paused = false;
  KSModuleBuffer module_buff;
  std::vector<ModuleSetting> module_setting_collection;
  bool module_process_interrupt = false;
  KSModuleArguments arguments;
  OptionValue extra_options = OptionValue::map();
  OptionValue config_options = OptionValue::map();
  KSModuleFilePaths module_paths;
  // The granular list (-f) of a granular restore, opened once and checked as a regular file
  // of at most kMaxGranularListSize bytes before the snapshot is unpacked; the module reads
  // it, and appends to it, through this file. Not open in any other run.
  BoundedFile granular_list;

  // The operation choice: an operation name, or empty when nothing selects one. Ends the
  // process for help, version and the capability queries.
  std::string _flag_manager();
  // Prints the module's properties; always KS_MODULE_NO_ERROR.
  [[nodiscard]] int _show_module_properties();
  // Headers then resources; a failing hook ends the process with its code.
  void _list_resources_with_headers();
  // The backup procedure: returns on success, ends the process on any failure.
  void _backup_procedure();
  // Packs the snapshot, prints the directives and the file listing, cleans up; the code
  // of the first failing step, or KS_MODULE_NO_ERROR.
  [[nodiscard]] int _close_backup();
  // The restore procedure: returns on success, ends the process on any failure.
  void _restore_procedure();

  // The run's archiver wrapper (backup and restore runs only; null otherwise), for a module
  // that names its archiver before it starts (see KSFDWrapper::name_archiver_with).
  KSFDWrapper* archiver() { return _ksfd.get(); }

  // Control signal handlers; run by the process's signal-aware wait.
  void _interrupt_handler(int signum);
  void _pause_handler(int signum);
  void _continue_handler(int signum);

 private:
  void install_signal_handlers();
  SignalHandler& forwarder();
  // Runs the release hook `hook` of this operation, marked as running meanwhile; its code.
  [[nodiscard]] int run_release_hook(int (KSModule::*hook)());
  // For a backup ended by a termination: removes the snapshot directories this run has taken
  // and still holds once `descendants_ended` (nothing of the run works in them any more), or
  // names them in a WARNING where that is not so (an earlier run's archiver may still work in
  // one found there before this run took it) or the removal fails.
  void remove_terminated_backup_directories(bool descendants_ended);

  std::string _module_operation;
  std::unique_ptr<KSFDWrapper> _ksfd;
  std::unique_ptr<TarWrapper> _tar;
  std::unique_ptr<SignalHandler> _signal_handler;
  // Shared with the exit hook that releases it, so the hook never points into a module
  // object that is already gone when the process ends.
  std::shared_ptr<ResourceLocker> _resource_locker;
  // The snapshot directories this run holds against other runs (see SnapshotHold), shared with
  // the exit hook that lets go of them.
  std::shared_ptr<SnapshotHold> _snapshot_hold;
  bool terminating_ = false;
  // Set once a backup holds its snapshot directories and no archiver of an earlier run works
  // in them: before that, what is found at their paths is another run's.
  bool snapshot_directories_taken_ = false;
  // True while the run's own call of a release hook is under way.
  bool release_running_ = false;
};

// Fills the "{name}" placeholders of `text` from `values`; placeholders without a value
// stay as they are.
std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string, std::string>>& values);

// True when `text` holds a carriage return or a line feed, which would end a directive
// line early and let the rest pass for a directive of its own.
bool breaks_directive_line(std::string_view text);

}  // namespace ks
