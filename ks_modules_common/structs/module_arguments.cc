// Arguments record: construction by name, completion step, checks and debug view.
#include "ks_modules_common/structs/module_arguments.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <variant>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"

namespace ks {
namespace {

using Fields = KSModuleArgumentsFields;
using FieldPointer =
    std::variant<bool Fields::*, std::string Fields::*, std::int64_t Fields::*>;

// One row of the field table. Which alternative the variant holds (bool, string or int64 member
// pointer) sets the kind of value the field takes.
struct FieldEntry {
  std::string_view name;
  FieldPointer member;
};

// Declaration order: the debug dump and construction by name both walk this table.
const std::array<FieldEntry, 33>& field_table() {
  // Built once, on the first call. A new field needs a row here and a larger array size, and the
  // row's position sets where debug_fields lists it.
  static const std::array<FieldEntry, 33> table{{
      {"full", &Fields::full},
      {"incr", &Fields::incr},
      {"check_client", &Fields::check_client},
      {"resource", &Fields::resource},
      {"archive_to_patch", &Fields::archive_to_patch},
      {"work_directory", &Fields::work_directory},
      {"param_string", &Fields::param_string},
      {"archive_name", &Fields::archive_name},
      {"reference_snapshot", &Fields::reference_snapshot},
      {"show_restore_values", &Fields::show_restore_values},
      {"compress_flag", &Fields::compress_flag},
      {"record_id", &Fields::record_id},
      {"restore_files", &Fields::restore_files},
      {"record_meta_file", &Fields::record_meta_file},
      {"show_version", &Fields::show_version},
      {"delete_resource", &Fields::delete_resource},
      {"autonomous", &Fields::autonomous},
      {"show_module_properties", &Fields::show_module_properties},
      {"parallelism", &Fields::parallelism},
      {"media_server", &Fields::media_server},
      {"task_id", &Fields::task_id},
      {"memory_threshold", &Fields::memory_threshold},
      {"digital_signature", &Fields::digital_signature},
      {"deduplication_flag", &Fields::deduplication_flag},
      {"help", &Fields::help},
      {"list_headers", &Fields::list_headers},
      {"list_resources", &Fields::list_resources},
      {"list_all", &Fields::list_all},
      {"check_local_restrictions", &Fields::check_local_restrictions},
      {"replica_resource", &Fields::replica_resource},
      {"replica_record_id", &Fields::replica_record_id},
      {"crypto_algorithm", &Fields::crypto_algorithm},
      {"key_file", &Fields::key_file},
  }};
  return table;
}

// Dispatches on the kind of member pointer and requires the exact same kind of value, with no
// conversion. For example, a text value for "parallelism" throws invalid_argument naming the field
// and the value's repr.
void assign_field(Fields& fields, const FieldEntry& entry, const OptionValue& value) {
  auto wrong_kind = [&] {
    return std::invalid_argument("KSModuleArguments: wrong kind of value for field '" +
                                 std::string(entry.name) + "': " + value.repr());
  };
  if (auto* flag = std::get_if<bool Fields::*>(&entry.member)) {
    if (!value.is_bool()) throw wrong_kind();
    fields.*(*flag) = value.as_bool();
  } else if (auto* text = std::get_if<std::string Fields::*>(&entry.member)) {
    if (!value.is_text()) throw wrong_kind();
    fields.*(*text) = value.as_text();
  } else if (auto* number = std::get_if<std::int64_t Fields::*>(&entry.member)) {
    if (!value.is_int()) throw wrong_kind();
    fields.*(*number) = value.as_int();
  }
}

OptionValue field_value(const Fields& fields, const FieldEntry& entry) {
  // std::visit builds the lambda for each member-pointer kind, so the OptionValue is made from a
  // bool, a string or an int64 as the field holds.
  return std::visit([&](auto member) { return OptionValue(fields.*member); }, entry.member);
}

void normalise_if_absolute(std::string& path) {
  // Only absolute paths are normalised. Relative ones stay as given; resolve_work_directory turns
  // the work directory absolute later.
  if (path.starts_with('/')) path = normalize_posix_path(path);
}

bool is_existing_directory(const std::string& path) {
  // The error_code overload makes a failed lookup return false instead of throwing. An empty path
  // is rejected without touching the file system.
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

bool is_existing_regular_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string reference_snapshot_name(std::string_view reference_snapshot) {
  std::string_view name = reference_snapshot;
  // Keeps what follows the last slash and then drops the snapshot extension if it is there. A name
  // without a slash is kept whole, and a name without the extension only loses its directory part.
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(KSPaths::SNAP_FILE_EXTENSION)) {
    name.remove_suffix(KSPaths::SNAP_FILE_EXTENSION.size());
  }
  return std::string(name);
}

// Deletes blanks rather than collapsing them, so "a b\tc" gives "abc". NUL and other control bytes
// outside the listed ranges are kept.
std::string remove_whitespace(std::string_view text) {
  // The UTF-8 forms of the Unicode blanks and line separators: NEL, no-break space, Ogham
  // space mark, the typographic spaces U+2000..U+200A, line and paragraph separators,
  // narrow no-break space, medium mathematical space and the ideographic space. Their
  // lead bytes never occur inside another character, so a match at any offset is whole.
  static constexpr std::string_view kWideSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // ASCII blanks, tabs, line and page breaks, and the file/group/record/unit separators.
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f')) {
      ++at;
      continue;
    }
    size_t wide = 0;
    // Every entry is tried and a match is skipped whole. A byte that starts no listed sequence is
    // copied as it is, incomplete sequences included.
    for (std::string_view space : kWideSpaces) {
      if (text.substr(at).starts_with(space)) wide = space.size();
    }
    if (wide > 0) {
      at += wide;
      continue;
    }
    out += c;
    ++at;
  }
  return out;
}

KSModuleArguments::KSModuleArguments(KSModuleArgumentsFields fields)
    : KSModuleArgumentsFields(std::move(fields)) {
  // A replica resource forces a full backup even when incr is set. With neither full, incr nor a
  // replica, type_of_backup stays unset.
  if (full || !replica_resource.empty()) {
    type_of_backup = KSCodes::BACKUP_TYPE_FULL;
  } else if (incr) {
    type_of_backup = KSCodes::BACKUP_TYPE_INC;
  }
  // The replica values replace the primary ones before normalisation, so every later check sees
  // the replica's resource and record id.
  if (!replica_resource.empty()) resource = replica_resource;
  if (!replica_record_id.empty()) record_id = replica_record_id;
  // Derived from reference_snapshot as it was given, before that path is normalised below.
  reference_snap_name = reference_snapshot_name(reference_snapshot);
  param_string = remove_whitespace(param_string);
  // Real paths, not shell-escaped: file tests and tar work need the path as it is;
  // quoting belongs where a shell line is built.
  normalise_if_absolute(resource);
  normalise_if_absolute(work_directory);
  normalise_if_absolute(reference_snapshot);
  normalise_if_absolute(record_meta_file);
  // An out-of-range compression level, such as 0 or 9, becomes 1, and a zero or negative
  // parallelism becomes 1.
  if (compress_flag < 1 || compress_flag > 4) compress_flag = 1;
  if (parallelism <= 0) parallelism = 1;
}

// Each argument is looked up by name in the table. An unknown name throws invalid_argument, and a
// repeated name keeps the last value. Fields not given keep Fields' defaults, and the constructor
// then applies its derivations.
KSModuleArguments KSModuleArguments::from_parsed(const ParsedArgs& values) {
  Fields fields;
  for (const auto& [name, value] : values) {
    const FieldEntry* entry = nullptr;
    for (const FieldEntry& candidate : field_table()) {
      if (candidate.name == name) entry = &candidate;
    }
    if (entry == nullptr) {
      throw std::invalid_argument("KSModuleArguments has no field '" + name + "'");
    }
    assign_field(fields, *entry, value);
  }
  return KSModuleArguments(std::move(fields));
}

// Rows follow the table's order, followed by the two derived values. An unset type_of_backup is
// shown as an empty OptionValue.
std::vector<RecordField> KSModuleArguments::debug_fields() const {
  std::vector<RecordField> out;
  for (const FieldEntry& entry : field_table()) {
    out.push_back({std::string(entry.name), field_value(*this, entry)});
  }
  out.push_back({"type_of_backup", type_of_backup ? OptionValue(*type_of_backup) : OptionValue()});
  out.push_back({"reference_snap_name", reference_snap_name});
  return out;
}

// Checks run in order: the work directory, then the key file only when an algorithm is named, then
// the checks for the operation. The first failure's code is returned, and an operation other than
// "BACKUP" or "RESTORE" passes after the common checks.
int KSModuleArguments::check_args(std::string_view module_operation) const {
  if (!is_existing_directory(work_directory)) {
    KS_LOG_ERROR("You must define backup directory (-d option). Current value: '{}'", work_directory);
    return KSCodes::KS_MODULE_NO_BACKUP_DIRECTORY;
  }
  if (!crypto_algorithm.empty() && !is_existing_regular_file(key_file)) {
    KS_LOG_ERROR(
        "The key file for the cryptographic algorithm is not specified or doesn't exist (-k option). "
        "Current value: '{}'",
        key_file);
    return KSCodes::KS_MODULE_INTERNAL_ERROR;
  }
  if (module_operation == "BACKUP") return _check_args_before_backup();
  if (module_operation == "RESTORE") return _check_args_before_restore();
  return KSCodes::KS_MODULE_NO_ERROR;
}

void KSModuleArguments::resolve_work_directory() {
  // An empty or already absolute work directory is left alone.
  if (work_directory.empty() || work_directory.starts_with('/')) return;
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  // If the current directory cannot be read, the work directory stays relative, and check_args
  // then tests it against the process's current directory anyway.
  if (error) return;
  // For example, a current directory of "/srv" and "out" are joined and normalised into one
  // absolute path under "/srv".
  work_directory = normalize_posix_path(join_path(current.string(), work_directory));
}

void KSModuleArguments::start_args_check(std::string_view module_operation) {
  // Resolving first makes check_args test the absolute work directory. Any failure code is handed
  // to end_process.
  resolve_work_directory();
  if (int rc = check_args(module_operation); rc != KSCodes::KS_MODULE_NO_ERROR) end_process(rc);
}

int KSModuleArguments::_check_args_before_backup() const {
  // Any backup that is not full, an unset type included, needs an existing reference snapshot
  // file.
  if (type_of_backup != KSCodes::BACKUP_TYPE_FULL && !is_existing_regular_file(reference_snapshot)) {
    KS_LOG_ERROR("Unable to unpack reference snapshot file: {}", reference_snapshot);
    return KSCodes::KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME;
  }
  if (archive_name.empty()) {
    KS_LOG_ERROR("You must define archive name (-n option)");
    return KSCodes::KS_MODULE_NO_ARCHIVE_NAME;
  }
  return KSCodes::KS_MODULE_NO_ERROR;
}

int KSModuleArguments::_check_args_before_restore() const {
  // A restore is chosen only for a non-empty record id, so this line is a safeguard for
  // direct callers; like the other restore checks' predecessors it does not stop the run.
  if (record_id.empty()) KS_LOG_ERROR("You must define record ID (-r option)");
  // In autonomous mode, record_id must name an existing archive file.
  if (autonomous && !is_existing_regular_file(record_id)) {
    KS_LOG_ERROR("You must define backup archive (-r option). Current value: '{}'", record_id);
    return KSCodes::KS_MODULE_NO_ARCHIVE_NAME;
  }
  // Every restore needs an existing meta file, and its absence is reported with
  // KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME.
  if (!is_existing_regular_file(record_meta_file)) {
    KS_LOG_ERROR("You must define meta file (-M option). Current value: '{}'", record_meta_file);
    return KSCodes::KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME;
  }
  return KSCodes::KS_MODULE_NO_ERROR;
}

}  // namespace ks
