// The snapshot tar: packs the archiver's snapshot directory into an uncompressed tar that
// travels to the client agent, and unpacks such a tar (from any standard tar writer) on
// the way back. Works on joined paths only: it never changes the working directory.
#pragma once

#include <string>
#include <vector>

namespace ks {

class KSModuleArguments;
struct KSModuleFilePaths;

// One member of a tar as the reader sees it.
struct TarMember {
  enum class Type { file, directory, symlink, hardlink, other };
  std::string name;  // as stored, a directory's trailing "/" included when stored so
  Type type = Type::other;
  std::string link_target;  // symlink text or hard-link member name
};

// Reads the members of the uncompressed tar at `path`, in archive order, without
// extracting. Throws std::runtime_error (naming the path) when the file cannot be opened
// or is not an uncompressed tar, or (naming the library) when libarchive cannot be loaded.
[[nodiscard]] std::vector<TarMember> read_tar_members(const std::string& path);

// The member name under which `object` is stored: an absolute text becomes its base name
// (empty when it ends with "/"), a relative one stays as it is.
[[nodiscard]] std::string tar_member_name(const std::string& object);

class TarWrapper {
 public:
  // Keeps references to the driver's records; both must outlive the wrapper.
  TarWrapper(const KSModuleArguments& arguments, const KSModuleFilePaths& module_paths);
  TarWrapper(const TarWrapper&) = delete;
  TarWrapper& operator=(const TarWrapper&) = delete;

  // Writes `module_paths.snapshot_file` (relative to `relative_path` when relative) with
  // each object of `arch_objects` under its member name, looked up in `relative_path`;
  // a directory goes in with everything below it, symbolic links as links. A missing
  // object is skipped with a warning. Returns KS_MODULE_NO_ERROR, or
  // KS_MODULE_INTERNAL_ERROR when `relative_path` is not a directory or libarchive cannot
  // be loaded (nothing written).
  // Throws std::runtime_error when the archive cannot be written or an object read.
  [[nodiscard]] int make_archive(const std::vector<std::string>& arch_objects,
                                 const std::string& relative_path = ".") const;

  // Extracts every member of `archive_name` into the rest directory (when set) or the
  // work directory, then deletes the archive unless the run is autonomous. The archive is
  // read once, from one open descriptor, and each member is judged as it is extracted,
  // below a descriptor of the destination and without following any symbolic link.
  // Returns KS_MODULE_NO_ERROR; KS_MODULE_FILE_NOT_FOUND_ERROR when the archive is not a
  // regular file; KS_MODULE_INTERNAL_ERROR when the destination is missing, libarchive
  // cannot be loaded, or a member would land outside it (an absolute name, "..", a path
  // through a symbolic link, a hard link out) or is a device, pipe or socket: then what
  // the archive had created so far is removed again (files it replaced stay replaced).
  // Set-user-ID and set-group-ID bits are not restored, and other permission bits only as
  // the umask allows. Throws std::runtime_error when the archive is not a readable
  // uncompressed tar or a member cannot be written.
  [[nodiscard]] int unpack_archive(const std::string& archive_name) const;

  const KSModuleArguments& arguments;
  const KSModuleFilePaths& module_paths;
};

}  // namespace ks
