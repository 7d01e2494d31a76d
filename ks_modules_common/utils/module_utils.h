// Framework checks around module inputs: the declared-defaults check applied to the
// readers of module_parsers, and the host's local restriction list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/structs/option_value.h"
#include "ks_modules_common/structs/templates.h"

namespace ks {

// Applies declared defaults to `options` (a map) in list order: a false or absent value
// takes the declaration's default_value; so does a value outside a non-empty
// check_range. Later declarations see what earlier ones left. No list: no change.
void custom_checks(OptionValue& options,
                   const std::optional<std::vector<OptionDefault>>& checks_collection);

// The whole content of the file at `path`, read through read_bounded_file without a size
// cap. Throws std::runtime_error (naming the path) when it cannot be read, a directory, a
// named pipe or a device included.
[[nodiscard]] std::string read_text_file(const std::string& path);

// The entries of a restriction list text: lines trimmed of white space at both ends,
// empty lines and lines starting with "#" left out, in file order.
[[nodiscard]] std::vector<std::string> parse_restriction_entries(std::string_view text);

// What the archiver must leave out: for every resource and entry, in that order, the
// resource when it begins with the entry, else the entry when it begins with the resource
// (text prefixes, not path components). A resource covered twice appears twice.
[[nodiscard]] std::vector<std::string> match_restrictions(const std::vector<std::string>& resources,
                                                          const std::vector<std::string>& entries);

// The exclusions for `resources` under the list file `restrictions_list` (empty result
// when the file does not exist or there are no resources). Ends the process with
// KS_MODULE_BACKUP_ERROR after an error line when every resource is excluded. Ends it
// with KS_MODULE_ERROR_WRONG_OPERATION after an error line when the path exists but is not
// a regular file (a directory, a named pipe, a device), is larger than 4 MiB, or cannot be
// read.
[[nodiscard]] std::vector<std::string> check_local_restrictions(const std::vector<std::string>& resources,
                                                                const std::string& restrictions_list);
// The same with the settings' LOCAL_RESTRICTION_LIST.
[[nodiscard]] std::vector<std::string> check_local_restrictions(const std::vector<std::string>& resources);

}  // namespace ks
