// Test-only helpers for the mail storage units: a scratch directory and small file helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace cgmail::testing {

// A fresh directory under the system's temporary directory, removed with its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative`.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes `content` to `path` (created or replaced), creating missing parent directories.
void write_file(const std::string& path, std::string_view content);
// The whole content of `path`; throws when it cannot be read.
std::string read_file(const std::string& path);
// The entry names of `dir` without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string& dir);
// The lstat mode of `path`, 0 when it does not exist.
mode_t lstat_mode(const std::string& path);

}  // namespace cgmail::testing
