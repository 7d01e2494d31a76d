// Settings object: derivation of the per-program values and the one lazily built instance.
#include "ks_modules_common/core/presets.h"

#include <cstdlib>

#include "ks_modules_common/core/logger.h"

namespace ks {

std::string module_name_from_main_unit(std::string_view main_unit_name) {
  if (size_t slash = main_unit_name.rfind('/'); slash != std::string_view::npos) {
    main_unit_name.remove_prefix(slash + 1);
  }
  return std::string(main_unit_name.substr(0, main_unit_name.find('.')));
}

std::string module_alias_of(std::string_view module_name) {
  std::string alias;
  constexpr std::string_view kPrefix = KSPresets::KS_MODULE_PREFIX;
  while (!module_name.empty()) {
    if (module_name.starts_with(kPrefix)) {
      module_name.remove_prefix(kPrefix.size());
      continue;
    }
    alias += module_name.front();
    module_name.remove_prefix(1);
  }
  return alias;
}

bool debug_switch_from(const char* env_value) {
  return env_value != nullptr && std::string_view(env_value) == "True";
}

std::string framework_version() {
  return std::string(KSPresets::HIGH_VERSION) + "." + std::string(KSPresets::LOW_VERSION);
}

KSPresets::KSPresets(std::string_view main_unit_name, const char* debug_env)
    : MODULE_NAME(module_name_from_main_unit(main_unit_name)),
      MODULE_ALIAS(module_alias_of(MODULE_NAME)),
      CONFIG_FILE(std::string(KESTRUNE_HOME) + "/etc/" + MODULE_NAME + ".conf"),
      DEBUG(debug_switch_from(debug_env)),
      LOCAL_RESTRICTION_LIST(std::string(KSPaths::LOCAL_RESTRICTION_LIST) + MODULE_ALIAS) {}

const KSPresets& setts() {
  // Function-local: built on first use, so no unit can observe it half-made, and
  // logging is configured before anyone can log.
  static const KSPresets* const instance = [] {
    static const KSPresets presets(kModuleName, std::getenv("DEBUG"));
    _init_logger(presets.DEBUG, presets.LOG_NAME, presets.MODULE_NAME);
    return &presets;
  }();
  return *instance;
}

}  // namespace ks
