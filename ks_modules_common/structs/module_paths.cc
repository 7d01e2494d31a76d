// Derivation of a run's archive file paths and the meta-file lookup in snapshot tars.
#include "ks_modules_common/structs/module_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/utils/tar_wrapper.h"

namespace ks {
namespace {

constexpr std::string_view kArchiveExtension = ".ksfd";
constexpr std::string_view kMetaExtension = ".meta";
constexpr std::string_view kRestExtension = ".rest";
constexpr std::string_view kLeveldbDirectory = "leveldb";

std::string render_names(const std::vector<TarMember>& members) {
  std::string text = "[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("'{}'", members[i].name);
  }
  return text + "]";
}

// The search resumes at the erase position, so every occurrence goes: "x.ksfd.ksfd" becomes "x".
std::string without_all(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
  return text;
}

}  // namespace

// Returns the last path component without its last extension: "snap/full1.meta" gives "full1",
// "a.b.meta" gives "a.b", and an empty component after a trailing '/' gives an empty name.
std::string archive_name_of_meta_member(std::string_view member) {
  auto slash = member.rfind('/');
  auto component = slash == std::string_view::npos ? member : member.substr(slash + 1);
  // Leading dots of the last component begin no extension (".meta" stays whole).
  auto first_non_dot = component.find_first_not_of('.');
  if (first_non_dot != std::string_view::npos) {
    auto dot = component.rfind('.');
    // dot > first_non_dot keeps names like "..x" whole, since their only dot is a leading one.
    if (dot != std::string_view::npos && dot > first_non_dot) component = component.substr(0, dot);
  }
  return std::string(component);
}

// The directory is the work directory joined with the base name plus ".rest". A non-empty
// archive_to_patch is used as that base as it stands, even in autonomous mode.
std::string rest_directory_path(const KSModuleArguments& args) {
  std::string id = args.record_id;
  if (args.autonomous) {
    // The record id is then an archive path: only its base name may shape the directory,
    // or "/backups/full1.ksfd" would put it at the file-system root.
    auto slash = id.rfind('/');
    if (slash != std::string::npos) id = id.substr(slash + 1);
    id = without_all(id, kArchiveExtension);
    // Only the last six characters stay: "/b/archive_000123.ksfd" becomes "000123", while "full1"
    // is short enough to keep.
    if (id.size() > 6) id = id.substr(id.size() - 6);
  }
  const std::string& base = args.archive_to_patch.empty() ? id : args.archive_to_patch;
  return join_path(args.work_directory, base + std::string(kRestExtension));
}

// Lists the tar's members, takes the first whose name ends in ".meta", and returns that member's
// archive name. A tar without one is logged and ends the run with the internal-error status.
std::string KSModuleFilePaths::get_meta_file_name(const std::string& source_archive) {
  auto members = read_tar_members(source_archive);
  const TarMember* meta = nullptr;
  for (const auto& member : members) {
    if (member.name.ends_with(kMetaExtension)) {
      meta = &member;
      break;
    }
  }
  if (meta == nullptr) {
    KS_LOG_ERROR("Module could not find the meta-file inside the snap archive '{}'", source_archive);
    end_process(setts().KS_MODULE_INTERNAL_ERROR);
  }
  KS_LOG_DEBUG("Snap file content: {}\n Meta file: '{}'", render_names(members), meta->name);
  return archive_name_of_meta_member(meta->name);
}

// An existing directory is reused; otherwise mkdir creates just the last level, so the work
// directory must already exist. A failure, including an existing non-directory at that path,
// throws with the errno text.
std::string KSModuleFilePaths::define_rest_directory(const KSModuleArguments& args) {
  std::string path = rest_directory_path(args);
  if (!is_existing_directory(path) && ::mkdir(path.c_str(), 0777) != 0)
    throw std::runtime_error(fmt::format("Unable to create the rest directory '{}': {}", path, std::strerror(errno)));
  return path;
}

// The archive name comes from -n for backups and from the meta member of the -M tar for restores.
// Every path below is joined from wd and that name; for example, wd "/wd" and name "full1" give
// "/wd/full1.ksfd", with meta_file inside the snapshot directory.
KSModuleFilePaths::KSModuleFilePaths(const KSModuleArguments& module_args, const KSModuleOptions& module_opts,
                                     std::string_view module_operation) {
  std::string name = module_args.archive_name;
  std::string ref = module_args.reference_snap_name;
  std::string wd = module_args.work_directory;
  bool restore = module_operation == "RESTORE";
  // The rest directory is created before the meta file is read, and it replaces wd for every
  // derived path, the reference paths included.
  if (restore && module_opts.rest_directory_supported) {
    rest_directory = define_rest_directory(module_args);
    wd = rest_directory;
  }
  if (restore) name = get_meta_file_name(module_args.record_meta_file);
  // Only a given, existing reference tar is opened; a missing one is reported by the
  // unpack step with its own status.
  if (module_args.incr && is_existing_regular_file(module_args.reference_snapshot))
    ref = get_meta_file_name(module_args.reference_snapshot);
  ksfd_archive = join_path(wd, name + std::string(kArchiveExtension));
  dsign_file = join_path(wd, name + std::string(setts().DSIGN_FILE_EXTENSION));
  snapshot_file = join_path(wd, name + std::string(setts().SNAP_FILE_EXTENSION));
  snapshot_directory = join_path(wd, name + std::string(setts().SNAP_DIR_EXTENSION));
  meta_file = join_path(snapshot_directory, name + std::string(kMetaExtension));
  // ref is the meta member's archive name only for -2 with an existing reference tar; otherwise it
  // is the completion step's reference_snap_name.
  reference_snap_dir = join_path(wd, ref + std::string(setts().SNAP_DIR_EXTENSION));
  reference_meta_file = join_path(reference_snap_dir, ref + std::string(kMetaExtension));
  leveldb_dir = join_path(snapshot_directory, kLeveldbDirectory);
  // A custom backup directory moves only the archive; the signature, snapshot and reference paths
  // stay under wd.
  if (!module_opts.custom_backup_directory.empty())
    ksfd_archive = join_path(module_opts.custom_backup_directory, name + std::string(kArchiveExtension));
}

// rest_directory stays empty unless a restore with rest-directory support set it.
std::vector<RecordField> KSModuleFilePaths::debug_fields() const {
  return {
      {"rest_directory", rest_directory},     {"ksfd_archive", ksfd_archive},
      {"dsign_file", dsign_file},             {"snapshot_file", snapshot_file},
      {"snapshot_directory", snapshot_directory}, {"meta_file", meta_file},
      {"reference_snap_dir", reference_snap_dir}, {"reference_meta_file", reference_meta_file},
      {"leveldb_dir", leveldb_dir},
  };
}

}  // namespace ks
