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

  bool operator==(const TarMember&) const = default;
};

// Reads the members of the uncompressed tar at `path`, in archive order, without
// extracting. Throws std::runtime_error (naming the path) when the file cannot be opened
// or is not an uncompressed tar, or (naming the library) when libarchive cannot be loaded.
[[nodiscard]] std::vector<TarMember> read_tar_members(const std::string& path);

// Why a snapshot tar holding `members` (in archive order) may not be unpacked into the open
// directory `destination_fd`: empty `reason` when it may. Every member must lie in the
// snapshot directory `snapshot_directory_name` (a single component, "<name>.snap_dir"): the
// entry of that directory itself, or a name below it; the entry "." of the destination is
// let through, as it changes nothing. Refused besides: what the extraction would refuse or
// fail on (devices, pipes, sockets, absolute names, "..", a path through a link the archive
// or the disk puts in the way, a directory over a link, a file, link or hard link over a
// directory, a hard link to anything but a file or link the archive itself wrote before it,
// an empty link target, a name component the system would not take), and a name more than
// 256 components deep, which could not be removed again. Judges from the headers
// alone, looking at the disk below `destination_fd` without changing it.
struct SnapshotRefusal {
  std::string member;  // the first member refused, as stored
  std::string reason;  // why; empty when the archive may be unpacked
};
[[nodiscard]] SnapshotRefusal judge_snapshot_members(const std::vector<TarMember>& members,
                                                     const std::string& snapshot_directory_name, int destination_fd);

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
  // work directory, then deletes the archive unless the run is autonomous. The archive must
  // hold only the snapshot directory `snapshot_directory` (the path the run uses; its last
  // component names the directory in the archive, "<name>.snap_dir").
  // The whole archive is judged first from its headers (judge_snapshot_members) and nothing
  // is written unless every member passes; then it is read again from the same open
  // descriptor and extracted below a descriptor of the destination without following any
  // symbolic link, each member checked to be the one judged.
  // Returns KS_MODULE_NO_ERROR; KS_MODULE_FILE_NOT_FOUND_ERROR when the archive is not a
  // regular file; KS_MODULE_INTERNAL_ERROR when the destination is missing, libarchive
  // cannot be loaded, or a member is refused (nothing written, the archive kept). Should the
  // disk or the archive change between the judging and the writing so that a member is
  // refused then, what the archive had created is removed again; what it replaced, inside
  // the snapshot directory, stays replaced.
  // Set-user-ID and set-group-ID bits are not restored, and other permission bits only as
  // the umask allows. Throws std::runtime_error when the archive is not a readable
  // uncompressed tar (nothing written) or a member cannot be written (what the archive had
  // created is removed again first, as on a refusal).
  [[nodiscard]] int unpack_archive(const std::string& archive_name, const std::string& snapshot_directory) const;

  const KSModuleArguments& arguments;
  const KSModuleFilePaths& module_paths;
};

}  // namespace ks
