// Texts of the standard-output directives that the client agent reads, and the
// module-properties template.
#pragma once

#include <string_view>

namespace ks {

// Directive texts. The first four are prefixes directly followed by their value; the two
// listing texts stand on lines of their own around a file listing.
struct KSInfo {
  static constexpr std::string_view MODULE_SETTING = "MODULE SETTING:";
  static constexpr std::string_view MAIN_ARCHIVE_FILENAME = "MAIN ARCHIVE FILENAME:";
  static constexpr std::string_view MAIN_SNAPSHOT_FILENAME = "MAIN SNAPSHOT FILENAME:";
  static constexpr std::string_view MAIN_ARCHIVE_SIGN_FILENAME = "MAIN ARCHIVE SIGN FILENAME:";
  static constexpr std::string_view FILE_LISTING = "FILE LISTING START:";
  static constexpr std::string_view FILE_LISTING_END = "FILE LISTING END";
  static constexpr std::string_view SET_BACKUP_TYPE_TO_FULL = "SET BACKUP TYPE TO FULL";
  // Filled by name (fmt named arguments); ends with a line feed.
  static constexpr std::string_view MODULE_PROPERTIES_MSG =
      "Module properties:\n"
      "  - Does this module support full backup: [{full_supported}]\n"
      "  - Does this module support incremental and differential backup: [{incremental_supported}]\n"
      "  - Can this module view the client's file system: [{browsable_supported}]\n"
      "  - Does this module support secure conversion of backups: [{cryptography_supported}]\n"
      "  - Does this module support deleting resource files: [{delete_resource_supported}]\n"
      "  - Does this module support handling local restrictions: [{local_restriction_supported}]\n"
      "  - Does this module support remote replication: [{replica_supported}]\n"
      "  - Does this module support working in the client's autonomous mode: [{autonomous_mode_supported}]\n"
      "  - Only one data source backup operation is allowed at one time: [{unique_backup_operation}]\n"
      "  - Does this module support granular file restore: [{granular_restore_supported}]\n"
      "  - Location of the module configuration file: [{config_file}]\n"
      "  - A list of required configuration file options: [{config_file_required_keys}]\n"
      "  - Location of the restriction list: [{local_restriction_list}]\n";
};

}  // namespace ks
