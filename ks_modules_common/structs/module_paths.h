// The file and directory paths of one backup or restore run, all derived once from the
// work directory and the archive name (read from the snapshot tar itself for a restore).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/structs/option_value.h"

namespace ks {

class KSModuleArguments;
class KSModuleOptions;

struct KSModuleFilePaths {
  // Title of the record in the debug dump.
  static constexpr std::string_view kDisplayName = "Kestrune Module Paths";

  // Field order is the order of the debug dump.
  std::string rest_directory;       // empty, or the ".rest" directory of a restore
  std::string ksfd_archive;         // the archiver's local archive
  std::string dsign_file;           // signature file given to the archiver with --dgst
  std::string snapshot_file;        // the snapshot tar handed to the client agent
  std::string snapshot_directory;   // directory packed into the snapshot tar
  std::string meta_file;            // the archiver's meta file inside snapshot_directory
  std::string reference_snap_dir;   // reference snapshot directory of an incremental backup
  std::string reference_meta_file;  // meta file inside reference_snap_dir
  std::string leveldb_dir;          // "leveldb" inside snapshot_directory

  // All fields empty; for tests and for code that fills the fields itself.
  KSModuleFilePaths() = default;

  // Derives every path for `module_operation` ("BACKUP" or "RESTORE"). For a restore the
  // archive name is read from the -M snapshot tar, for an incremental backup the reference
  // name from the -s tar (only when that is an existing regular file). A restore of a module
  // with `rest_directory_supported` creates its ".rest" directory here. Ends the process
  // with KS_MODULE_INTERNAL_ERROR when a snapshot tar holds no meta file; throws
  // std::runtime_error when a tar cannot be read or the rest directory cannot be created.
  KSModuleFilePaths(const KSModuleArguments& module_args, const KSModuleOptions& module_opts,
                    std::string_view module_operation);

  // The archive name stored in the snapshot tar `source_archive`: the first member whose
  // name ends with ".meta", without its directory and extension. Ends the process with
  // KS_MODULE_INTERNAL_ERROR when there is none; throws std::runtime_error when the file
  // is not a readable uncompressed tar.
  static std::string get_meta_file_name(const std::string& source_archive);

  // Creates (one level) the ".rest" directory into which a restore chain is unpacked, when
  // it does not exist yet, and returns its path. Throws std::runtime_error on failure.
  static std::string define_rest_directory(const KSModuleArguments& args);

  // The nine fields in order, for the debug dump.
  std::vector<RecordField> debug_fields() const;
};

// The archive name that a meta-file member stands for: its last component without the
// final extension (leading dots begin no extension, so ".meta" stays ".meta").
[[nodiscard]] std::string archive_name_of_meta_member(std::string_view member);

// The ".rest" directory path of a restore, without creating it: the work directory joined
// with the -i archive, or else the record id (in an autonomous run only the last six
// characters of the record id's base name without ".ksfd"), followed by ".rest".
[[nodiscard]] std::string rest_directory_path(const KSModuleArguments& args);

}  // namespace ks
