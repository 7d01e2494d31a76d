// Text form of declared defaults.
#include "ks_modules_common/structs/templates.h"

namespace ks {

// Range items and the default both go through repr, so text appears quoted, as in
// check_range=['a', 'b']; an empty range renders as [].
std::string OptionDefault::render() const {
  std::string range = "[";
  for (size_t i = 0; i < check_range.size(); ++i) {
    if (i > 0) range += ", ";
    range += check_range[i].repr();
  }
  range += "]";
  return "OptionDefault(option_name='" + option_name + "', check_range=" + range +
         ", default_value=" + default_value.repr() + ")";
}

}  // namespace ks
