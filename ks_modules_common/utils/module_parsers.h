// Readers of a run's settings besides the command line: the extra-options string (-e)
// with its standard keys, and the module's YAML configuration file. Both complete their
// result with the module's declared defaults (custom_checks).
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/structs/option_value.h"
#include "ks_modules_common/structs/templates.h"

namespace ks {

// One standard extra option. A text key keeps only its allowed values (any value when
// there are none); a flag is true only for one of its allowed texts.
struct ExtraOptionEntry {
  enum class Kind { text, flag };
  std::string_view key;
  Kind kind;
  std::string_view default_text;  // text keys
  bool default_flag;              // flags
  std::array<std::string_view, 2> allowed;  // unused slots are empty

  // The default as a value of the entry's kind.
  OptionValue default_value() const;
  // True when `value` is exactly one of the allowed texts, letter case included; always
  // true without allowed values.
  bool allows(std::string_view value) const;
};

// The standard extra options, in the order in which they are completed.
inline constexpr std::array<ExtraOptionEntry, 8> kestrune_extra_options = {{
    {"ksd_hash_algorithm", ExtraOptionEntry::Kind::text, "sha1", false, {}},
    {"ksd_hash_length", ExtraOptionEntry::Kind::text, "512", false, {"512", "256"}},
    {"ksd_block_size", ExtraOptionEntry::Kind::text, "16384", false, {}},
    {"granular_restore", ExtraOptionEntry::Kind::text, "no", false, {"no", "yes"}},
    {"without_deployment_restore", ExtraOptionEntry::Kind::text, "yes", false, {"no", "yes"}},
    {"file_list", ExtraOptionEntry::Kind::flag, "", false, {"t", "true"}},
    {"numeric_owner", ExtraOptionEntry::Kind::flag, "", false, {"t", "true"}},
    {"last", ExtraOptionEntry::Kind::flag, "", true, {"t", "true"}},
}};

// Reads the extra-options string (whitespace already removed): comma-separated items of
// key, ":" and value (the first colon ends the key; no colon: empty value; an empty key
// is skipped; a later item wins), then completes the standard keys from
// kestrune_extra_options and applies `checks_collection`. Returns a map; never fails.
[[nodiscard]] OptionValue extra_options_parser(
    std::string_view param_string,
    const std::optional<std::vector<OptionDefault>>& checks_collection = std::nullopt);

// The warnings that the items of an extra-options string deserve, in item order (a later
// item for the same key replaces an earlier one): a key that is neither standard, nor
// declared in `checks_collection`, nor one of `setting_keys`; and a non-empty value that
// the standard table or a declaration does not take, with the value used instead, read
// from `options` (the result of extra_options_parser for the same string and
// declarations). A flag takes without a word the texts that say true or false exactly:
// "t", "true", "f" and "false" ("True" or "F" clears it, with a warning). An empty value
// asks for the default and is no mistake.
[[nodiscard]] std::vector<std::string> extra_option_warnings(
    std::string_view param_string, const OptionValue& options,
    const std::optional<std::vector<OptionDefault>>& checks_collection,
    const std::set<std::string>& setting_keys);

// Reads the YAML configuration file `config_path` into a map and applies
// `checks_collection`. A missing file (or one that is no regular file), a YAML error and
// a top level that is not a mapping each give a warning and the empty map; then, when
// `required_keys` is not empty and a required key is absent or false, the process ends
// with KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE after an error line. Required keys are
// tested before the defaults are applied. Throws std::runtime_error when the file exists
// but cannot be read.
[[nodiscard]] OptionValue config_options_parser(
    const std::string& config_path,
    const std::optional<std::set<std::string>>& required_keys = std::nullopt,
    const std::optional<std::vector<OptionDefault>>& checks_collection = std::nullopt);

// The map parsed from the extra-options string before the standard keys are completed
// (exposed for tests).
[[nodiscard]] OptionValue split_extra_options(std::string_view param_string);

}  // namespace ks
