// Test-only helpers for the mail storage units.
#include "ks_module_communigate_pro_mail/storage/test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace cgmail::testing {

namespace fs = std::filesystem;

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  // The iterator itself leaves out "." and ".." and throws std::filesystem::filesystem_error when
  // `dir` cannot be opened; sorting makes the result independent of the file system's listing
  // order.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t lstat_mode(const std::string& path) {
  struct stat st {};
  // Any lstat failure gives 0, not only a missing path; a final symlink is described, not
  // followed.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::map<std::string, std::string> tree_contents(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are relative to `root`, e.g. "/tmp/x/a/b" under root "/tmp/x" becomes "a/b".
    const std::string name = entry.path().lexically_relative(root).string();
    // Tested before is_directory, which follows links; the iterator does not descend through
    // linked directories by default.
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "<dir>";
    } else {
      tree[name] = read_file(entry.path().string());
    }
  }
  return tree;
}

}  // namespace cgmail::testing
