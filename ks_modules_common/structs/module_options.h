// What a concrete module declares about itself: author, capabilities, configuration-file
// declarations, defaults, archive settings, and the command-line parser they imply.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/arg_parser.h"
#include "ks_modules_common/structs/option_value.h"
#include "ks_modules_common/structs/templates.h"

namespace ks {

// A text that must be given: it has no default constructor, so a designated initialiser
// that leaves it out does not compile.
struct RequiredText : std::string {
  RequiredText(std::string text) : std::string(std::move(text)) {}
  RequiredText(const char* text) : std::string(text) {}
  RequiredText(std::string_view text) : std::string(text) {}
};

// The declared fields, in declaration order; build with designated initialisers:
//   KSModuleOptions options({.author = "Kestrune", .browsable_supported = false});
struct KSModuleOptionsFields {
  RequiredText author;
  bool full_supported = true;
  bool incremental_supported = false;
  bool browsable_supported = true;
  bool cryptography_supported = true;
  bool delete_resource_supported = false;
  bool local_restriction_supported = false;
  bool replica_supported = false;
  bool autonomous_mode_supported = false;
  bool unique_backup_operation = false;
  bool granular_restore_supported = false;
  bool rest_directory_supported = false;
  bool config_file_exists = false;
  std::optional<std::set<std::string>> config_file_required_keys{};            // none: no key required
  std::optional<std::vector<OptionDefault>> config_options_defaults_collection{};
  std::optional<std::vector<OptionDefault>> extra_options_defaults_collection{};
  std::string custom_backup_directory{};
  bool ksfd_only_full_backup = false;
  // Names of the settings that a backup prints as "MODULE SETTING:" lines and a restore
  // takes back through -e. They are extra options the module reads, besides the standard
  // and the declared ones; only the warnings about unknown extra options use this list.
  std::set<std::string> module_setting_keys{};
};

// The module's declarations after the completion step: autonomous mode switched off and
// `parser` built with the standard options plus the capability options, in the order
// -A, -R (replicas), -c, -l, -L (not browsable), -C, -k (cryptography).
class KSModuleOptions : public KSModuleOptionsFields {
 public:
  static constexpr std::string_view kDisplayName = "Kestrune Module Options";

  explicit KSModuleOptions(KSModuleOptionsFields fields);

  Parser parser;

  // The eighteen fields in declaration order, then parser, for the debug dump.
  std::vector<RecordField> debug_fields() const;
};

// A key set as "{'a', 'b'}" (sorted); "None" when there is none or it is empty.
std::string render_key_set(const std::optional<std::set<std::string>>& keys);

}  // namespace ks
