// Snapshot tar over libarchive, loaded on first use (archive_library.h). Member names are joined onto the destination or the
// relative path instead of changing directory, so a failed step leaves the process where
// it was.
#include "ks_modules_common/utils/tar_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/utils/archive_library.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// Large blocks keep the number of write calls low for big files; the reader of any tar
// accepts any block size.
constexpr int kBytesPerBlock = 64 * 1024;
constexpr std::size_t kCopyBufferSize = 1024 * 1024;

// The loaded table; throws std::runtime_error with the loader's reason when libarchive
// cannot be used.
const ArchiveLibrary& libarchive() {
  const auto& library = archive_library();
  if (library.table() == nullptr) throw std::runtime_error(library.error());
  return *library.table();
}

// Logs why libarchive cannot be used; false then.
bool libarchive_usable() {
  const auto& library = archive_library();
  if (library.table() != nullptr) return true;
  KS_LOG_ERROR("{}", library.error());
  return false;
}

struct ArchiveReadCloser {
  void operator()(archive* a) const { libarchive().archive_read_free(a); }
};
struct ArchiveWriteCloser {
  void operator()(archive* a) const { libarchive().archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { libarchive().archive_entry_free(e); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadCloser>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteCloser>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void fail(std::string_view what, const std::string& path, archive* a) {
  const char* reason = a != nullptr ? libarchive().archive_error_string(a) : nullptr;
  throw std::runtime_error(fmt::format("{} '{}': {}", what, path,
                                       reason != nullptr ? reason : std::strerror(errno)));
}

ArchiveReader open_tar_reader(const std::string& path) {
  ArchiveReader reader(libarchive().archive_read_new());
  // Only uncompressed tar, of any standard variant (v7, ustar, pax, GNU).
  libarchive().archive_read_support_format_tar(reader.get());
  libarchive().archive_read_support_format_gnutar(reader.get());
  if (libarchive().archive_read_open_filename(reader.get(), path.c_str(), kBytesPerBlock) != ARCHIVE_OK)
    fail("Unable to open the tar archive", path, reader.get());
  return reader;
}

TarMember::Type member_type(archive_entry* entry) {
  if (libarchive().archive_entry_hardlink(entry) != nullptr) return TarMember::Type::hardlink;
  switch (libarchive().archive_entry_filetype(entry)) {
    case AE_IFREG:
      return TarMember::Type::file;
    case AE_IFDIR:
      return TarMember::Type::directory;
    case AE_IFLNK:
      return TarMember::Type::symlink;
    default:
      return TarMember::Type::other;
  }
}

// Reads the members through `visit(entry)`, which may consume the entry's data.
template <class Visit>
void for_each_entry(archive* reader, const std::string& path, Visit visit) {
  archive_entry* entry = nullptr;
  while (true) {
    int rc = libarchive().archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) return;
    if (rc < ARCHIVE_WARN) fail("Unable to read the tar archive", path, reader);
    visit(entry);
  }
}

TarMember to_member(archive_entry* entry) {
  TarMember member;
  const char* name = libarchive().archive_entry_pathname(entry);
  member.name = name != nullptr ? name : "";
  member.type = member_type(entry);
  const char* target = member.type == TarMember::Type::hardlink ? libarchive().archive_entry_hardlink(entry)
                       : member.type == TarMember::Type::symlink ? libarchive().archive_entry_symlink(entry)
                                                                 : nullptr;
  if (target != nullptr) member.link_target = target;
  return member;
}

// Splits a member name into its components, dropping empty and "." ones.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      auto part = name.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

std::string normal_member_name(std::string_view name) {
  std::string out;
  for (auto part : components(name)) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool is_symlink_on_disk(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Names that cannot be joined onto a destination without leaving it.
bool escapes_by_name(std::string_view name) {
  if (name.starts_with('/')) return true;
  auto parts = components(name);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// Why the path `name` (relative to `destination`) would be reached through a symbolic
// link: one among `symlink_members`, or one already on disk. Ancestors only, unless
// `check_final` is set: a directory member is followed through a link of its own name
// (its mode and time would land on the target).
std::string symlink_on_the_way(std::string_view name,
                               const std::unordered_set<std::string>& symlink_members,
                               const std::string& destination, bool check_final) {
  auto parts = components(name);
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!prefix.empty()) prefix += '/';
    prefix += parts[i];
    bool last = i + 1 == parts.size();
    if ((!last || check_final) && symlink_members.contains(prefix))
      return fmt::format("it is reached through the symbolic link member '{}'", prefix);
    if ((!last || check_final) && is_symlink_on_disk(join_path(destination, prefix)))
      return fmt::format("'{}' is a symbolic link", join_path(destination, prefix));
  }
  return {};
}

std::unordered_set<std::string> symlink_member_names(const std::vector<TarMember>& members) {
  std::unordered_set<std::string> names;
  for (const auto& m : members)
    if (m.type == TarMember::Type::symlink) names.insert(normal_member_name(m.name));
  return names;
}

std::string unsafe_reason(const TarMember& member,
                          const std::unordered_set<std::string>& symlink_members,
                          const std::string& destination) {
  if (member.name.empty()) return "the member has an empty name";
  // Unpacking runs as root: a device node or pipe made from the archive would be open to
  // whoever can reach the work directory. Snapshots hold none.
  if (member.type == TarMember::Type::other) return "it is a device, pipe or socket";
  if (escapes_by_name(member.name)) return "the name is absolute or holds '..'";
  if (member.type == TarMember::Type::hardlink && escapes_by_name(member.link_target))
    return fmt::format("it is a hard link to '{}'", member.link_target);
  auto reason = symlink_on_the_way(member.name, symlink_members, destination,
                                   member.type == TarMember::Type::directory);
  if (reason.empty() && member.type == TarMember::Type::hardlink)
    reason = symlink_on_the_way(member.link_target, symlink_members, destination, true);
  return reason;
}

// Writer: one open archive file plus a copy buffer shared by all members.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(const std::string& archive_path)
      : archive_path_(archive_path), writer_(libarchive().archive_write_new()), buffer_(kCopyBufferSize) {
    // pax keeps names of any length in full and stays plain ustar for short ones.
    libarchive().archive_write_set_format_pax_restricted(writer_.get());
    libarchive().archive_write_add_filter_none(writer_.get());
    libarchive().archive_write_set_bytes_per_block(writer_.get(), kBytesPerBlock);
    libarchive().archive_write_set_bytes_in_last_block(writer_.get(), 1);
    if (libarchive().archive_write_open_filename(writer_.get(), archive_path.c_str()) != ARCHIVE_OK)
      fail("Unable to create the tar archive", archive_path, writer_.get());
  }

  // Adds the object at `disk_path` under `member`, recursing into directories.
  void add(const std::string& disk_path, const std::string& member) {
    struct stat st {};
    if (::lstat(disk_path.c_str(), &st) != 0) fail("Unable to read", disk_path, nullptr);
    // Sockets have no tar representation; like other tar writers, leave them out.
    if (S_ISSOCK(st.st_mode)) return;
    Entry entry(libarchive().archive_entry_new());
    libarchive().archive_entry_copy_stat(entry.get(), &st);
    libarchive().archive_entry_copy_pathname(entry.get(), member.c_str());
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      auto target = fs::read_symlink(disk_path, ec);
      if (ec) fail("Unable to read the symbolic link", disk_path, nullptr);
      libarchive().archive_entry_copy_symlink(entry.get(), target.c_str());
    }
    if (!S_ISREG(st.st_mode)) libarchive().archive_entry_set_size(entry.get(), 0);
    if (S_ISREG(st.st_mode)) {
      add_file(disk_path, entry.get());
    } else if (libarchive().archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) {
      fail("Unable to write the tar archive", archive_path_, writer_.get());
    }
    if (S_ISDIR(st.st_mode)) add_directory_content(disk_path, member);
  }

  void close() {
    if (libarchive().archive_write_close(writer_.get()) != ARCHIVE_OK)
      fail("Unable to write the tar archive", archive_path_, writer_.get());
  }

 private:
  void add_file(const std::string& disk_path, archive_entry* entry) {
    FileDescriptor fd(::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("Unable to read", disk_path, nullptr);
    if (libarchive().archive_write_header(writer_.get(), entry) < ARCHIVE_WARN)
      fail("Unable to write the tar archive", archive_path_, writer_.get());
    // The header fixes the size: copy exactly that much even if the file changes meanwhile.
    auto remaining = libarchive().archive_entry_size(entry);
    while (remaining > 0) {
      auto want = static_cast<std::size_t>(std::min<la_int64_t>(remaining, buffer_.size()));
      ssize_t got = ::read(fd.get(), buffer_.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("Unable to read", disk_path, nullptr);
      if (got == 0) {
        // The file shrank: pad with zeros so the archive stays well formed.
        std::fill(buffer_.begin(), buffer_.begin() + want, 0);
        got = static_cast<ssize_t>(want);
      }
      if (libarchive().archive_write_data(writer_.get(), buffer_.data(), got) < 0)
        fail("Unable to write the tar archive", archive_path_, writer_.get());
      remaining -= got;
    }
  }

  void add_directory_content(const std::string& disk_path, const std::string& member) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(disk_path, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) fail("Unable to read the directory", disk_path, nullptr);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) add(join_path(disk_path, name), join_path(member, name));
  }

  std::string archive_path_;
  ArchiveWriter writer_;
  std::vector<char> buffer_;
};

// Path of `name` relative to `base`, where "." means the working directory itself.
std::string under(const std::string& base, const std::string& name) {
  return base == "." ? name : join_path(base, name);
}

std::string render_member_names(const std::vector<TarMember>& members) {
  std::string text;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += '\n';
    std::string_view name = members[i].name;
    if (members[i].type == TarMember::Type::directory)
      while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    text += name;
  }
  return text;
}

void extract_all(const std::string& archive_name, const std::string& destination) {
  auto reader = open_tar_reader(archive_name);
  ArchiveWriter disk(libarchive().archive_write_disk_new());
  // Names were checked beforehand. Owners are never restored, and permission bits only
  // as the umask lets them through: without ARCHIVE_EXTRACT_PERM no set-user-ID or
  // set-group-ID bit of a crafted member comes back on a root-owned file.
  libarchive().archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME);
  for_each_entry(reader.get(), archive_name, [&](archive_entry* entry) {
    std::string name = libarchive().archive_entry_pathname(entry);
    libarchive().archive_entry_copy_pathname(entry, join_path(destination, name).c_str());
    if (const char* link = libarchive().archive_entry_hardlink(entry))
      libarchive().archive_entry_copy_hardlink(entry, join_path(destination, link).c_str());
    if (libarchive().archive_write_header(disk.get(), entry) < ARCHIVE_WARN)
      fail(fmt::format("Unable to extract '{}' from", name), archive_name, disk.get());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      int rc = libarchive().archive_read_data_block(reader.get(), &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) fail("Unable to read the tar archive", archive_name, reader.get());
      if (libarchive().archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_WARN)
        fail(fmt::format("Unable to extract '{}' from", name), archive_name, disk.get());
    }
    if (libarchive().archive_write_finish_entry(disk.get()) < ARCHIVE_WARN)
      fail(fmt::format("Unable to extract '{}' from", name), archive_name, disk.get());
  });
  if (libarchive().archive_write_close(disk.get()) < ARCHIVE_WARN)
    fail("Unable to extract from", archive_name, disk.get());
}

}  // namespace

std::vector<TarMember> read_tar_members(const std::string& path) {
  auto reader = open_tar_reader(path);
  std::vector<TarMember> members;
  for_each_entry(reader.get(), path, [&](archive_entry* entry) { members.push_back(to_member(entry)); });
  return members;
}

std::string tar_member_name(const std::string& object) {
  if (!object.starts_with('/')) return object;
  return object.substr(object.rfind('/') + 1);
}

std::string unsafe_member_reason(const TarMember& member, const std::vector<TarMember>& all_members,
                                 const std::string& destination) {
  return unsafe_reason(member, symlink_member_names(all_members), destination);
}

TarWrapper::TarWrapper(const KSModuleArguments& arguments, const KSModuleFilePaths& module_paths)
    : arguments(arguments), module_paths(module_paths) {}

int TarWrapper::make_archive(const std::vector<std::string>& arch_objects,
                             const std::string& relative_path) const {
  std::vector<std::string> members;
  for (const auto& object : arch_objects) members.push_back(tar_member_name(object));
  if (!is_existing_directory(relative_path)) {
    KS_LOG_ERROR("The specified relative path does not exist");
    return setts().KS_MODULE_INTERNAL_ERROR;
  }
  if (!libarchive_usable()) return setts().KS_MODULE_INTERNAL_ERROR;
  SnapshotWriter writer(under(relative_path, module_paths.snapshot_file));
  for (const auto& member : members) {
    // An empty member name (an object ending with "/") names nothing, not relative_path.
    if (member.empty() || !path_exists(under(relative_path, member))) {
      KS_LOG_WARNING("Skipping object '{}' since it doesn't exist", member);
      continue;
    }
    writer.add(under(relative_path, member), member);
    KS_LOG_INFO("Object '{}' successfully archived", member);
  }
  writer.close();
  return setts().KS_MODULE_NO_ERROR;
}

int TarWrapper::unpack_archive(const std::string& archive_name) const {
  if (!is_existing_regular_file(archive_name)) {
    KS_LOG_ERROR("The specified file '{}' is not present in file system", archive_name);
    return setts().KS_MODULE_FILE_NOT_FOUND_ERROR;
  }
  const std::string& destination =
      module_paths.rest_directory.empty() ? arguments.work_directory : module_paths.rest_directory;
  if (!is_existing_directory(destination)) {
    KS_LOG_ERROR("Catalog doesn't exist: '{}'", destination);
    return setts().KS_MODULE_INTERNAL_ERROR;
  }
  if (!libarchive_usable()) return setts().KS_MODULE_INTERNAL_ERROR;
  auto members = read_tar_members(archive_name);
  auto symlink_members = symlink_member_names(members);
  for (const auto& member : members) {
    auto reason = unsafe_reason(member, symlink_members, destination);
    if (reason.empty()) continue;
    KS_LOG_ERROR("Refusing to unpack the snap archive '{}': member '{}' cannot be unpacked safely into '{}' ({})",
                 archive_name, member.name, destination, reason);
    return setts().KS_MODULE_INTERNAL_ERROR;
  }
  extract_all(archive_name, destination);
  KS_LOG_DEBUG("Snap file was unpacked.\n Content: '{}'", render_member_names(members));
  if (arguments.autonomous) return setts().KS_MODULE_NO_ERROR;
  if (is_existing_regular_file(archive_name)) std::filesystem::remove(archive_name);
  KS_LOG_INFO("The obsolete archive '{}' has been deleted", archive_name);
  return setts().KS_MODULE_NO_ERROR;
}

}  // namespace ks
