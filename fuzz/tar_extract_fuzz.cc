// Feeds hostile snapshot tars to the extraction: whatever the members' names, types and links,
// nothing may be made, changed or removed outside the destination, and an archive that is
// refused leaves nothing of its own behind. The destination and a neighbour directory with a
// file and a link into it are made once; the destination is emptied before every input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/utils/tar_wrapper.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "tar_extract_fuzz: %s\n", what);
  std::abort();
}

// <root>/wd the destination; <root>/outside a neighbour with a file; <root>/wd-link and
// <root>/outside/back links into the destination; <root>/snap.tar the archive.
struct Scratch {
  std::string root, wd, outside, archive;
};

void write_whole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0 && ks::write_all(fd, bytes) == 0 && ::close(fd) == 0, "writing a scratch file");
}

const Scratch& scratch() {
  static const Scratch* made = [] {
    char pattern[] = "/dev/shm/tar_extract_fuzz.XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "scratch directory");
    auto* s = new Scratch{pattern, std::string(pattern) + "/wd", std::string(pattern) + "/outside",
                          std::string(pattern) + "/snap.tar"};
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

// Every entry below `root` (links not followed) with what can be seen of it without reading
// through a link: type, mode, link count, size, inode and a link's target.
std::map<std::string, std::string> tree(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    require(::lstat(path.c_str(), &st) == 0, "an entry that cannot be examined");
    std::string seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " +
                       std::to_string(st.st_size) + " " + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) seen += " -> " + fs::read_symlink(path).string();
    entries[path] = seen;
  }
  require(!error, "the scratch tree cannot be listed");
  return entries;
}

// Empties the destination; a member may have left a directory without permissions.
void empty_destination(const std::string& wd) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(wd, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  for (const auto& entry : fs::directory_iterator(wd)) fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = scratch();
  ks::LogCapture quiet;
  empty_destination(s.wd);
  write_whole(s.archive, std::string_view(reinterpret_cast<const char*>(data), size));
  const auto before = tree(s.root, s.wd);

  static const ks::KSModuleArguments arguments({.work_directory = s.wd, .autonomous = true});
  static const ks::KSModuleFilePaths paths;
  const ks::TarWrapper tar(arguments, paths);
  int status = -1;
  try {
    status = tar.unpack_archive(s.archive);
  } catch (const std::runtime_error&) {
    // An unreadable archive or a member that cannot be written: what was made stays, inside.
  }

  require(tree(s.root, s.wd) == before, "something outside the destination was made, changed or removed");
  if (status == ks::setts().KS_MODULE_INTERNAL_ERROR) {
    require(fs::is_empty(s.wd), "a refused archive left members behind");
  }
  return 0;
}
