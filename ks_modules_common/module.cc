// The module driver: construction, operation choice and dispatch, the backup and restore
// procedures and the control signal handlers.
#include "module.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/process_runner.h"
#include "ks_modules_common/platform/run_directory.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/standard_output.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/utils/debug_printer.h"
#include "ks_modules_common/utils/ksfd_wrapper.h"
#include "ks_modules_common/utils/module_parsers.h"
#include "ks_modules_common/utils/module_utils.h"
#include "ks_modules_common/utils/resource_locker.h"
#include "ks_modules_common/utils/signal_handler.h"
#include "ks_modules_common/utils/snapshot_hold.h"
#include "ks_modules_common/utils/tar_wrapper.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

using Codes = KSCodes;

std::string bool_word(bool value) { return value ? "True" : "False"; }

bool is_directory(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && fs::is_directory(path, ignored);
}

}  // namespace

std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  std::string filled;
  std::string_view::size_type pos = 0;
  while (pos < text.size()) {
    auto open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    auto close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 1, close - open - 1);
    filled.append(text.substr(pos, open - pos));
    const std::string* value = nullptr;
    for (const auto& [key, text_value] : values) {
      if (key == name) value = &text_value;
    }
    if (value != nullptr) {
      filled += *value;
    } else {
      filled.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  filled.append(text.substr(std::min(pos, text.size())));
  return filled;
}

bool breaks_directive_line(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------
// Construction

KSModule::KSModule(KSModuleOptions module_options, std::optional<Parser> parser)
    : options(std::move(module_options)) {
  if (parser) options.parser = std::move(*parser);
  module_pid = static_cast<int>(::getpid());
  module_proc_paused = false;
  module_process_interrupt = false;

  arguments = KSModuleArguments::from_parsed(options.parser.get_args());

  _module_operation = _flag_manager();
  if (_module_operation.empty()) {
    KS_LOG_ERROR("Error during processing of the arguments passed to the module");
    end_process(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
  }

  extra_options = extra_options_parser(arguments.param_string, options.extra_options_defaults_collection);
  // The reader falls back to defaults without a word; a misspelt key or value would
  // otherwise show only when a restore turns out to be impossible.
  for (const std::string& warning : extra_option_warnings(arguments.param_string, extra_options,
                                                          options.extra_options_defaults_collection,
                                                          options.module_setting_keys)) {
    KS_LOG_WARNING("{}", warning);
  }
  if (options.config_file_exists) {
    config_options = config_options_parser(setts().CONFIG_FILE, options.config_file_required_keys,
                                           options.config_options_defaults_collection);
  }

  if (_module_operation == BACKUP || _module_operation == RESTORE) {
    arguments.start_args_check(_module_operation);
    module_paths = KSModuleFilePaths(arguments, options, _module_operation);
    _ksfd = std::make_unique<KSFDWrapper>(arguments, options, module_paths, extra_options);
    _tar = std::make_unique<TarWrapper>(arguments, module_paths);
    _signal_handler = std::make_unique<SignalHandler>(module_pid);
    _resource_locker = std::make_shared<ResourceLocker>(arguments.resource, module_pid);
    print_debug_variables(arguments);
    print_debug_variables(options);
    print_debug_variables(module_paths);
    add_exit_hook([locker = _resource_locker] { locker->unlock_resource_handling(); });
    _snapshot_hold = std::make_shared<SnapshotHold>(program_run_directory(setts().MODULE_NAME), module_pid);
    add_exit_hook([hold = _snapshot_hold] { hold->release_all(); });
  }

  // Orphans of the archiver and of the module's commands stay below the module, so a
  // termination reaches a process whose parent ended before it could be signalled.
  if (become_child_subreaper() != 0) {
    throw std::system_error(errno, std::generic_category(), "Unable to become the reaper of orphaned descendants");
  }
  install_signal_handlers();
}

KSModule::~KSModule() {
  // The handlers capture this object, so they must not outlive it. The module goes only
  // while an error unwinds towards the end of the process: the signals stay held and do
  // nothing from here on. Unblocking them would let a pending SIGTERM end the process at
  // once, before the exit hooks release the resource lock, and a pending SIGTSTP stop it.
  for (int signum : termination_signals()) (void)set_signal_handler(signum, [](int) {});
  for (int signum : {SIGTSTP, SIGCONT}) (void)set_signal_handler(signum, [](int) {});
}

void KSModule::install_signal_handlers() {
  // Every signal that would otherwise end the run at once (a dropped session's SIGHUP among
  // them) ends it as SIGTERM does: with the descendants ended and the release hook run, so
  // the archiver never goes on alone in a store that the release would have looked after.
  auto interrupt = [this](int signum) { _interrupt_handler(signum); };
  bool installed = true;
  for (int signum : termination_signals()) installed = installed && set_signal_handler(signum, interrupt) == 0;
  installed = installed && set_signal_handler(SIGTSTP, [this](int signum) { _pause_handler(signum); }) == 0 &&
              set_signal_handler(SIGCONT, [this](int signum) { _continue_handler(signum); }) == 0;
  if (!installed) {
    throw std::system_error(errno, std::generic_category(), "Unable to install the signal handlers");
  }
}

std::string KSModule::get_module_version() {
  return "Module version: " + std::string(setts().HIGH_VERSION) + "." + std::string(setts().LOW_VERSION);
}

// ---------------------------------------------------------------------------------------
// Operation choice and dispatch

std::string KSModule::_flag_manager() {
  const size_t words = process_arguments().size();
  if (words < 2) {
    options.parser.print_help();
    end_process(Codes::KS_MODULE_NO_ERROR);
  }
  auto answer = [](bool supported) {
    end_process(supported ? Codes::KS_MODULE_BACKUP_TYPE_SUPPORTED : Codes::KS_MODULE_BACKUP_TYPE_NOT_SUPPORTED);
  };
  if (arguments.help) {
    options.parser.print_help();
    end_process(Codes::KS_MODULE_NO_ERROR);
  }
  const bool lone = words <= 2;
  if (arguments.full && lone) answer(options.full_supported);
  if (arguments.incr && lone) answer(options.incremental_supported);
  if (arguments.autonomous && lone) answer(options.autonomous_mode_supported);
  if (arguments.deduplication_flag && lone) end_process(Codes::KS_MODULE_NO_ERROR);
  if (arguments.show_version) {
    // Left unflushed on purpose: it leaves with the end of the process.
    std::fputs(fmt::format("{}.{}\n", setts().HIGH_VERSION, setts().LOW_VERSION).c_str(), stdout);
    end_process(Codes::KS_MODULE_NO_ERROR);
  }

  // operations_map: the first set field selects, in this order.
  const std::pair<bool, std::string_view> operations_map[] = {
      {arguments.show_restore_values, SHOW_RESTORE_VALUES},
      {arguments.show_module_properties, SHOW_MODULE_PROPERTIES},
      {arguments.list_headers, LIST_HEADERS},
      {arguments.list_resources, LIST_ALL_RESOURCES},
      {arguments.list_all, LIST_ALL_RESOURCES_WITH_HEADERS},
      {arguments.check_client, CHECK_CLIENT},
      {!arguments.resource.empty(), BACKUP},
      {!arguments.record_id.empty(), RESTORE},
  };
  for (const auto& [selected, name] : operations_map) {
    if (selected) return std::string(name);
  }
  return {};
}

void KSModule::operator()() {
  if (_module_operation == CHECK_CLIENT) {
    const int result = check_client(true);
    dispatch_signals();
    end_process(result);
  }

  struct Action {
    std::string_view name;
    int (*func)(KSModule&);
    bool print_pid;
  };
  static constexpr Action actions[] = {
      {SHOW_RESTORE_VALUES, [](KSModule& m) { return m.list_restore_values(); }, false},
      {SHOW_MODULE_PROPERTIES, [](KSModule& m) { return m._show_module_properties(); }, false},
      {LIST_HEADERS, [](KSModule& m) { return m.list_headers(); }, false},
      {LIST_ALL_RESOURCES, [](KSModule& m) { return m.list_resources(); }, false},
      {LIST_ALL_RESOURCES_WITH_HEADERS,
       [](KSModule& m) {
         m._list_resources_with_headers();
         return static_cast<int>(Codes::KS_MODULE_NO_ERROR);
       },
       false},
      {BACKUP,
       [](KSModule& m) {
         m._backup_procedure();
         return static_cast<int>(Codes::KS_MODULE_NO_ERROR);
       },
       true},
      {RESTORE,
       [](KSModule& m) {
         m._restore_procedure();
         return static_cast<int>(Codes::KS_MODULE_NO_ERROR);
       },
       true},
  };
  for (const auto& action : actions) {
    if (action.name != _module_operation) continue;
    if (action.print_pid) print_flushed(fmt::format("MODULE PID:{}\n", module_pid));
    dispatch_signals();
    const int result = action.func(*this);
    // A signal that arrived during the last step is served before the run ends.
    dispatch_signals();
    end_process(result);
  }
  end_process(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
}

int KSModule::_show_module_properties() {
  const std::string config_line = options.config_file_exists
                                      ? std::string(setts().CONFIG_FILE)
                                      : "There is no configuration file provided for this module";
  const std::string text = fill_placeholders(
      setts().MODULE_PROPERTIES_MSG,
      {
          {"full_supported", bool_word(options.full_supported)},
          {"incremental_supported", bool_word(options.incremental_supported)},
          {"browsable_supported", bool_word(options.browsable_supported)},
          {"cryptography_supported", bool_word(options.cryptography_supported)},
          {"delete_resource_supported", bool_word(options.delete_resource_supported)},
          {"local_restriction_supported", bool_word(options.local_restriction_supported)},
          {"replica_supported", bool_word(options.replica_supported)},
          {"autonomous_mode_supported", bool_word(options.autonomous_mode_supported)},
          {"unique_backup_operation", bool_word(options.unique_backup_operation)},
          {"granular_restore_supported", bool_word(options.granular_restore_supported)},
          {"config_file", config_line},
          {"config_file_required_keys", render_key_set(options.config_file_required_keys)},
          {"local_restriction_list", std::string(setts().LOCAL_RESTRICTION_LIST)},
      });
  print_flushed(text + "\n");
  if (arguments.autonomous) (void)list_extra_options();
  return Codes::KS_MODULE_NO_ERROR;
}

void KSModule::_list_resources_with_headers() {
  if (int code = list_headers(); code != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("List headers ended with error code '{}'", code);
    end_process(code);
  }
  if (int code = list_resources(); code != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("List resources ended with error code '{}'", code);
    end_process(code);
  }
}

// ---------------------------------------------------------------------------------------
// Hook defaults

int KSModule::list_headers() { return Codes::KS_MODULE_INTERNAL_ERROR; }
int KSModule::list_resources() { return Codes::KS_MODULE_INTERNAL_ERROR; }
int KSModule::check_client(bool /*verbose*/) { return Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE; }
BackupData KSModule::prepare_backup() { return BackupData{Codes::KS_MODULE_NO_ERROR}; }
int KSModule::release_resource_after_backup() { return Codes::KS_MODULE_NO_ERROR; }
int KSModule::prepare_restore() { return Codes::KS_MODULE_NO_ERROR; }
bool KSModule::appends_to_granular_list() const { return false; }
int KSModule::deployment() { return Codes::KS_MODULE_NO_ERROR; }
int KSModule::release_resource_after_restore() { return Codes::KS_MODULE_NO_ERROR; }
int KSModule::delete_resource_files() { return Codes::KS_MODULE_NO_ERROR; }
int KSModule::list_extra_options() { return Codes::KS_MODULE_NO_ERROR; }
int KSModule::list_restore_values() { return Codes::KS_MODULE_NO_ERROR; }
void KSModule::wait_for_archivers_of_snapshot(const std::string& /*snapshot_directory*/) {}

// ---------------------------------------------------------------------------------------
// Backup

void KSModule::_backup_procedure() {
  if (arguments.autonomous && !options.autonomous_mode_supported) {
    KS_LOG_ERROR("Backup in autonomous mode is not supported");
    end_process(Codes::KS_MODULE_BACKUP_TYPE_NOT_SUPPORTED);
  }

  std::vector<std::string> exclude{std::string(setts().DSIGN_SECRET_KEY), std::string(setts().KSCRYPT_KEY_FILE)};
  if (options.local_restriction_supported && arguments.check_local_restrictions) {
    for (auto& entry : check_local_restrictions({arguments.resource})) exclude.push_back(std::move(entry));
  }
  dispatch_signals();

  if (int code = check_client(false); code != Codes::KS_MODULE_NO_ERROR) end_process(code);
  dispatch_signals();

  if (options.unique_backup_operation) {
    if (int code = _resource_locker->lock_resource_handling(); code != Codes::KS_MODULE_NO_ERROR) {
      end_process(code);
    }
  }
  // A second run of the same backup would remove and make again the snapshot directory under
  // this one, or unpack the same reference into it: refused before anything is touched.
  if (int code = _snapshot_hold->hold(module_paths.snapshot_directory); code != Codes::KS_MODULE_NO_ERROR) {
    end_process(code);
  }
  if (!arguments.reference_snapshot.empty()) {
    if (int code = _snapshot_hold->hold(module_paths.reference_snap_dir); code != Codes::KS_MODULE_NO_ERROR) {
      end_process(code);
    }
  }
  wait_for_archivers_of_snapshot(module_paths.snapshot_directory);
  // An earlier incremental backup with the same reference, ended before its archiver, may
  // have that archiver still reading the reference unpacked there.
  if (!arguments.reference_snapshot.empty()) wait_for_archivers_of_snapshot(module_paths.reference_snap_dir);
  // Nothing of an earlier run works in them now: from here on they are this run's.
  snapshot_directories_taken_ = true;
  dispatch_signals();

  if (!arguments.reference_snapshot.empty()) {
    if (int code = _tar->unpack_archive(arguments.reference_snapshot, module_paths.reference_snap_dir); code != Codes::KS_MODULE_NO_ERROR) {
      end_process(code);
    }
  }
  dispatch_signals();

  if (is_directory(module_paths.snapshot_directory)) fs::remove_all(module_paths.snapshot_directory);
  fs::create_directory(module_paths.snapshot_directory);
  if (is_directory(module_paths.leveldb_dir)) fs::remove_all(module_paths.leveldb_dir);
  fs::create_directory(module_paths.leveldb_dir);
  dispatch_signals();

  BackupData data = prepare_backup();
  if (data.process_status != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("Backup ended with error code: {}", data.process_status);
    (void)run_release_hook(&KSModule::release_resource_after_backup);
    end_process(data.process_status);
  }
  dispatch_signals();

  std::vector<std::string> backup_list = data.backup_list.value_or(std::vector<std::string>{});
  if (int code = _ksfd->make_archive(backup_list, data.relative_path, exclude); code != Codes::KS_MODULE_NO_ERROR) {
    end_process(code);
  }
  dispatch_signals();

  if (int code = _close_backup(); code != Codes::KS_MODULE_NO_ERROR) {
    (void)run_release_hook(&KSModule::release_resource_after_backup);
    end_process(code);
  }
  dispatch_signals();

  if (int code = run_release_hook(&KSModule::release_resource_after_backup); code != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("Release resource after backup ended with error code: {}", code);
    end_process(code);
  }
}

int KSModule::_close_backup() {
  if (is_directory(module_paths.leveldb_dir)) fs::remove_all(module_paths.leveldb_dir);

  if (int code = _tar->make_archive({module_paths.snapshot_directory}, arguments.work_directory);
      code != Codes::KS_MODULE_NO_ERROR) {
    return code;
  }

  const std::string& archive_name = arguments.autonomous ? module_paths.ksfd_archive : module_paths.snapshot_file;
  // A line break in any value would end its directive early and let the agent read the
  // rest as a directive of its own; refuse the whole set before printing any of it.
  for (const auto& setting : module_setting_collection) {
    if (breaks_directive_line(setting.option_name) || breaks_directive_line(setting.value)) {
      KS_LOG_ERROR("Unable to print the module setting '{}': its value holds a line break: '{}'",
                   escape_for_log(setting.option_name), escape_for_log(setting.value));
      return Codes::KS_MODULE_INTERNAL_ERROR;
    }
  }
  for (const std::string* path : std::initializer_list<const std::string*>{&archive_name, &module_paths.snapshot_file, &module_paths.dsign_file}) {
    if (breaks_directive_line(*path)) {
      KS_LOG_ERROR("Unable to print the archive file name: it holds a line break: '{}'", escape_for_log(*path));
      return Codes::KS_MODULE_INTERNAL_ERROR;
    }
  }

  for (const auto& setting : module_setting_collection) {
    print_flushed(fmt::format("{}{}:{}\n", setts().MODULE_SETTING, setting.option_name, setting.value));
  }
  print_flushed(fmt::format("{}{}\n{}{}\n{}{}\n", setts().MAIN_ARCHIVE_FILENAME, archive_name,
                            setts().MAIN_SNAPSHOT_FILENAME, module_paths.snapshot_file,
                            setts().MAIN_ARCHIVE_SIGN_FILENAME, module_paths.dsign_file));

  const OptionValue* file_list = extra_options.find("file_list");
  if (file_list != nullptr && file_list->truthy() && arguments.replica_resource.empty()) {
    auto [code, lines] = _ksfd->list_archive(module_paths.meta_file);
    if (code != Codes::KS_MODULE_NO_ERROR) return code;
    print_flushed(fmt::format("{}\n", setts().FILE_LISTING));
    for (const auto& line : lines) {
      print_unflushed(line);
      print_unflushed("\n");
    }
    print_flushed(fmt::format("{}\n", setts().FILE_LISTING_END));
  }

  for (const std::string* path :
       std::initializer_list<const std::string*>{&module_paths.snapshot_directory, &module_paths.reference_snap_dir}) {
    if (is_directory(*path)) {
      KS_LOG_INFO("Remove obsolete directory: {}", *path);
      fs::remove_all(*path);
    }
    _snapshot_hold->release(*path);
  }

  if (options.delete_resource_supported && arguments.delete_resource) {
    if (int code = delete_resource_files(); code != Codes::KS_MODULE_NO_ERROR) {
      KS_LOG_WARNING("Deleting the resource files ended with error code: {}", code);
    }
  }

  KS_LOG_INFO("The creation a backup copy of resource '{}' has been successfully completed!", arguments.resource);
  return Codes::KS_MODULE_NO_ERROR;
}

// ---------------------------------------------------------------------------------------
// Restore

void KSModule::_restore_procedure() {
  const bool granular = options.granular_restore_supported && !arguments.restore_files.empty();
  // The snapshot tar is deleted once unpacked: a granular list that the restore could not
  // use must end the run before it, or the corrected retry would find no snapshot.
  // It is opened once: what is checked here is what the module reads and extends, whatever
  // is put at its path later.
  if (granular) {
    const bool appends = appends_to_granular_list();
    BoundedOpen list = open_bounded_file(arguments.restore_files, kMaxGranularListSize,
                                         appends ? BoundedAccess::kReadAppend : BoundedAccess::kRead);
    if (list.status != BoundedReadStatus::kRead) {
      if (appends && !list.opened && list.status == BoundedReadStatus::kRefused) {
        KS_LOG_ERROR("Unable to open the granular list '{}' for appending: {}", arguments.restore_files, list.reason);
      } else {
        KS_LOG_ERROR("Unable to read the granular list '{}': {}", arguments.restore_files, list.reason);
      }
      end_process(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
    }
    granular_list = std::move(list.file);
  }

  // An archiver that cannot be told its media server and task never runs: the restore ends
  // here, with its snapshot tar and the resource untouched, not once both were used.
  if (int code = _ksfd->check_remote_values(granular ? "granular restore" : "unpack");
      code != Codes::KS_MODULE_NO_ERROR) {
    end_process(code);
  }

  // A second run of the same restore (or a backup of the same name into the same directory)
  // would unpack into the snapshot directory under this one, or remove it: refused while the
  // snapshot tar is still there.
  if (int code = _snapshot_hold->hold(module_paths.snapshot_directory); code != Codes::KS_MODULE_NO_ERROR) {
    end_process(code);
  }
  wait_for_archivers_of_snapshot(module_paths.snapshot_directory);
  if (int code = _tar->unpack_archive(arguments.record_meta_file, module_paths.snapshot_directory); code != Codes::KS_MODULE_NO_ERROR) {
    end_process(code);
  }
  // The snapshot tar is gone now: a run that ends without success from here on must say so, or
  // the operator's retry ends at once for want of it.
  if (!arguments.autonomous) {
    add_exit_hook([tar = arguments.record_meta_file, directory = module_paths.snapshot_directory] {
      if (ending_status().value_or(Codes::KS_MODULE_NO_ERROR) == Codes::KS_MODULE_NO_ERROR) return;
      std::string copy;
      if (is_directory(directory)) copy = fmt::format("; its unpacked copy stays in '{}'", directory);
      KS_LOG_ERROR("The restore did not succeed and its snapshot tar '{}' was used up (deleted once unpacked): supply "
                   "the snapshot tar again to run the restore again{}",
                   tar, copy);
    });
  }
  dispatch_signals();

  if (int code = prepare_restore(); code != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("Restore preparation failed with error code: {}", code);
    (void)run_release_hook(&KSModule::release_resource_after_restore);
    end_process(code);
  }
  dispatch_signals();

  if (int code = granular ? _ksfd->granular_restore() : _ksfd->unpack_archive(); code != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("Unpacking ksfd archive ended with error code: {}", code);
    end_process(code);
  }
  dispatch_signals();

  const OptionValue* last = extra_options.find("last");
  if (last == nullptr || !last->truthy()) return;

  const OptionValue* deploy = extra_options.find("without_deployment_restore");
  if (deploy != nullptr && *deploy == OptionValue("no")) {
    // The archiver has written: the release still runs (stubs removed, the server
    // reported), as after a failed deployment.
    if (int code = check_client(false); code != Codes::KS_MODULE_NO_ERROR) {
      (void)run_release_hook(&KSModule::release_resource_after_restore);
      end_process(code);
    }
    dispatch_signals();
    if (int code = deployment(); code != Codes::KS_MODULE_NO_ERROR) {
      KS_LOG_ERROR("Deployment ended with error code: {}", code);
      (void)run_release_hook(&KSModule::release_resource_after_restore);
      end_process(code);
    }
    dispatch_signals();
    if (is_directory(module_paths.rest_directory)) fs::remove_all(module_paths.rest_directory);
  }
  dispatch_signals();

  if (int code = run_release_hook(&KSModule::release_resource_after_restore); code != Codes::KS_MODULE_NO_ERROR) {
    KS_LOG_ERROR("Release resource after restore ended with error code: {}", code);
    end_process(code);
  }
  // The restore has succeeded: a snapshot directory that cannot be removed ends nothing, but
  // it is named, as it stays in the destination.
  std::error_code removal;
  fs::remove_all(module_paths.snapshot_directory, removal);
  if (removal)
    KS_LOG_WARNING("Unable to remove the snapshot directory '{}': {}", module_paths.snapshot_directory,
                   removal.message());
  _snapshot_hold->release(module_paths.snapshot_directory);
}

void KSModule::remove_terminated_backup_directories(bool descendants_ended) {
  if (!_snapshot_hold) return;
  for (const std::string* path :
       std::initializer_list<const std::string*>{&module_paths.snapshot_directory, &module_paths.reference_snap_dir}) {
    // A directory this run no longer holds was removed already, or is not this run's.
    if (path->empty() || !_snapshot_hold->holds(*path) || !is_directory(*path)) continue;
    if (!snapshot_directories_taken_) {
      KS_LOG_WARNING("The snapshot directory '{}' stays: the archiver of an earlier run, ended before it, may still "
                     "work in it; it goes with the next run of this backup",
                     *path);
      continue;
    }
    if (!descendants_ended) {
      KS_LOG_WARNING("The snapshot directory '{}' of the terminated backup stays: a process of the run could not be "
                     "ended and may still work in it; remove it once that process has ended",
                     *path);
      continue;
    }
    std::error_code removal;
    fs::remove_all(*path, removal);
    if (removal) {
      KS_LOG_WARNING("Unable to remove the snapshot directory '{}' of the terminated backup: {}", *path,
                     removal.message());
      continue;
    }
    KS_LOG_INFO("Remove obsolete directory: {}", *path);
    _snapshot_hold->release(*path);
  }
}

int KSModule::run_release_hook(int (KSModule::*hook)()) {
  release_running_ = true;
  const int code = (this->*hook)();
  release_running_ = false;
  return code;
}

// ---------------------------------------------------------------------------------------
// Control signals

SignalHandler& KSModule::forwarder() {
  // Operations other than backup and restore get a forwarder only when a signal needs one.
  if (!_signal_handler) _signal_handler = std::make_unique<SignalHandler>(module_pid);
  return *_signal_handler;
}

void KSModule::_interrupt_handler(int /*signum*/) {
  // A second termination signal while the sequence runs would run the release hook twice.
  if (terminating_) return;
  terminating_ = true;
  for (int pass = 0; pass < setts().KSFD_TERM_TRIES; ++pass) {
    (void)forwarder().send_signal_to_child_processes(SIGTERM);
    sleep_for(std::chrono::seconds(1));
  }
  (void)forwarder().send_signal_to_child_processes(SIGKILL);
  // A process started just before its parent was signalled escaped every listing so far;
  // as the module is the reaper of orphans, it is still below the module and is found here.
  const bool descendants_ended = forwarder().end_remaining_descendants() == Codes::KS_MODULE_NO_ERROR;
  module_process_interrupt = true;
  // A termination served while the run's own release waits (for a command, a server it
  // started) must not enter that release a second time inside the first: it would do its
  // work twice. A release that has returned is called again as always.
  if (release_running_) {
    KS_LOG_INFO("Module was terminated during its release; the release is not run again");
  } else if (_module_operation == BACKUP) {
    (void)release_resource_after_backup();
  } else if (_module_operation == RESTORE) {
    (void)release_resource_after_restore();
  }
  if (_module_operation == BACKUP) remove_terminated_backup_directories(descendants_ended);
  if (_resource_locker) _resource_locker->unlock_resource_handling();
  KS_LOG_INFO("Module was terminated. MODULE PID: {}", module_pid);
  end_process(Codes::KS_MODULE_TERMINATED);
}

void KSModule::_pause_handler(int /*signum*/) {
  // A run that is being terminated goes to its end: a pause would hold the termination (and
  // the server that the release restarts) until a SIGCONT that may never come, while the
  // termination signals that follow are already taken. A pause served before the termination
  // began is left behind by it: the interrupt handler runs inside it and ends the process.
  if (terminating_) {
    KS_LOG_INFO("Module PID: {} is being terminated; the pause is not taken", module_pid);
    return;
  }
  // The flag goes up before the descendants hear of the pause, so a SIGCONT that follows
  // at once is never lost.
  module_proc_paused = true;
  (void)forwarder().send_signal_to_child_processes(SIGTSTP);
  KS_LOG_INFO("Module PID: {} put on pause\n", module_pid);
  // A SIGCONT served while SIGTSTP was still being passed on has cleared the flag, but the
  // descendants reached after it were stopped all the same; continue them again, or the
  // run would go on waiting for a stopped child.
  if (!module_proc_paused) (void)forwarder().send_signal_to_child_processes(SIGCONT);
  while (module_proc_paused) sleep_for(std::chrono::seconds(1));
}

void KSModule::_continue_handler(int /*signum*/) {
  (void)forwarder().send_signal_to_child_processes(SIGCONT);
  KS_LOG_INFO("Module PID: {} continue working\n", module_pid);
  module_proc_paused = false;
}

}  // namespace ks
