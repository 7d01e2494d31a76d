// A test-only module on the framework: whole-program tests drive the driver through it.
// Everything it declares and answers comes from its environment, so one program serves
// every test; it ships nowhere.
//
//   PROBE_CAPS          "field=0|1,..." over the capability flags of KSModuleOptions
//                       (full_supported, incremental_supported, browsable_supported,
//                       cryptography_supported, delete_resource_supported,
//                       local_restriction_supported, replica_supported,
//                       autonomous_mode_supported, unique_backup_operation,
//                       granular_restore_supported, rest_directory_supported,
//                       config_file_exists). Defaults: not browsable, configuration file.
//   PROBE_REQUIRED_KEYS "key,key": required configuration keys (default "probe_key").
//   PROBE_TRACE         file to which every hook appends its name and a line feed.
//   PROBE_RESULTS       "hook=code,...": the code a hook answers (default 0).
//   PROBE_DEFAULT_HOOKS "hook,...": hooks that answer as the framework's defaults.
//   PROBE_THROW         a hook that throws instead of answering.
//   PROBE_SIGNAL_BEFORE_THROW  a signal number the throwing hook raises first.
//   PROBE_SLOW_HOOK     a hook that first runs "/bin/sleep 30" as a child process.
//   PROBE_SANITIZER_FAULT  a fault that every hook commits on entry, for the sanitizers to
//                       report: "heap_overread" (one byte past a heap block),
//                       "signed_overflow", "leak" (a heap block no pointer reaches).
//   PROBE_BACKUP_LIST   "path,path": the backup list of prepare_backup.
//   PROBE_RELATIVE_PATH the relative path of prepare_backup (default "/").
//   PROBE_SETTINGS      settings recorded by prepare_backup: "name=value" items separated
//                       by the byte 0x1e, so values may hold line breaks.
#pragma once

#include <string>
#include <vector>

#include "ks_modules_common/module.h"

namespace probe {

// The options record that PROBE_CAPS and PROBE_REQUIRED_KEYS describe.
ks::KSModuleOptions options_from_environment();

class ProbeModule : public ks::KSModule {
 public:
  explicit ProbeModule(ks::KSModuleOptions module_options);

  int list_headers() override;
  int list_resources() override;
  int check_client(bool verbose = false) override;
  ks::BackupData prepare_backup() override;
  int release_resource_after_backup() override;
  int prepare_restore() override;
  int deployment() override;
  int release_resource_after_restore() override;
  int delete_resource_files() override;
  int list_extra_options() override;
  int list_restore_values() override;

 private:
  // Traces the hook, runs its slow child or throws when asked, and returns its code;
  // `fallback` is the framework default for PROBE_DEFAULT_HOOKS.
  int enter(const std::string& hook, int fallback);
  bool uses_default(const std::string& hook) const;
};

}  // namespace probe
