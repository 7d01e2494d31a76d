// Feeds hostile management scripts to the reader of the mail server's base directory: it
// answers from the first line that sets BASEFOLDER= or BASEDIRECTORY=, with a path in its
// normal form, and an empty text only when no line sets either. Every setting of the script
// that the in-place test compares is in that normal form too, the reader's among them, and
// the test finds another directory exactly when one of them differs from the reader's. The
// readers of a name outside the settings and of the files the script sources hold their word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ks_module_communigate_pro_mail/account_location.h"
#include "ks_module_communigate_pro_mail/management_script.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/text_rules.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "base_folder_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  bool sets = false;
  for (std::string_view line : ks::split_lines(script)) {
    if (line.starts_with("BASEFOLDER=") || line.starts_with("BASEDIRECTORY=")) {
      sets = true;
      break;
    }
  }
  const std::string base = cgmail::base_folder_from_script(script);
  require(base.empty() != sets, "a base directory without a line that sets it, or none with one");
  const std::vector<std::string> settings = cgmail::base_folder_settings(script);
  for (const std::string& setting : settings) {
    require(!setting.empty() && ks::normalize_posix_path(setting) == setting, "a setting not in its normal form");
    require(setting.find_first_of("\r\n") == std::string::npos, "a setting over more than one line");
  }
  const std::string other = cgmail::other_base_folder_setting(script, base).directory;
  const bool all_agree = std::all_of(settings.begin(), settings.end(), [&](const std::string& s) { return s == base; });
  require(other.empty() == all_agree, "another directory found where all settings agree, or none where one differs");
  // The in-place test's readers of what the shell may do besides: a line found is one of the
  // script's lines; every file sourced is an absolute path that no expansion is left in.
  const std::string named = cgmail::base_folder_named_otherwise(script);
  if (!named.empty()) {
    const std::vector<std::string_view> lines = ks::split_lines(script);
    require(std::find(lines.begin(), lines.end(), std::string_view(named)) != lines.end(),
            "a line found that the script does not hold");
  }
  const cgmail::SourcedFiles sourced = cgmail::sourced_files(script, "/var/CG");
  for (const std::string& path : sourced.paths) {
    require(path.starts_with('/') && path.find_first_of("$`*?[~\\\"'") == std::string::npos,
            "a sourced file that only the shell can tell");
  }
  if (base.empty()) return 0;
  require(std::find(settings.begin(), settings.end(), base) != settings.end(), "the reader's line is no setting");
  require(ks::normalize_posix_path(base) == base, "a base directory not in its normal form");
  require(base.find_first_of("\r\n") == std::string::npos, "a base directory over more than one line");
  const std::string absolute = cgmail::normalize_absolute(base);
  require(cgmail::normalize_absolute(absolute) == absolute && !absolute.starts_with("//"),
          "an absolute form that changes again");
  return 0;
}
