// Extra-options and configuration-file readers.
#include "ks_modules_common/utils/module_parsers.h"

#include <algorithm>

#include <fmt/format.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/utils/module_utils.h"
#include "ks_modules_common/utils/yaml_loader.h"

namespace ks {
namespace {

void complete_standard_keys(OptionValue& options) {
  for (const auto& entry : kestrune_extra_options) {
    const OptionValue* current = options.find(entry.key);
    if (current == nullptr || (current->is_text() && current->as_text().empty())) {
      options.set(entry.key, entry.default_value());
      continue;
    }
    const std::string& text = current->as_text();
    if (entry.kind == ExtraOptionEntry::Kind::flag)
      options.set(entry.key, OptionValue(entry.allows(text)));
    else if (!entry.allows(text))
      options.set(entry.key, entry.default_value());
  }
}

// A flag reads any text, false for all but its true texts; only a text that says neither
// true nor false is worth a warning, as "f" and "false" are the usual way to clear one.
// Letter case counts: "True" or "F" clears a flag like any other text, so it is warned of.
bool reads_as_truth_value(const ExtraOptionEntry& flag, std::string_view text) {
  return flag.allows(text) || text == "f" || text == "false";
}

const ExtraOptionEntry* standard_entry(std::string_view key) {
  for (const auto& entry : kestrune_extra_options)
    if (entry.key == key) return &entry;
  return nullptr;
}

// The configuration as a map; a YAML error or a top level other than a mapping is logged
// and yields the empty map, so a required key then fails with status 2.
OptionValue read_config_map(const std::string& config_path) {
  auto loaded = yaml::load_document(read_text_file(config_path));
  if (loaded.error.empty() && !loaded.document.is_null() && !loaded.document.is_map())
    loaded.error = "the top level of the document is not a mapping";
  if (!loaded.error.empty()) {
    KS_LOG_WARNING("Unable to parse '{}'. Reason: {}", config_path, loaded.error);
    return OptionValue::map();
  }
  if (loaded.document.is_null()) return OptionValue::map();
  return std::move(loaded.document);
}

// A value as it would be given with -e: a flag as "t" or "f", the spelling of the module's own
// flags, so that every WARNING names what the operator can write.
std::string as_given(const OptionValue* value) {
  if (value == nullptr) return {};
  if (value->is_bool()) return value->as_bool() ? "t" : "f";
  return value->str();
}

}  // namespace

OptionValue ExtraOptionEntry::default_value() const {
  if (kind == Kind::flag) return OptionValue(default_flag);
  return OptionValue(default_text);
}

bool ExtraOptionEntry::allows(std::string_view value) const {
  if (allowed[0].empty()) return true;
  for (auto text : allowed) {
    if (text.empty()) continue;
    if (text == value) return true;
  }
  return false;
}

OptionValue split_extra_options(std::string_view param_string) {
  OptionValue options = OptionValue::map();
  std::size_t start = 0;
  while (start <= param_string.size()) {
    std::size_t end = param_string.find(',', start);
    if (end == std::string_view::npos) end = param_string.size();
    auto item = param_string.substr(start, end - start);
    start = end + 1;
    auto colon = item.find(':');
    auto key = item.substr(0, colon);
    if (key.empty()) continue;
    auto value = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
    options.set(key, OptionValue(value));
  }
  return options;
}

OptionValue extra_options_parser(std::string_view param_string,
                                 const std::optional<std::vector<OptionDefault>>& checks_collection) {
  OptionValue options = split_extra_options(param_string);
  complete_standard_keys(options);
  custom_checks(options, checks_collection);
  return options;
}

std::vector<std::string> extra_option_warnings(std::string_view param_string, const OptionValue& options,
                                               const std::optional<std::vector<OptionDefault>>& checks_collection,
                                               const std::set<std::string>& setting_keys) {
  std::vector<std::string> warnings;
  const OptionValue given = split_extra_options(param_string);
  for (const auto& [key, value] : given.as_map()) {
    const std::string& text = value.as_text();
    const ExtraOptionEntry* standard = standard_entry(key);
    const bool flag = standard != nullptr && standard->kind == ExtraOptionEntry::Kind::flag;
    bool refused = standard != nullptr && !text.empty() &&
                   !(flag ? reads_as_truth_value(*standard, text) : standard->allows(text));
    bool declared = false;
    if (checks_collection) {
      for (const auto& check : *checks_collection) {
        if (check.option_name != key) continue;
        declared = true;
        // The declaration sees the flag's truth value, never its text, which the flag rule
        // above has judged alone; a module that replaces the value asked for must say so.
        if (flag) {
          const OptionValue* used = options.find(key);
          if (!text.empty() && !refused && used != nullptr && used->truthy() != standard->allows(text)) refused = true;
          continue;
        }
        const auto& range = check.check_range;
        if (!text.empty() && !range.empty() && std::find(range.begin(), range.end(), OptionValue(text)) == range.end())
          refused = true;
      }
    }
    if (standard == nullptr && !declared && !setting_keys.contains(key)) {
      warnings.push_back(fmt::format("Ignoring the unknown extra option '{}' with the value '{}'", key, text));
    } else if (refused) {
      warnings.push_back(fmt::format("The extra option '{}' does not take the value '{}': '{}' is used instead", key,
                                     text, as_given(options.find(key))));
    }
  }
  return warnings;
}

OptionValue config_options_parser(const std::string& config_path,
                                  const std::optional<std::set<std::string>>& required_keys,
                                  const std::optional<std::vector<OptionDefault>>& checks_collection) {
  bool keys_required = required_keys && !required_keys->empty();
  OptionValue config = OptionValue::map();
  if (!is_existing_regular_file(config_path)) {
    // A pipe, a device or a directory at the path is there all the same: "not found" would
    // send the operator looking for a file that exists.
    if (path_exists(config_path)) {
      KS_LOG_WARNING("The module's configuration file '{}' is not a regular file.", config_path);
    } else {
      KS_LOG_WARNING("The module's configuration file '{}' was not found.", config_path);
    }
    if (keys_required) {
      KS_LOG_ERROR("There are no values for the required parameters '{}' of the configuration file.",
                   render_key_set(required_keys));
      end_process(setts().KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
    }
  } else {
    config = read_config_map(config_path);
    if (keys_required) {
      for (const auto& key : *required_keys) {
        const OptionValue* value = config.find(key);
        if (value != nullptr && value->truthy()) continue;
        KS_LOG_ERROR("Check the configuration file '{}', the necessary information is missing.", config_path);
        end_process(setts().KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
      }
    }
  }
  custom_checks(config, checks_collection);
  return config;
}

}  // namespace ks
