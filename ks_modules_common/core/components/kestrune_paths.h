// Absolute paths of the product's installation, all derived at compile time from the
// build's installation root.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "ks_modules_common/core/components/build_config.h"

namespace ks {
namespace detail {

// The texts of Parts... laid end to end, as a constant with static storage. The parts
// must be constants with static storage themselves (namespace-scope constexpr views).
template <const std::string_view&... Parts>
struct ConcatText {
  static constexpr std::size_t kSize = (Parts.size() + ... + 0);
  static constexpr std::array<char, kSize + 1> kStorage = [] {
    std::array<char, kSize + 1> out{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view value{kStorage.data(), kSize};
};

inline constexpr std::string_view kRoot = build::kInstallRoot;
inline constexpr std::string_view kRestrictionListTail = "/etc/kestrune_restriction.list.";
inline constexpr std::string_view kTaskSecretTail = "/var/tasks/task_secret_";
inline constexpr std::string_view kKeysTail = "/keys";
inline constexpr std::string_view kMasterKeyTail = "/master-key";
inline constexpr std::string_view kSecretKeyTail = "/secret-key.pem";
inline constexpr std::string_view kPublicKeyTail = "/public-key.pem";
inline constexpr std::string_view kKeyDir = ConcatText<kRoot, kKeysTail>::value;

}  // namespace detail

// Installation paths. None ends with "/". LOCAL_RESTRICTION_LIST here is the common
// prefix; the settings object appends the module's alias to it.
struct KSPaths {
  static constexpr std::string_view KESTRUNE_HOME = detail::kRoot;
  static constexpr std::string_view LOCAL_RESTRICTION_LIST =
      detail::ConcatText<detail::kRoot, detail::kRestrictionListTail>::value;
  static constexpr std::string_view TASK_SECRET_FILE =
      detail::ConcatText<detail::kRoot, detail::kTaskSecretTail>::value;
  static constexpr std::string_view KSCRYPT_KEY_DIR = detail::kKeyDir;
  static constexpr std::string_view KSCRYPT_KEY_FILE =
      detail::ConcatText<detail::kKeyDir, detail::kMasterKeyTail>::value;
  static constexpr std::string_view DSIGN_PASS_PHRASE_FILE = KSCRYPT_KEY_FILE;
  static constexpr std::string_view DSIGN_SECRET_KEY =
      detail::ConcatText<detail::kKeyDir, detail::kSecretKeyTail>::value;
  static constexpr std::string_view DSIGN_PUBLIC_KEY =
      detail::ConcatText<detail::kKeyDir, detail::kPublicKeyTail>::value;
  static constexpr std::string_view DSIGN_FILE_EXTENSION = ".signature";
  static constexpr std::string_view SNAP_DIR_EXTENSION = ".snap_dir";
  static constexpr std::string_view SNAP_FILE_EXTENSION = ".snap";
};

}  // namespace ks
