// The parsed command line of one module run as a record, its completion step (backup
// type, reference snapshot name, replica options, path and number normalisation) and
// the argument checks of the archive operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/arg_parser.h"
#include "ks_modules_common/structs/option_value.h"

namespace ks {

// One field per option destination, in declaration order. Build with designated
// initialisers or, from a parsed command line, with KSModuleArguments::from_parsed.
struct KSModuleArgumentsFields {
  bool full = false;
  bool incr = false;
  bool check_client = false;
  std::string resource{};
  std::string archive_to_patch{};
  std::string work_directory{};
  std::string param_string{};
  std::string archive_name{};
  std::string reference_snapshot{};
  bool show_restore_values = false;
  std::int64_t compress_flag = 1;
  std::string record_id{};
  std::string restore_files{};
  std::string record_meta_file{};
  bool show_version = false;
  bool delete_resource = false;
  bool autonomous = false;
  bool show_module_properties = false;
  std::int64_t parallelism = 1;
  std::string media_server{};
  std::string task_id{};
  std::int64_t memory_threshold = 0;
  bool digital_signature = false;
  bool deduplication_flag = false;
  bool help = false;
  bool list_headers = false;
  bool list_resources = false;
  bool list_all = false;
  bool check_local_restrictions = false;
  std::string replica_resource{};
  std::string replica_record_id{};
  std::string crypto_algorithm{};
  std::string key_file{};
};

// The completed record. Construction runs the completion step once:
//  - type_of_backup: BACKUP_TYPE_FULL for -1 or -A, else BACKUP_TYPE_INC for -2, else none;
//  - a replica resource / record id replaces resource / record_id;
//  - reference_snap_name: last component of reference_snapshot without ".snap";
//  - param_string loses every whitespace character;
//  - absolute resource, work_directory, reference_snapshot and record_meta_file are
//    normalised textually (they stay real paths: no shell escaping here);
//  - compress_flag outside 1..4 and parallelism below 1 become 1.
class KSModuleArguments : public KSModuleArgumentsFields {
 public:
  static constexpr std::string_view kDisplayName = "Kestrune Module Arguments";

  explicit KSModuleArguments(KSModuleArgumentsFields fields = {});

  // Builds the record from parsed destinations by name. Throws std::invalid_argument for
  // a name that is no field, or a value of the wrong kind for its field.
  static KSModuleArguments from_parsed(const ParsedArgs& values);

  std::optional<int> type_of_backup;
  std::string reference_snap_name;

  // Resolves a relative work_directory against the current directory (see
  // resolve_work_directory), then runs the checks for module_operation ("BACKUP",
  // "RESTORE"; any other name gets only the common checks) and ends the process with the
  // first failing check's status.
  void start_args_check(std::string_view module_operation);
  // Makes a relative, non-empty work_directory absolute (the current directory joined
  // with it, normalised). The archiver runs after a change of directory, so every path
  // derived from the work directory must not depend on where the process stands. Leaves
  // the value alone when the current directory cannot be read.
  void resolve_work_directory();
  // The same checks without ending the process: logs the first failure at ERROR and
  // returns its status, or KS_MODULE_NO_ERROR when all pass.
  [[nodiscard]] int check_args(std::string_view module_operation) const;

  // Declared fields in order, then type_of_backup and reference_snap_name.
  std::vector<RecordField> debug_fields() const;

 private:
  [[nodiscard]] int _check_args_before_backup() const;
  [[nodiscard]] int _check_args_before_restore() const;
};

// The last path component of a reference snapshot without a trailing ".snap".
std::string reference_snapshot_name(std::string_view reference_snapshot);
// text with every whitespace character removed.
std::string remove_whitespace(std::string_view text);

}  // namespace ks
