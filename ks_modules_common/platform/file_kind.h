// What a path names on disk, following symbolic links as the file tests of the framework
// do; answers false for a missing path or one that cannot be examined.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ks {

inline bool is_existing_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool is_existing_regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool path_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace ks
