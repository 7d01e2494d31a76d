// Small records that carry values between the framework and a concrete module: declared
// defaults, settings handed back to the client agent, the backup preparation's answer
// and the module's own buffer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ks_modules_common/structs/option_value.h"

namespace ks {

// One declared default of a configuration key or extra option. A missing or false value
// takes default_value; so does a value outside a non-empty check_range.
struct OptionDefault {
  std::string option_name;
  std::vector<OptionValue> check_range;  // empty: any value is allowed
  OptionValue default_value{};

  // "OptionDefault(option_name='k', check_range=['a', 'b'], default_value='a')".
  std::string render() const;
};

// One setting that a backup hands back to the client agent ("MODULE SETTING:" name:value).
struct ModuleSetting {
  std::string option_name;
  std::string value;
};

// Answer of a module's backup preparation. backup_list and relative_path are read only
// when process_status is KS_MODULE_NO_ERROR.
struct BackupData {
  int process_status = 0;
  std::optional<std::vector<std::string>> backup_list{};  // nullopt when preparation failed
  std::string relative_path = "/";                        // the archiver runs from here
};

// The concrete module's values between its hooks within one run, by names of its choice.
// The framework stores nothing here.
// Use meta.set(name, value) and meta.find(name).
struct KSModuleBuffer {
  OptionValue meta = OptionValue::map();
};

}  // namespace ks
