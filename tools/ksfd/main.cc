// Stand-in for the product's archiver, for tests only: logs every invocation, accepts
// exactly the framework's word lists, and really makes, lists and extracts tar archives.
//
// Environment (all optional):
//   KSFD_STANDIN_LOG          invocation log (default <root>/var/log/ksfd_standin.log)
//   KSFD_STANDIN_STORE        directory that plays the media servers (default <root>/var/ksfd_store);
//                             a remote archive is <store>/<media server>/<name>.tar
//   KSFD_STANDIN_FAIL         "<status>" to fail every operation, or "op=status,..." with
//                             op one of make, update, unpack, granular, list
//   KSFD_STANDIN_SLEEP        seconds to sleep before working (fractions allowed)
//   KSFD_STANDIN_GATE         a path: wait until something exists there before working
//                             (gives up after a minute), so a test decides when it goes on
//   KSFD_STANDIN_GRANDCHILD   seconds: run /bin/sleep that long as a child and wait for it
//   KSFD_STANDIN_FORK_STORM   "<count>": start that many /bin/sleep children, 10 ms apart,
//                             without waiting for them (they outlive a killed stand-in)
//   KSFD_STANDIN_IGNORE_TERM  any value: ignore SIGTERM
//   KSFD_STANDIN_NO_META      any value: make succeeds without writing the meta file
//   KSFD_STANDIN_NON_UTF8     any value: a listing also prints bytes that are not UTF-8
//   KSFD_STANDIN_FD_LOG       a path: each run appends a line there with the descriptors open
//                             as it starts (what its caller let through), "0 1 2"
//   KSFD_STANDIN_SWAP_DIR     with KSFD_STANDIN_SWAP_TARGET, after a restore: remove this path
//                             (a directory with everything below it) and put a symbolic link
//                             to KSFD_STANDIN_SWAP_TARGET in its place, as someone who can write
//                             into the destination might once the archiver is done
// Exit statuses: 0 success, 64 a word list it does not accept, 65 a failed operation,
// or the injected status.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "invocation_log.h"

#ifndef KSFD_STANDIN_ROOT
#error "KSFD_STANDIN_ROOT must name the test installation root"
#endif

extern char** environ;

namespace ksfd_standin {
namespace {

namespace fs = std::filesystem;

constexpr int kUsageError = 64;
constexpr int kOperationError = 65;
constexpr const char* kMetaHeader = "ksfd-standin-meta 1";

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = env(name);
  return value != nullptr ? value : fallback;
}

// Raised for a failed operation; main turns it into status 65 and a message.
struct OperationError {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw OperationError{std::move(message)}; }

void log_invocation(int argc, char** argv) {
  Invocation call;
  std::error_code ec;
  call.cwd = fs::current_path(ec).string();
  for (int i = 1; i < argc; ++i) call.args.emplace_back(argv[i]);
  std::string path = env_or("KSFD_STANDIN_LOG", std::string(KSFD_STANDIN_ROOT) + "/var/log/ksfd_standin.log");
  fs::create_directories(fs::path(path).parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = format_invocation(call);
  // One write per line keeps concurrent runs from interleaving within a line.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Appends the descriptors open in this process, before it opens any of its own, as a line to
// the file KSFD_STANDIN_FD_LOG names.
void log_open_descriptors() {
  const char* path = env("KSFD_STANDIN_FD_LOG");
  if (path == nullptr) return;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return;
  std::set<int> open;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') open.insert(std::atoi(entry->d_name));
  }
  open.erase(::dirfd(listing));
  ::closedir(listing);
  std::string line;
  for (int fd : open) line += (line.empty() ? "" : " ") + std::to_string(fd);
  std::ofstream(path, std::ios::app) << line << '\n';
}

const char* operation_word(Operation operation) {
  switch (operation) {
    case Operation::kMake: return "make";
    case Operation::kUpdate: return "update";
    case Operation::kUnpack: return "unpack";
    case Operation::kGranularRestore: return "granular";
    case Operation::kList: return "list";
  }
  return "";
}

// Status injected for `operation` by KSFD_STANDIN_FAIL, or 0.
int injected_failure(Operation operation) {
  const char* failures = env("KSFD_STANDIN_FAIL");
  if (failures == nullptr) return 0;
  std::string text = failures;
  if (text.find('=') == std::string::npos) return std::atoi(text.c_str());
  std::string wanted = std::string(operation_word(operation)) + "=";
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma - start);
    if (item.rfind(wanted, 0) == 0) return std::atoi(item.c_str() + wanted.size());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return 0;
}

void run_injected_behaviour() {
  if (env("KSFD_STANDIN_IGNORE_TERM") != nullptr) ::signal(SIGTERM, SIG_IGN);
  if (const char* seconds = env("KSFD_STANDIN_GRANDCHILD")) {
    pid_t pid = -1;
    const char* child_argv[] = {"/bin/sleep", seconds, nullptr};
    if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(child_argv), environ) == 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (const char* count = env("KSFD_STANDIN_FORK_STORM")) {
    const char* child_argv[] = {"/bin/sleep", "30", nullptr};
    for (int i = 0; i < std::atoi(count); ++i) {
      pid_t pid = -1;
      (void)::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(child_argv), environ);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (const char* seconds = env("KSFD_STANDIN_SLEEP")) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
  }
  if (const char* gate = env("KSFD_STANDIN_GATE")) {
    // Bounded, so a stand-in orphaned by a failed test does not wait forever.
    for (int i = 0; i < 6000 && ::access(gate, F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// A single path component for a media server or archive name; anything else could escape
// the store.
void check_component(const std::string& text, const char* what) {
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
    fail(std::string("bad ") + what + " '" + text + "'");
  }
}

std::string archive_file(const ArchiveRef& archive) {
  if (archive.local) return archive.path;
  check_component(archive.media_server, "media server");
  check_component(archive.name, "archive name");
  fs::path store = env_or("KSFD_STANDIN_STORE", std::string(KSFD_STANDIN_ROOT) + "/var/ksfd_store");
  fs::create_directories(store / archive.media_server);
  return (store / archive.media_server / (archive.name + ".tar")).string();
}

fs::path absolute_normal(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

bool is_excluded(const fs::path& file, const std::vector<fs::path>& excluded) {
  fs::path normal = absolute_normal(file);
  for (const fs::path& root : excluded) {
    auto mismatch = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
    if (mismatch.first == root.end()) return true;
  }
  return false;
}

// Member name for a path given on the command line: relative names stay; an absolute
// one is stored relative to the working directory when it lies below it (the shell entered
// the backup's relative path first), otherwise without its leading "/".
std::string member_name(const fs::path& path) {
  if (path.is_absolute()) {
    std::error_code ec;
    fs::path below = path.lexically_normal().lexically_relative(fs::current_path(ec));
    if (!ec && !below.empty() && *below.begin() != ".." && below != ".") return below.string();
  }
  std::string name = path.lexically_normal().string();
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::string& path) : archive_(archive_write_new()) {
    archive_write_set_format_pax_restricted(archive_);
    // Member names are bytes, as on disk: without this the writer converts them from the
    // locale's charset and refuses every name that is not ASCII in the C locale.
    archive_write_set_options(archive_, "hdrcharset=BINARY");
    if (archive_write_open_filename(archive_, path.c_str()) != ARCHIVE_OK) {
      std::string reason = archive_error_string(archive_);
      archive_write_free(archive_);
      fail("cannot write archive '" + path + "': " + reason);
    }
  }
  ~ArchiveWriter() { archive_write_free(archive_); }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void add_file(const fs::path& source, const std::string& name) {
    struct stat info;
    if (::lstat(source.c_str(), &info) != 0) fail("cannot read '" + source.string() + "'");
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_stat(entry, &info);
    archive_entry_set_pathname(entry, name.c_str());
    std::string link;
    if (S_ISLNK(info.st_mode)) {
      link = fs::read_symlink(source).string();
      archive_entry_set_symlink(entry, link.c_str());
      archive_entry_set_size(entry, 0);
    } else if (!S_ISREG(info.st_mode)) {
      archive_entry_set_size(entry, 0);
    }
    write_header(entry);
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(source, std::ios::binary);
      char buffer[65536];
      while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        archive_write_data(archive_, buffer, static_cast<size_t>(in.gcount()));
      }
    }
    archive_entry_free(entry);
  }

  void write_header(archive_entry* entry) {
    if (archive_write_header(archive_, entry) != ARCHIVE_OK) {
      fail(std::string("cannot add '") + archive_entry_pathname(entry) + "': " + archive_error_string(archive_));
    }
  }
  void write_data(const void* data, size_t size) { archive_write_data(archive_, data, size); }
  void close() { archive_write_close(archive_); }

 private:
  archive* archive_;
};

class ArchiveReader {
 public:
  explicit ArchiveReader(const std::string& path) : archive_(archive_read_new()) {
    archive_read_support_format_tar(archive_);
    if (archive_read_open_filename(archive_, path.c_str(), 65536) != ARCHIVE_OK) {
      std::string reason = archive_error_string(archive_);
      archive_read_free(archive_);
      fail("cannot read archive '" + path + "': " + reason);
    }
  }
  ~ArchiveReader() { archive_read_free(archive_); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  archive_entry* next() {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) return nullptr;
    if (status != ARCHIVE_OK) fail(std::string("damaged archive: ") + archive_error_string(archive_));
    return entry;
  }
  archive* get() { return archive_; }

 private:
  archive* archive_;
};

// Adds `items` (relative to the current directory, or absolute) with everything below
// them, leaving out what `excluded` names. Returns the member names written.
std::vector<std::string> add_items(ArchiveWriter& writer, const std::vector<std::string>& items,
                                   const std::vector<fs::path>& excluded) {
  std::vector<std::string> members;
  for (const std::string& item : items) {
    fs::path root(item);
    if (!fs::exists(fs::symlink_status(root))) fail("no such file '" + item + "'");
    std::vector<fs::path> paths{root};
    if (fs::is_directory(fs::symlink_status(root))) {
      for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    }
    for (const fs::path& path : paths) {
      if (is_excluded(path, excluded)) continue;
      std::string name = member_name(path);
      writer.add_file(path, name);
      members.push_back(name);
    }
  }
  return members;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read '" + path + "'");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read '" + path + "'");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void write_meta(const std::string& meta_file, const std::string& archive,
                const std::vector<std::string>& members) {
  std::ofstream out(meta_file, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot write meta file '" + meta_file + "'");
  out << kMetaHeader << '\n' << "archive " << encode_word(archive) << '\n';
  for (const std::string& member : members) out << encode_word(member) << '\n';
}

// Members recorded in a meta file.
std::vector<std::string> read_meta(const std::string& meta_file) {
  std::vector<std::string> lines = read_lines(meta_file);
  if (lines.size() < 2 || lines[0] != kMetaHeader) fail("not a meta file '" + meta_file + "'");
  std::vector<std::string> members;
  for (size_t i = 2; i < lines.size(); ++i) members.push_back(decode_word(lines[i]));
  return members;
}

void make(const Command& command) {
  if (!command.reference_meta.empty() && !fs::is_regular_file(command.reference_meta)) {
    fail("reference meta file missing '" + command.reference_meta + "'");
  }
  std::vector<fs::path> excluded;
  for (const std::string& path : command.exclude) excluded.push_back(absolute_normal(path));
  if (!command.exclude_file.empty()) {
    for (const std::string& path : read_lines(command.exclude_file)) excluded.push_back(absolute_normal(path));
  }
  std::string target = archive_file(command.archive);
  std::vector<std::string> members;
  {
    ArchiveWriter writer(target);
    members = add_items(writer, command.items, excluded);
    writer.close();
  }
  if (!command.signature_file.empty()) {
    std::ofstream(command.signature_file) << "signature of " << target << '\n';
  }
  if (env("KSFD_STANDIN_NO_META") == nullptr) write_meta(command.meta_file, target, members);
}

void update(const Command& command) {
  std::string target = archive_file(command.archive);
  std::string rewritten = target + ".update";
  {
    ArchiveWriter writer(rewritten);
    {
      ArchiveReader reader(target);
      while (archive_entry* entry = reader.next()) {
        writer.write_header(entry);
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while (archive_read_data_block(reader.get(), &block, &size, &offset) == ARCHIVE_OK) {
          writer.write_data(block, size);
        }
      }
    }
    add_items(writer, command.items, {});
    writer.close();
  }
  fs::rename(rewritten, target);
}

// Whether `member` is named by the list or lies below a directory that it names.
bool selected(const std::string& member, const std::set<std::string>& wanted) {
  if (wanted.empty()) return true;
  std::string path = member;
  for (;;) {
    if (wanted.count(path) != 0) return true;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.erase(slash);
  }
}

void extract(const std::string& source, const std::string& directory, const std::set<std::string>& wanted) {
  if (!fs::is_directory(directory)) fail("no target directory '" + directory + "'");
  ArchiveReader reader(source);
  archive* disk = archive_write_disk_new();
  archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                           ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                           ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  try {
    while (archive_entry* entry = reader.next()) {
      std::string member = archive_entry_pathname(entry);
      if (!selected(member, wanted)) continue;
      std::string destination = (fs::path(directory) / member).string();
      archive_entry_set_pathname(entry, destination.c_str());
      if (archive_write_header(disk, entry) != ARCHIVE_OK) {
        fail("cannot extract '" + member + "': " + archive_error_string(disk));
      }
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (archive_read_data_block(reader.get(), &block, &size, &offset) == ARCHIVE_OK) {
        archive_write_data_block(disk, block, size, offset);
      }
      archive_write_finish_entry(disk);
    }
  } catch (...) {
    archive_write_free(disk);
    throw;
  }
  archive_write_close(disk);
  archive_write_free(disk);
}

void swap_in_link() {
  const char* dir = env("KSFD_STANDIN_SWAP_DIR");
  const char* target = env("KSFD_STANDIN_SWAP_TARGET");
  if (dir == nullptr || target == nullptr) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) fail("cannot remove '" + std::string(dir) + "': " + ec.message());
  fs::create_directory_symlink(target, dir, ec);
  if (ec) fail("cannot link '" + std::string(dir) + "': " + ec.message());
}

// The member name that a name of a restore list (as restore_list_names reads it) gives, as tar
// takes a name given to it: the command line's reading (member_name), without a trailing "/"
// or "/." ("a/b/" and "a/b/." name the member "a/b", and everything below it).
std::string listed_member_name(const std::string& line) {
  std::string name = member_name(line);
  for (;;) {
    if (name.size() > 1 && name.ends_with('/')) {
      name.pop_back();
    } else if (name.size() > 2 && name.ends_with("/.")) {
      name.resize(name.size() - 2);
    } else {
      return name;
    }
  }
}

void restore(const Command& command) {
  if (!command.archive.local && !fs::is_regular_file(command.meta_file)) {
    fail("meta file missing '" + command.meta_file + "'");
  }
  std::set<std::string> wanted;
  if (command.operation == Operation::kGranularRestore) {
    for (const std::string& line : restore_list_names(read_file(command.restore_list))) {
      wanted.insert(listed_member_name(line));
    }
    if (wanted.empty()) return;
  }
  extract(archive_file(command.archive), command.target_directory, wanted);
  swap_in_link();
}

void list(const Command& command) {
  std::vector<std::string> members;
  if (command.list_nothing) {
    // The tool alone: nothing to list.
  } else if (!command.list_target.empty()) {
    members = read_meta(command.list_target);
  } else {
    ArchiveReader reader(archive_file(command.archive));
    while (archive_entry* entry = reader.next()) {
      std::string name = archive_entry_pathname(entry);
      if (name.size() > 1 && name.back() == '/') name.pop_back();
      members.push_back(name);
    }
  }
  for (const std::string& member : members) std::cout << member << '\n';
  if (env("KSFD_STANDIN_NON_UTF8") != nullptr) std::cout << "\xff\xfe\xc3(\n";
  std::cout.flush();
}

int run(const Command& command) {
  if (int status = injected_failure(command.operation); status != 0) {
    std::cerr << "ksfd: injected failure of " << operation_word(command.operation) << '\n';
    return status;
  }
  switch (command.operation) {
    case Operation::kMake: make(command); break;
    case Operation::kUpdate: update(command); break;
    case Operation::kUnpack:
    case Operation::kGranularRestore: restore(command); break;
    case Operation::kList: list(command); break;
  }
  return 0;
}

}  // namespace
}  // namespace ksfd_standin

int main(int argc, char** argv) {
  using namespace ksfd_standin;
  log_open_descriptors();
  log_invocation(argc, argv);
  Command command;
  std::string reason = parse_command(std::vector<std::string>(argv + 1, argv + argc), command);
  if (!reason.empty()) {
    std::cerr << "ksfd: " << reason << '\n';
    return kUsageError;
  }
  run_injected_behaviour();
  try {
    return run(command);
  } catch (const OperationError& error) {
    std::cerr << "ksfd: " << error.message << '\n';
    return kOperationError;
  } catch (const std::exception& error) {
    std::cerr << "ksfd: " << error.what() << '\n';
    return kOperationError;
  }
}
