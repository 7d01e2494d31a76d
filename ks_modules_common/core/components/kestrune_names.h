// Short words and the names of a module's standard extended settings.
#pragma once

#include <string_view>

namespace ks {

// Every word here is inherited by KSPresets, so each is reachable as setts().NAME. The four
// compression words pair with COMPRESSION_NONE..BEST of KSCodes by name only: nothing in this
// struct maps one to the other, and "None" alone is capitalised.
struct KSNames {
  static constexpr std::string_view COMPRESSION_NONE_STR = "None";
  static constexpr std::string_view COMPRESSION_FAST_STR = "fast";
  static constexpr std::string_view COMPRESSION_OPTIMAL_STR = "optimal";
  static constexpr std::string_view COMPRESSION_BEST_STR = "best";
  static constexpr std::string_view MODULE_KSD_HASH_ALGORITHM = "ksd_hash_algorithm";
  static constexpr std::string_view MODULE_KSD_HASH_LENGTH = "ksd_hash_length";
  static constexpr std::string_view MODULE_KSD_BLOCK_SIZE = "ksd_block_size";
  // The restore procedure looks up "last" and "without_deployment_restore" in the extra options by
  // their literal text; without a truthy "last" it returns before any deployment.
  static constexpr std::string_view MODULE_LAST_ARCHIVE_FILE = "last";
  static constexpr std::string_view MODULE_TMP_CATALOG = "tmp_catalog";
  static constexpr std::string_view MODULE_WITHOUT_DEPLOYMENT_RESTORE = "without_deployment_restore";
  static constexpr std::string_view MODULE_GRANULAR_RESTORE = "granular_restore";
  static constexpr std::string_view MODULE_DEFAULT_RESTORED_FILENAME = "restored";
  static constexpr std::string_view DSIGN_DEFAULT_HASH = "md5";
};

}  // namespace ks
