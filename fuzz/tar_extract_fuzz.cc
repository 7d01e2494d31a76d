// Feeds hostile snapshot tars to the extraction into a destination that already holds what
// members could replace: a snapshot directory from an earlier run, a live account's data
// files, a file and a link at the top. Whatever the members' names, types and links:
//  - nothing outside the snapshot directory full1.snap_dir changes: no entry made, removed
//    or replaced, no byte and no modification time changed, inside the destination or out;
//  - a tar that names anything outside full1.snap_dir (judged here from the member names,
//    apart from the extraction) is refused;
//  - a refused tar changes nothing at all, not even inside full1.snap_dir: it is refused
//    before anything is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/utils/tar_wrapper.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSnapshotDirectory = "full1.snap_dir";

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "tar_extract_fuzz: %s\n", what);
  std::abort();
}

// <root>/wd the destination; <root>/outside a neighbour with a file; <root>/wd-link and
// <root>/outside/back links into the destination; <root>/snap.tar the archive.
struct Scratch {
  std::string root, wd, outside, archive, snapshot_directory;
};

void write_whole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0 && ks::write_all(fd, bytes) == 0 && ::close(fd) == 0, "writing a scratch file");
}

const Scratch& scratch() {
  static const Scratch* made = [] {
    char pattern[] = "/dev/shm/tar_extract_fuzz.XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "scratch directory");
    const std::string root = pattern;
    auto* s = new Scratch{root, root + "/wd", root + "/outside", root + "/snap.tar",
                          root + "/wd/" + std::string(kSnapshotDirectory)};
    fs::create_directory(s->wd);
    fs::create_directory(s->outside);
    write_whole(s->outside + "/keep", "keep");
    fs::create_symlink("../wd", s->outside + "/back");
    fs::create_symlink("wd", s->root + "/wd-link");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch().root, ignored);
    });
    return s;
  }();
  return *made;
}

// Empties the destination (a member may have left a directory without permissions) and
// fills it again: an earlier run's snapshot directory, a live account, files and a link out
// at the top; every entry dated long ago, so that a write shows in its time.
void fill_destination(const Scratch& s) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(s.wd, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  for (const auto& entry : fs::directory_iterator(s.wd)) fs::remove_all(entry.path());

  fs::create_directories(s.snapshot_directory + "/leveldb");
  write_whole(s.snapshot_directory + "/full1.meta", "old meta");
  write_whole(s.snapshot_directory + "/leveldb/000001.log", "old log");
  fs::create_symlink("leveldb/000001.log", s.snapshot_directory + "/current");
  fs::create_directories(s.wd + "/alice.macnt/INBOX.mslc");
  write_whole(s.wd + "/alice.macnt/INBOX.mslc/data1", "\x01\x01\x01 1 0000000001 20221019000000 R\nlive\n");
  write_whole(s.wd + "/alice.macnt/INBOX.mslc/data2", "\x01\x01\x01 1 0000000002 20221019000000 R\nlive\n");
  write_whole(s.wd + "/top", "top");
  // Names that members of hand-made tars often carry.
  write_whole(s.wd + "/ok", "ok");
  write_whole(s.wd + "/x", "x");
  fs::create_symlink("../outside", s.wd + "/link-out");
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (auto it = fs::recursive_directory_iterator(s.wd); it != fs::recursive_directory_iterator(); ++it)
    require(::utimensat(AT_FDCWD, it->path().c_str(), long_ago, AT_SYMLINK_NOFOLLOW) == 0, "dating the destination");
  require(::utimensat(AT_FDCWD, s.wd.c_str(), long_ago, 0) == 0, "dating the destination");
}

// The bytes of the regular file at `path`, read without following a link.
std::string bytes_of(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  require(fd >= 0, "a file that cannot be read");
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  require(got == 0, "a file that cannot be read");
  ::close(fd);
  return bytes;
}

// `root` itself and every entry below it (links not followed), except `skip` and what lies
// below it, with all that can be seen of it: type and mode, link count, size, inode,
// modification time, and a file's bytes or a link's target.
std::map<std::string, std::string> tree(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> entries;
  const auto note = [&](const std::string& path) {
    struct stat st {};
    require(::lstat(path.c_str(), &st) == 0, "an entry that cannot be examined");
    std::string seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " +
                       std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) seen += " -> " + fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) seen += " = " + bytes_of(path);
    entries[path] = seen;
  };
  note(root);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    note(path);
  }
  require(!error, "the scratch tree cannot be listed");
  return entries;
}

// Whether a member called `name` lies in the snapshot directory: its first component, once
// empty and "." components are dropped, is that directory's name. The destination's own
// entry ("." as a directory) changes nothing and counts as inside.
bool inside_snapshot_directory(std::string_view name, bool directory) {
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    if (!component.empty() && component != ".") return component == kSnapshotDirectory;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return directory;
}

// Whether the archive at `path` names a member outside the snapshot directory; false when it
// cannot be read (nothing to judge).
bool names_a_member_outside(const std::string& path) {
  std::vector<ks::TarMember> members;
  try {
    members = ks::read_tar_members(path);
  } catch (const std::runtime_error&) {
    return false;
  }
  for (const auto& member : members) {
    if (!inside_snapshot_directory(member.name, member.type == ks::TarMember::Type::directory)) return true;
  }
  return false;
}

// The input with the checksum of every 512-byte block that carries the ustar magic set right:
// a hostile archive has right checksums, and a mutated name or type should reach the
// extraction rather than stop at the header check. Other blocks stay as they are.
std::string with_header_checksums(std::string_view input) {
  std::string bytes(input);
  constexpr std::size_t kBlock = 512, kChecksum = 148, kChecksumSize = 8, kMagic = 257;
  for (std::size_t at = 0; at + kBlock <= bytes.size(); at += kBlock) {
    if (bytes.compare(at + kMagic, 5, "ustar") != 0) continue;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + kChecksum), kChecksumSize, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(bytes[at + i]);
    std::snprintf(bytes.data() + at + kChecksum, kChecksumSize, "%06o", sum);
    bytes[at + kChecksum + 6] = '\0';
    bytes[at + kChecksum + 7] = ' ';
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = scratch();
  ks::LogCapture quiet;
  fill_destination(s);
  write_whole(s.archive, with_header_checksums(std::string_view(reinterpret_cast<const char*>(data), size)));
  const auto before_outside = tree(s.root, s.snapshot_directory);
  const auto before_all = tree(s.root, "");
  const bool outside_named = names_a_member_outside(s.archive);

  static const ks::KSModuleArguments arguments({.work_directory = s.wd, .autonomous = true});
  static const ks::KSModuleFilePaths paths;
  const ks::TarWrapper tar(arguments, paths);
  int status = -1;
  try {
    status = tar.unpack_archive(s.archive, s.snapshot_directory);
  } catch (const std::runtime_error&) {
    // An unreadable archive or a member that cannot be written: what was made stays, inside.
  }

  require(tree(s.root, s.snapshot_directory) == before_outside,
          "something outside the snapshot directory was made, changed or removed");
  if (outside_named) require(status == ks::setts().KS_MODULE_INTERNAL_ERROR, "a member outside was not refused");
  if (status == ks::setts().KS_MODULE_INTERNAL_ERROR) {
    require(tree(s.root, "") == before_all, "a refused archive changed something before it was refused");
  }
  return 0;
}
