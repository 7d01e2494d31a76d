// Test-only fixtures for the input readers and the snapshot tar: a scratch directory
// removed at the end of a test, small file helpers, and crafted tar archives.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ks::fixtures {

// A fresh directory, removed with its content.
class ScratchDir {
 public:
  // A new directory in the temporary directory, or in `parent` when given.
  explicit ScratchDir(const std::string& parent = {});
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative`.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Runs `body` in a child process that has become the account `account` (its groups dropped),
// and returns what `body` returned; "could not become <account>" when the child could not.
std::string as_account(uid_t account, const std::function<std::string()>& body);

// Writes `content` to `path`, creating missing parent directories.
void write_file(const std::string& path, std::string_view content);
// The whole content of `path`; throws when it cannot be read.
std::string read_file(const std::string& path);

// One member of a crafted tar.
struct FixtureMember {
  enum class Type { file, directory, symlink, hardlink, character_device, fifo };
  std::string name;
  Type type = Type::file;
  std::string content_or_target;  // file content, or the link target
  unsigned permissions = 0;       // 0: the usual bits of the type
};

enum class FixtureFormat { ustar, pax, gnutar, v7 };

// Writes an uncompressed tar holding exactly `members`, in order, names taken as given.
void write_fixture_tar(const std::string& path, const std::vector<FixtureMember>& members,
                       FixtureFormat format = FixtureFormat::ustar);

// Writes a gzip-compressed tar with one small file.
void write_gzip_tar(const std::string& path);

}  // namespace ks::fixtures
