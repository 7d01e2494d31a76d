// Test-only helpers for the mail storage units.
#include "ks_module_communigate_pro_mail/storage_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace cgmail::testing {

namespace fs = std::filesystem;

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  // Only the final component is kept; "." and ".." never appear, as the iterator skips them.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t lstat_mode(const std::string& path) {
  struct stat st {};
  // Any lstat failure yields 0, and a final symlink is described rather than followed.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace cgmail::testing
