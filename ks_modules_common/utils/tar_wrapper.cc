// Snapshot tar over libarchive, loaded on first use (archive_library.h). Member names are joined onto the destination or the
// relative path instead of changing directory, so a failed step leaves the process where
// it was.
#include "ks_modules_common/utils/tar_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/unique_fd.h"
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

// The deepest member a snapshot may hold, counted in name components with the snapshot
// directory itself. The framework's own snapshots go two or three levels deep; the bound
// keeps every tree the unpacking makes removable by whoever walks it holding a descriptor
// per level under the usual limit of 1,024 open files.
constexpr std::size_t kMaxSnapshotDepth = 256;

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

[[noreturn]] void fail(std::string_view what, const std::string& path, archive* a) {
  const char* reason = a != nullptr ? libarchive().archive_error_string(a) : nullptr;
  throw std::runtime_error(fmt::format("{} '{}': {}", what, path,
                                       reason != nullptr ? reason : std::strerror(errno)));
}

// A reader, not yet opened, of uncompressed tar of any standard variant (v7, ustar, pax, GNU).
ArchiveReader new_tar_reader() {
  ArchiveReader reader(libarchive().archive_read_new());
  libarchive().archive_read_support_format_tar(reader.get());
  libarchive().archive_read_support_format_gnutar(reader.get());
  return reader;
}

ArchiveReader open_tar_reader(const std::string& path) {
  ArchiveReader reader = new_tar_reader();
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

// Reads the members through `visit(entry)`, which may consume the entry's data and returns
// whether to go on; a member's data that is not consumed is skipped.
template <class Visit>
void for_each_entry(archive* reader, const std::string& path, Visit visit) {
  archive_entry* entry = nullptr;
  while (true) {
    int rc = libarchive().archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) return;
    if (rc < ARCHIVE_WARN) fail("Unable to read the tar archive", path, reader);
    if (!visit(entry)) return;
  }
}

// A reader of the uncompressed tar open as `fd`, from the descriptor's current offset.
ArchiveReader open_tar_reader(int fd, const std::string& path) {
  ArchiveReader reader = new_tar_reader();
  if (libarchive().archive_read_open_fd(reader.get(), fd, kBytesPerBlock) != ARCHIVE_OK)
    fail("Unable to open the tar archive", path, reader.get());
  return reader;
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

std::string normal_member_name(std::string_view name) {
  std::string out;
  for (auto part : path_components(name)) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Names that cannot be joined onto a destination without leaving it.
bool escapes_by_name(std::string_view name) {
  if (name.starts_with('/')) return true;
  auto parts = path_components(name);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// Why a member may not be unpacked, judged by its name and type alone.
std::string name_reason(const TarMember& member) {
  if (member.name.empty()) return "the member has an empty name";
  // Unpacking runs as root: a device node or pipe made from the archive would be open to
  // whoever can reach the work directory. Snapshots hold none.
  if (member.type == TarMember::Type::other) return "it is a device, pipe or socket";
  if (escapes_by_name(member.name)) return "the name is absolute or holds '..'";
  if (member.type == TarMember::Type::hardlink && escapes_by_name(member.link_target))
    return fmt::format("it is a hard link to '{}'", member.link_target);
  return {};
}

// The judging of a whole snapshot tar before any of it is written: what each path below the
// destination will be once the members judged so far are written, taken from the disk at
// first sight and then changed as the extraction would change it. Every refusal the
// extraction makes, and every failure it would meet on a sound disk, is made here first.
class SnapshotJudge {
 public:
  SnapshotJudge(const std::string& snapshot_directory_name, int destination_fd)
      : snapshot_directory_name_(snapshot_directory_name), root_(destination_fd) {}

  // Why `member` may not be written after the members judged before it; empty when it may.
  std::string judge(const TarMember& member) {
    if (auto reason = name_reason(member); !reason.empty()) return reason;
    auto parts = path_components(member.name);
    // "." or "./": the destination itself, which the extraction leaves as it is.
    if (parts.empty()) return member.type == TarMember::Type::directory ? "" : "the member has an empty name";
    if (parts.front() != snapshot_directory_name_)
      return fmt::format("it lies outside the snapshot directory '{}'", snapshot_directory_name_);
    if (parts.size() == 1 && member.type != TarMember::Type::directory)
      return fmt::format("it stands in the place of the snapshot directory '{}' but is no directory",
                         snapshot_directory_name_);
    for (auto part : parts) {
      if (part.size() > NAME_MAX) return "a name component is longer than the system allows";
    }
    // Refused before anything of the name is kept.
    if (parts.size() > kMaxSnapshotDepth)
      return fmt::format("it lies more than {} levels deep", kMaxSnapshotDepth);
    std::string path;
    std::size_t parent = kDestination;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!path.empty()) path += '/';
      path += parts[i];
      parent = place_of(parent, parts[i], path);
      Place& place = places_[parent];
      if (place.kind == Kind::link) return fmt::format("'{}' is a symbolic link", path);
      if (place.kind == Kind::other) return fmt::format("'{}' is not a directory", path);
      if (place.kind == Kind::unknown) return fmt::format("'{}' cannot be examined", path);
      if (place.kind == Kind::missing) place = {Kind::made_directory, true};
    }
    const std::string name = path.empty() ? std::string(parts.back()) : path + '/' + std::string(parts.back());
    const std::size_t here_place = place_of(parent, parts.back(), name);
    Place& here = places_[here_place];
    if (here.kind == Kind::unknown) return fmt::format("'{}' cannot be examined", name);
    const bool directory_here = here.kind == Kind::directory || here.kind == Kind::made_directory;
    switch (member.type) {
      case TarMember::Type::directory:
        // Its mode and time would land on whatever the link points to.
        if (here.kind == Kind::link) return fmt::format("'{}' is a symbolic link", name);
        if (!directory_here) here = {Kind::made_directory, true};
        return {};
      case TarMember::Type::file:
        if (directory_here) return fmt::format("'{}' is a directory", name);
        here = {Kind::other, true};
        return {};
      case TarMember::Type::symlink:
        if (directory_here) return fmt::format("'{}' is a directory", name);
        if (member.link_target.empty()) return "it is a symbolic link to nothing";
        if (member.link_target.size() >= PATH_MAX) return "its link target is longer than the system allows";
        here = {Kind::link, true};
        return {};
      case TarMember::Type::hardlink: {
        if (directory_here) return fmt::format("'{}' is a directory", name);
        auto target_parts = path_components(member.link_target);
        if (target_parts.empty() || target_parts.front() != snapshot_directory_name_)
          return fmt::format("it is a hard link to '{}' outside the snapshot directory '{}'", member.link_target,
                             snapshot_directory_name_);
        // A second name only for what this archive wrote: never for a file that was there.
        const std::size_t target = find_place(target_parts);
        if (target == here_place) return "it is a hard link to itself";
        if (target == kNowhere || !places_[target].written ||
            (places_[target].kind != Kind::other && places_[target].kind != Kind::link))
          return fmt::format("it is a hard link to '{}', which is no file of the archive before it", member.link_target);
        here = {places_[target].kind, true};
        return {};
      }
      case TarMember::Type::other:
        break;
    }
    return "it is a device, pipe or socket";
  }

 private:
  // `made_directory`: made by the archive where nothing (or a file) was, so nothing is below.
  enum class Kind { missing, directory, made_directory, link, other, unknown };
  struct Place {
    Kind kind = Kind::missing;
    bool written = false;  // by a member of the archive
  };

  // The places form a tree of name components, each kept once: (parent, component) -> place,
  // the destination itself being place 0. The memory grows with the total length of the
  // names, not with the square of a name's depth.
  static constexpr std::size_t kDestination = 0;
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  struct Step {
    std::size_t parent;
    std::string component;
    bool operator==(const Step&) const = default;
  };
  struct StepHash {
    std::size_t operator()(const Step& step) const {
      return std::hash<std::string>()(step.component) * 31 + step.parent;
    }
  };

  // The place `component` in the place `parent` (judged before it), whose path below the
  // destination is `path`.
  std::size_t place_of(std::size_t parent, std::string_view component, const std::string& path) {
    Step step{parent, std::string(component)};
    if (auto found = steps_.find(step); found != steps_.end()) return found->second;
    Kind kind = Kind::missing;
    if (parent == kDestination || places_[parent].kind != Kind::made_directory) kind = kind_on_disk(path);
    places_.push_back(Place{kind, false});
    steps_.emplace(std::move(step), places_.size() - 1);
    return places_.size() - 1;
  }

  // The place that `parts` name, or kNowhere when none was judged yet.
  std::size_t find_place(const std::vector<std::string_view>& parts) const {
    std::size_t place = kDestination;
    for (auto part : parts) {
      auto found = steps_.find(Step{place, std::string(part)});
      if (found == steps_.end()) return kNowhere;
      place = found->second;
    }
    return place;
  }

  // Looked up as the extraction reaches it: one component at a time, no link followed, so
  // that a path of any length is judged by the entry it names.
  Kind kind_on_disk(const std::string& path) const {
    EntryBelow entry = find_entry_below(root_, path);
    if (entry.directory.stop == WalkStop::kMissing) return Kind::missing;
    if (!entry.directory.reached()) return Kind::unknown;
    struct stat st {};
    if (::fstatat(entry.directory.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Kind::missing : Kind::unknown;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (S_ISLNK(st.st_mode)) return Kind::link;
    return Kind::other;
  }

  const std::string& snapshot_directory_name_;
  int root_;
  std::vector<Place> places_{Place{Kind::directory, false}};
  std::unordered_map<Step, std::size_t, StepHash> steps_;
};

// Writer: one open archive file plus a copy buffer shared by all members. The file is
// written through its own descriptor, so a failed write is reported with the system's
// reason ("No space left on device"), which libarchive's own file writer does not keep.
// A link standing in the archive's place is not followed: what it leads to is no archive of
// this run's, and is neither truncated nor written.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(const std::string& archive_path)
      : archive_path_(archive_path),
        fd_(::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666)),
        writer_(libarchive().archive_write_new()),
        buffer_(kCopyBufferSize) {
    if (fd_.get() < 0) fail("Unable to create the tar archive", archive_path, nullptr);
    // pax keeps names of any length in full and stays plain ustar for short ones.
    libarchive().archive_write_set_format_pax_restricted(writer_.get());
    libarchive().archive_write_add_filter_none(writer_.get());
    libarchive().archive_write_set_bytes_per_block(writer_.get(), kBytesPerBlock);
    libarchive().archive_write_set_bytes_in_last_block(writer_.get(), 1);
    if (libarchive().archive_write_open(writer_.get(), this, nullptr, &SnapshotWriter::write_block, nullptr) !=
        ARCHIVE_OK)
      write_failed();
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
      write_failed();
    }
    if (S_ISDIR(st.st_mode)) add_directory_content(disk_path, member);
  }

  void close() {
    if (libarchive().archive_write_close(writer_.get()) != ARCHIVE_OK) write_failed();
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd_.release()) != 0) {
      write_errno_ = errno;
      write_failed();
    }
  }

 private:
  // libarchive's output: every block goes to the descriptor whole, or the system's reason
  // for the failure is kept and the archive fails.
  static la_ssize_t write_block(archive* /*a*/, void* self_pointer, const void* data, size_t size) {
    auto* self = static_cast<SnapshotWriter*>(self_pointer);
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      const ssize_t wrote = ::write(self->fd_.get(), bytes + done, size - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        self->write_errno_ = wrote < 0 ? errno : EIO;
        return -1;
      }
      done += static_cast<size_t>(wrote);
    }
    return static_cast<la_ssize_t>(size);
  }

  [[noreturn]] void write_failed() const {
    if (write_errno_ == 0) fail("Unable to write the tar archive", archive_path_, writer_.get());
    throw std::runtime_error(
        fmt::format("Unable to write the tar archive '{}': {}", archive_path_, std::strerror(write_errno_)));
  }

  void add_file(const std::string& disk_path, archive_entry* entry) {
    UniqueFd fd(::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("Unable to read", disk_path, nullptr);
    if (libarchive().archive_write_header(writer_.get(), entry) < ARCHIVE_WARN) write_failed();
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
      if (libarchive().archive_write_data(writer_.get(), buffer_.data(), got) < 0) write_failed();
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
  UniqueFd fd_;  // before writer_: the writer's last flush, when it is freed unclosed, still has it
  int write_errno_ = 0;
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

// Unpacks members one at a time below the destination, held open as a descriptor. Every
// path is walked from that descriptor one component at a time without following a
// symbolic link, so neither a link in the archive or on disk nor a destination that is
// swapped meanwhile can lead a member outside; the refusals are made on each member as
// it is written, from the same reading that supplies its content.
class Extractor {
 public:
  Extractor(int destination_fd, std::string destination, std::string archive_name)
      : root_(destination_fd), destination_(std::move(destination)), archive_name_(std::move(archive_name)) {}

  // Unpacks the member that `reader` is positioned on. Returns why it may not be unpacked
  // (nothing of it is written then), or empty. Throws std::runtime_error when it cannot
  // be written.
  std::string extract(archive* reader, archive_entry* entry, const TarMember& member) {
    if (auto reason = name_reason(member); !reason.empty()) return reason;
    auto parts = path_components(member.name);
    // "." or "./": the destination itself, which is not the archive's to change.
    if (parts.empty()) return member.type == TarMember::Type::directory ? "" : "the member has an empty name";
    const std::string name = normal_member_name(member.name);
    std::string why;
    UniqueFd parent = open_directory(parts, parts.size() - 1, true, why);
    if (parent.get() < 0) return why;
    const std::string base(parts.back());
    const mode_t mode = static_cast<mode_t>(libarchive().archive_entry_perm(entry)) & 0777;
    switch (member.type) {
      case TarMember::Type::directory:
        return make_directory(parent.get(), base, name, mode, entry);
      case TarMember::Type::file:
        write_file(reader, entry, parent.get(), base, name, mode);
        return {};
      case TarMember::Type::symlink: {
        const bool existed = remove_existing(parent.get(), base, name);
        if (::symlinkat(member.link_target.c_str(), parent.get(), base.c_str()) != 0) failed(name);
        if (!existed) created_.push_back({name, false});
        return {};
      }
      case TarMember::Type::hardlink:
        return make_hard_link(member, parent.get(), base, name);
      case TarMember::Type::other:
        break;
    }
    return "it is a device, pipe or socket";
  }

  // Gives the directories their times, once nothing more is written into them.
  void set_directory_times() {
    for (auto it = directory_times_.rbegin(); it != directory_times_.rend(); ++it) {
      auto parts = path_components(it->first);
      std::string why;
      UniqueFd parent = open_directory(parts, parts.size() - 1, false, why);
      if (parent.get() < 0) continue;
      const timespec times[2] = {it->second, it->second};
      (void)::utimensat(parent.get(), std::string(parts.back()).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }

  // Removes what this unpacking created (not what it replaced), the latest first.
  void remove_created() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      auto parts = path_components(it->name);
      std::string why;
      UniqueFd parent = open_directory(parts, parts.size() - 1, false, why);
      if (parent.get() >= 0)
        (void)::unlinkat(parent.get(), std::string(parts.back()).c_str(), it->directory ? AT_REMOVEDIR : 0);
    }
  }

 private:
  struct Created {
    std::string name;
    bool directory;
  };

  [[noreturn]] void failed(const std::string& name) const {
    throw std::runtime_error(fmt::format("Unable to extract '{}' from '{}' into '{}': {}", name, archive_name_,
                                         destination_, std::strerror(errno)));
  }

  std::string link_reason(const std::string& name) const {
    return fmt::format("'{}' is a symbolic link", join_path(destination_, name));
  }

  // The directory formed by the first `count` of `parts`, opened below the destination
  // without following links; with `create`, missing ones are made. On a link or a
  // non-directory in the way: -1 and `why`. Throws on any other failure when creating.
  UniqueFd open_directory(const std::vector<std::string_view>& parts, std::size_t count, bool create,
                                std::string& why) {
    const std::span<const std::string_view> way(parts.data(), count);
    DirectoryWalk walk = create ? make_directory_below(root_, way, 0755,
                                                       [this](const std::string& walked) {
                                                         created_.push_back({walked, true});
                                                       })
                                : open_directory_below(root_, way);
    if (walk.reached()) return std::move(walk.fd);
    if (walk.stop == WalkStop::kLink) {
      why = link_reason(walk.walked);
    } else if (walk.stop == WalkStop::kNotDirectory) {
      why = fmt::format("'{}' is not a directory", walk.walked);
    } else if (create) {
      errno = walk.error;
      failed(walk.walked);
    }
    return UniqueFd();
  }

  // Removes a file, link or other non-directory of that name; true when there was one.
  bool remove_existing(int parent, const std::string& base, const std::string& name) const {
    if (::unlinkat(parent, base.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    failed(name);
  }

  std::string make_directory(int parent, const std::string& base, const std::string& name, mode_t mode,
                             archive_entry* entry) {
    if (::mkdirat(parent, base.c_str(), mode) == 0) {
      created_.push_back({name, true});
    } else {
      if (errno != EEXIST) failed(name);
      struct stat st {};
      if (::fstatat(parent, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failed(name);
      // Its mode and time would land on whatever the link points to.
      if (S_ISLNK(st.st_mode)) return link_reason(name);
      if (!S_ISDIR(st.st_mode)) {
        (void)remove_existing(parent, base, name);
        if (::mkdirat(parent, base.c_str(), mode) != 0) failed(name);
        // The directory is the archive's own even where its file was (that one is listed as
        // a file): a refusal must remove it too.
        created_.push_back({name, true});
      }
    }
    if (libarchive().archive_entry_mtime_is_set(entry)) {
      directory_times_.emplace_back(name, timespec{libarchive().archive_entry_mtime(entry),
                                                   libarchive().archive_entry_mtime_nsec(entry)});
    }
    return {};
  }

  void write_file(archive* reader, archive_entry* entry, int parent, const std::string& base,
                  const std::string& name, mode_t mode) {
    const bool existed = remove_existing(parent, base, name);
    // Created anew, never opened through what was there: a link or a second name of a
    // file elsewhere is replaced, not written through.
    UniqueFd file(::openat(parent, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) failed(name);
    if (!existed) created_.push_back({name, false});
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      int rc = libarchive().archive_read_data_block(reader, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) fail("Unable to read the tar archive", archive_name_, reader);
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        ssize_t wrote = ::pwrite(file.get(), bytes, size, offset);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) failed(name);
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
        offset += wrote;
      }
    }
    // A sparse member may end in a hole.
    if (::ftruncate(file.get(), libarchive().archive_entry_size(entry)) != 0) failed(name);
    if (libarchive().archive_entry_mtime_is_set(entry)) {
      const timespec mtime{libarchive().archive_entry_mtime(entry), libarchive().archive_entry_mtime_nsec(entry)};
      const timespec times[2] = {mtime, mtime};
      (void)::futimens(file.get(), times);
    }
  }

  std::string make_hard_link(const TarMember& member, int parent, const std::string& base, const std::string& name) {
    auto target = path_components(member.link_target);
    if (target.empty()) return fmt::format("it is a hard link to '{}'", member.link_target);
    std::string why;
    UniqueFd target_parent = open_directory(target, target.size() - 1, false, why);
    if (target_parent.get() < 0) {
      if (why.empty()) failed(name);
      return why;
    }
    const bool existed = remove_existing(parent, base, name);
    // Without AT_SYMLINK_FOLLOW a link named as the target gets a second name itself; the
    // file it points to is never reached.
    if (::linkat(target_parent.get(), std::string(target.back()).c_str(), parent, base.c_str(), 0) != 0) failed(name);
    if (!existed) created_.push_back({name, false});
    return {};
  }

  int root_;
  std::string destination_;
  std::string archive_name_;
  std::vector<Created> created_;
  std::vector<std::pair<std::string, timespec>> directory_times_;
};

}  // namespace

std::vector<TarMember> read_tar_members(const std::string& path) {
  auto reader = open_tar_reader(path);
  std::vector<TarMember> members;
  for_each_entry(reader.get(), path, [&](archive_entry* entry) {
    members.push_back(to_member(entry));
    return true;
  });
  return members;
}

std::string tar_member_name(const std::string& object) {
  if (!object.starts_with('/')) return object;
  return object.substr(object.rfind('/') + 1);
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
  const std::string archive_path = under(relative_path, module_paths.snapshot_file);
  std::optional<SnapshotWriter> writer;
  try {
    writer.emplace(archive_path);
    for (const auto& member : members) {
      // An empty member name (an object ending with "/") names nothing, not relative_path.
      if (member.empty() || !path_exists(under(relative_path, member))) {
        KS_LOG_WARNING("Skipping object '{}' since it doesn't exist", member);
        continue;
      }
      writer->add(under(relative_path, member), member);
      KS_LOG_INFO("Object '{}' successfully archived", member);
    }
    writer->close();
  } catch (const std::runtime_error& error) {
    // A part of an archive (a full disk) must not be taken for the snapshot: it goes, and
    // the error says so.
    if (!writer) throw;
    writer.reset();
    if (::unlink(archive_path.c_str()) == 0 || errno == ENOENT)
      throw std::runtime_error(fmt::format("{}; the incomplete archive was removed", error.what()));
    throw std::runtime_error(fmt::format("{}; the incomplete archive could not be removed: {}", error.what(),
                                         std::strerror(errno)));
  }
  return setts().KS_MODULE_NO_ERROR;
}

SnapshotRefusal judge_snapshot_members(const std::vector<TarMember>& members,
                                       const std::string& snapshot_directory_name, int destination_fd) {
  SnapshotJudge judge(snapshot_directory_name, destination_fd);
  for (const auto& member : members) {
    if (auto reason = judge.judge(member); !reason.empty()) return {member.name, std::move(reason)};
  }
  return {};
}

int TarWrapper::unpack_archive(const std::string& archive_name, const std::string& snapshot_directory) const {
  // One open descriptor serves the test, the judging and the content: a file swapped
  // under the name meanwhile is never read.
  UniqueFd archive_fd(::open(archive_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat archive_stat {};
  if (archive_fd.get() < 0 && is_existing_regular_file(archive_name)) fail("Unable to open", archive_name, nullptr);
  if (archive_fd.get() < 0 || ::fstat(archive_fd.get(), &archive_stat) != 0 || !S_ISREG(archive_stat.st_mode)) {
    KS_LOG_ERROR("The specified file '{}' is not present in file system", archive_name);
    return setts().KS_MODULE_FILE_NOT_FOUND_ERROR;
  }
  const std::string& destination =
      module_paths.rest_directory.empty() ? arguments.work_directory : module_paths.rest_directory;
  UniqueFd destination_fd(
      is_existing_directory(destination) ? ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  if (destination_fd.get() < 0) {
    KS_LOG_ERROR("Catalog doesn't exist: '{}'", destination);
    return setts().KS_MODULE_INTERNAL_ERROR;
  }
  if (!libarchive_usable()) return setts().KS_MODULE_INTERNAL_ERROR;
  const auto refuse = [&](const SnapshotRefusal& refusal) {
    KS_LOG_ERROR("Refusing to unpack the snap archive '{}': member '{}' cannot be unpacked safely into '{}' ({})",
                 archive_name, refusal.member, destination, refusal.reason);
    return setts().KS_MODULE_INTERNAL_ERROR;
  };

  // The whole archive is judged from its headers (their data skipped) before anything of
  // it is written.
  std::vector<TarMember> members;
  {
    ArchiveReader reader = open_tar_reader(archive_fd.get(), archive_name);
    for_each_entry(reader.get(), archive_name, [&](archive_entry* entry) {
      members.push_back(to_member(entry));
      return true;
    });
  }
  const std::string directory_name(last_component(snapshot_directory));
  if (SnapshotRefusal refusal = judge_snapshot_members(members, directory_name, destination_fd.get());
      !refusal.reason.empty())
    return refuse(refusal);

  // Then the same descriptor again from its start. Whoever can write the file could change
  // it in place meanwhile: each member must be the one judged at its place, or the archive
  // is refused and what it made goes again.
  if (::lseek(archive_fd.get(), 0, SEEK_SET) != 0) fail("Unable to read the tar archive", archive_name, nullptr);
  ArchiveReader reader = open_tar_reader(archive_fd.get(), archive_name);
  Extractor extractor(destination_fd.get(), destination, archive_name);
  SnapshotRefusal refusal;
  std::size_t index = 0;
  try {
    for_each_entry(reader.get(), archive_name, [&](archive_entry* entry) {
      TarMember member = to_member(entry);
      refusal.member = member.name;
      refusal.reason = index < members.size() && member == members[index]
                           ? extractor.extract(reader.get(), entry, member)
                           : "the archive changed while it was read";
      ++index;
      return refusal.reason.empty();
    });
  } catch (...) {
    // A member that cannot be written (a full disk, a file larger than the file system
    // takes, an archive cut short) leaves nothing of the archive behind either.
    extractor.remove_created();
    throw;
  }
  if (refusal.reason.empty() && index != members.size())
    refusal = {members[index].name, "the archive changed while it was read"};
  if (!refusal.reason.empty()) {
    extractor.remove_created();
    return refuse(refusal);
  }
  extractor.set_directory_times();
  KS_LOG_DEBUG("Snap file was unpacked.\n Content: '{}'", render_member_names(members));
  if (arguments.autonomous) return setts().KS_MODULE_NO_ERROR;
  if (is_existing_regular_file(archive_name)) std::filesystem::remove(archive_name);
  KS_LOG_INFO("The obsolete archive '{}' has been deleted", archive_name);
  return setts().KS_MODULE_NO_ERROR;
}

}  // namespace ks
