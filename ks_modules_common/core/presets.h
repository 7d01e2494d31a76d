// The process's settings object: the constant tables plus the values derived from the
// running program (module name, alias, configuration file, debug switch).
#pragma once

#include <string>
#include <string_view>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/components/kestrune_info.h"
#include "ks_modules_common/core/components/kestrune_names.h"
#include "ks_modules_common/core/components/kestrune_paths.h"

namespace ks {

// Name of the program's main unit, fixed when each program is built (never argv[0]).
// Every program linking the framework defines it (CMake: ks_set_module_name).
extern const std::string_view kModuleName;

// The one place where the POSIX choice is made.
inline constexpr bool IS_POSIX = true;

namespace detail {
inline constexpr std::string_view kBinKsd = "/bin/ksd";
inline constexpr std::string_view kBinKsfd = "/bin/ksfd";
}  // namespace detail

// Paths of operating-system and product tools. The product's own tools live under the
// installation root, so a test tree can hold stand-ins for them.
struct OSUtilsPaths {
  static constexpr std::string_view TAR = "/bin/tar";
  static constexpr std::string_view DD = "/bin/dd";
  static constexpr std::string_view GZIP = "/bin/gzip";
  static constexpr std::string_view XZ = "/usr/bin/xz";
  static constexpr std::string_view PIGZ = "/usr/bin/pigz";
  static constexpr std::string_view KSD = detail::ConcatText<detail::kRoot, detail::kBinKsd>::value;
  static constexpr std::string_view KSFD = detail::ConcatText<detail::kRoot, detail::kBinKsfd>::value;
  static constexpr std::string_view IONICE = "/usr/bin/ionice";
  static constexpr std::string_view RPCINFO = "/usr/bin/rpcinfo";
};

// Settings of one process: every table entry under its own name, plus derived values.
// Built once (see setts()); nothing changes it afterwards.
class KSPresets : public KSCodes, public KSInfo, public KSPaths, public KSNames, public OSUtilsPaths {
 public:
  // main_unit_name: the program's main-unit name; debug_env: the value of the
  // environment variable DEBUG, or nullptr when it is absent.
  KSPresets(std::string_view main_unit_name, const char* debug_env);

  static constexpr std::string_view LOG_NAME = "root";
  const std::string MODULE_NAME;
  const std::string MODULE_ALIAS;
  static constexpr std::string_view HIGH_VERSION = "2";
  static constexpr std::string_view LOW_VERSION = "0";
  static constexpr std::string_view KS_MODULE_PREFIX = "ks_module_";
  static constexpr bool POSIX_ENVIRONMENT = IS_POSIX;
  const std::string CONFIG_FILE;
  static constexpr int KSFD_TERM_TRIES = 5;
  static constexpr std::string_view M_SEP = "|";
  const bool DEBUG;
  // The table's prefix followed by MODULE_ALIAS; hides KSPaths::LOCAL_RESTRICTION_LIST.
  const std::string LOCAL_RESTRICTION_LIST;
};

// The process's settings object. Built on first use from kModuleName and the
// environment variable DEBUG (read once), which also configures logging; safe to call
// from any point of the program, static initialisation included.
const KSPresets& setts();

// Module name of a main unit's file name: its last path component up to the first ".".
std::string module_name_from_main_unit(std::string_view main_unit_name);
// The module name with every "ks_module_" removed.
std::string module_alias_of(std::string_view module_name);
// True exactly when the DEBUG variable is present and is the text "True".
bool debug_switch_from(const char* env_value);
// "<HIGH_VERSION>.<LOW_VERSION>".
std::string framework_version();

}  // namespace ks
