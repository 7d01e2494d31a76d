// Debug printer.
#include "ks_modules_common/utils/debug_printer.h"

#include "ks_modules_common/core/logger.h"

namespace ks {

std::string render_debug_record(std::string_view display_name, const std::vector<RecordField>& fields) {
  std::string items;
  for (const RecordField& field : fields) {
    // Only an empty text is skipped. False, zero, None and an empty list still appear.
    if (field.value.is_text() && field.value.as_text().empty()) continue;
    items += field.name + ": '" + field.value.str() + "',\n";
  }
  // With every field skipped, the brackets meet, as in "Collection of R:\n[]".
  return "Collection of " + std::string(display_name) + ":\n[" + items + "]";
}

void print_debug_variables(std::string_view display_name, const std::vector<RecordField>& fields) {
  KS_LOG_DEBUG("{}", render_debug_record(display_name, fields));
}

}  // namespace ks
