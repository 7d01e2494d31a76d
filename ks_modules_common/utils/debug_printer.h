// Debug dump of a record: one DEBUG log record listing the record's non-empty fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/structs/option_value.h"

namespace ks {

// The dump's message: "Collection of <display_name>:\n[" then "name: 'value',\n" for each
// field whose value is not the empty text, then "]".
std::string render_debug_record(std::string_view display_name, const std::vector<RecordField>& fields);

// Logs render_debug_record(...) at DEBUG level (dropped unless debug logging is on).
void print_debug_variables(std::string_view display_name, const std::vector<RecordField>& fields);

// A record with a display name and its fields: KSModuleArguments, KSModuleOptions, ...
template <typename Record>
concept DebugPrintable = requires(const Record& record) {
  { Record::kDisplayName } -> std::convertible_to<std::string_view>;
  { record.debug_fields() } -> std::convertible_to<std::vector<RecordField>>;
};

template <DebugPrintable Record>
void print_debug_variables(const Record& record) {
  print_debug_variables(Record::kDisplayName, record.debug_fields());
}

}  // namespace ks
