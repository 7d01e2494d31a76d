// Completion step and debug view of the module options record.
#include "ks_modules_common/structs/module_options.h"

namespace ks {
namespace {

// An absent collection becomes a null value, which the debug dump prints as None. A present one
// becomes "[a, b]" built from each entry's render(), so an empty collection gives "[]".
OptionValue defaults_value(const std::optional<std::vector<OptionDefault>>& defaults) {
  if (!defaults.has_value()) return OptionValue();
  std::string text = "[";
  for (size_t i = 0; i < defaults->size(); ++i) {
    if (i > 0) text += ", ";
    text += (*defaults)[i].render();
  }
  return OptionValue(text + "]");
}

}  // namespace

// text.size() > 1 is false only while text holds just "{", so no separator goes before the first
// key; keys come out in the set's sorted order.
std::string render_key_set(const std::optional<std::set<std::string>>& keys) {
  if (!keys.has_value() || keys->empty()) return "None";
  std::string text = "{";
  for (const std::string& key : *keys) {
    if (text.size() > 1) text += ", ";
    text += "'" + key + "'";
  }
  return text + "}";
}

// The parser is built from the author before the body runs, and the order of the add calls below
// is the order the specific options take in the parser and its help.
KSModuleOptions::KSModuleOptions(KSModuleOptionsFields fields)
    : KSModuleOptionsFields(std::move(fields)), parser(author) {
  // Autonomous mode is switched off whatever the module declared.
  autonomous_mode_supported = false;
  if (replica_supported) {
    parser.add_specific_arguments(Argument::REPLICA_RESOURCE, Argument::REPLICA_RECORD_ID);
  }
  // The list options are added when the module is not browsable.
  if (!browsable_supported) {
    parser.add_specific_arguments(Argument::LIST_HEADERS, Argument::LIST_RESOURCES,
                                  Argument::LIST_RESOURCES_WITH_HEADERS);
  }
  if (cryptography_supported) {
    parser.add_specific_arguments(Argument::CRYPTO_ALGORITHM, Argument::KEY_FILE);
  }
}

// An absent required-key set gives a null value, while a present but empty one is rendered as the
// text "None".
std::vector<RecordField> KSModuleOptions::debug_fields() const {
  return {
      {"author", std::string(author)},
      {"full_supported", full_supported},
      {"incremental_supported", incremental_supported},
      {"browsable_supported", browsable_supported},
      {"cryptography_supported", cryptography_supported},
      {"delete_resource_supported", delete_resource_supported},
      {"local_restriction_supported", local_restriction_supported},
      {"replica_supported", replica_supported},
      {"autonomous_mode_supported", autonomous_mode_supported},
      {"unique_backup_operation", unique_backup_operation},
      {"granular_restore_supported", granular_restore_supported},
      {"rest_directory_supported", rest_directory_supported},
      {"config_file_exists", config_file_exists},
      {"config_file_required_keys", config_file_required_keys.has_value()
                                        ? OptionValue(render_key_set(config_file_required_keys))
                                        : OptionValue()},
      {"config_options_defaults_collection", defaults_value(config_options_defaults_collection)},
      {"extra_options_defaults_collection", defaults_value(extra_options_defaults_collection)},
      {"custom_backup_directory", custom_backup_directory},
      {"ksfd_only_full_backup", ksfd_only_full_backup},
      {"parser", "<Parser of " + parser.module_name + " by " + parser.author + ">"},
  };
}

}  // namespace ks
