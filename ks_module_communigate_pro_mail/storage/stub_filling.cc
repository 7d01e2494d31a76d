// The stub filler over the storage scanner.
#include "ks_module_communigate_pro_mail/storage/stub_filling.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/storage/mail_storage.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {
namespace {

// The temporary files of the passes in progress, removed by an exit hook when the process
// ends before a pass has put them in place or removed them itself. Each is kept as its
// directory's descriptor (open while its pass runs) and its name, so the removal reaches
// the file that was made even when a link has been put in the place of its directory.
class TempFileRegistry {
 public:
  struct TempFile {
    int dir_fd;
    std::string name;
  };
  using Handle = std::list<TempFile>::iterator;

  static TempFileRegistry& instance() {
    static TempFileRegistry registry;
    return registry;
  }

  Handle add(int dir_fd, std::string name) {
    if (!hook_added_) {
      hook_added_ = true;
      ks::add_exit_hook([] { instance().remove_all(); });
    }
    return files_.insert(files_.end(), TempFile{dir_fd, std::move(name)});
  }
  void forget(Handle handle) { files_.erase(handle); }

 private:
  void remove_all() {
    for (const TempFile& file : files_) ::unlinkat(file.dir_fd, file.name.c_str(), 0);
    files_.clear();
  }

  std::list<TempFile> files_;
  bool hook_added_ = false;
};

std::string errno_text(int err) { return std::strerror(err); }

// Ends a step that failed: `reason` in `error`; false.
bool fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

// A directory that holds stubs, opened once for all its stubs of a pass.
struct StubDir {
  std::string path;  // as shown in messages
  ks::UniqueFd fd;
  bool skipped = false;  // a symbolic link lies on the way
  std::string error;     // why it could not be opened, kept for each of its stubs
};

// One stub being written: a temporary file in the stub's directory, put in the stub's place
// when its message is complete, removed otherwise.
class StubWriter {
 public:
  StubWriter(const StubDir& dir, std::string stub_name) : dir_(dir), stub_name_(std::move(stub_name)) {}
  ~StubWriter() { discard(); }
  StubWriter(const StubWriter&) = delete;
  StubWriter& operator=(const StubWriter&) = delete;

  // Creates the temporary file. Returns true, or false with `error` saying why.
  [[nodiscard]] bool open(std::string* error) {
    static unsigned long sequence = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Hidden and short: the stub cleaner skips hidden names, and a temporary name must fit
      // whatever the stub's own name length.
      temp_name_ = fmt::format(".kscp-fill.{}.{}", ::getpid(), ++sequence);
      fd_.reset(::openat(dir_.fd.get(), temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
      if (fd_.is_open()) break;
      if (errno != EEXIST) {
        return fail(error, fmt::format("cannot create a temporary file in '{}': {}", dir_.path, errno_text(errno)));
      }
    }
    if (!fd_.is_open()) return fail(error, fmt::format("cannot create a temporary file in '{}'", dir_.path));
    registered_ = true;
    handle_ = TempFileRegistry::instance().add(dir_.fd.get(), temp_name_);
    return true;
  }

  // Appends `bytes`. Returns true, or false with `error` saying why.
  [[nodiscard]] bool write(std::string_view bytes, std::string* error) {
    if (ks::write_all(fd_.get(), bytes) == 0) return true;
    return fail(error, fmt::format("cannot write the stub '{}': {}", path(), errno_text(errno)));
  }

  // Gives the temporary file the stub's owner and mode and puts it in the stub's place.
  // Returns true, or false with `error` saying why (the temporary file is then removed).
  [[nodiscard]] bool commit(std::string* error) {
    if (put_in_place(error)) return true;
    discard();
    return false;
  }

  // Removes the temporary file, if any.
  void discard() {
    fd_.reset();
    if (registered_) {
      ::unlinkat(dir_.fd.get(), temp_name_.c_str(), 0);
      forget();
    }
  }

  // The stub's path, as shown in messages.
  std::string path() const { return dir_.path + "/" + stub_name_; }

 private:

  // The steps of commit, short of the removal after a failure.
  bool put_in_place(std::string* error) {
    bool stub_exists = false;
    if (!take_over_stub_attributes(&stub_exists, error)) return false;
    if (fd_.close() != 0) {
      return fail(error, fmt::format("cannot write the stub '{}': {}", path(), errno_text(errno)));
    }
    if (stub_exists && exchange_with_stub()) return true;
    if (::renameat(dir_.fd.get(), temp_name_.c_str(), dir_.fd.get(), stub_name_.c_str()) != 0) {
      return fail(error, fmt::format("cannot replace the stub '{}': {}", path(), errno_text(errno)));
    }
    forget();
    return true;
  }

  void forget() {
    if (registered_) TempFileRegistry::instance().forget(handle_);
    registered_ = false;
  }

  // Swaps the temporary file and the existing stub in one step and removes the old stub.
  // Renaming over an existing file makes some file systems (ext4) write the new file's data
  // out at once, inside the call, which made filling many stubs several times slower than
  // writing them; an exchange does not. False when the file system cannot exchange.
  bool exchange_with_stub() {
    if (::renameat2(dir_.fd.get(), temp_name_.c_str(), dir_.fd.get(), stub_name_.c_str(), RENAME_EXCHANGE) != 0) {
      return false;
    }
    discard();
    return true;
  }

  // Gives the temporary file the owner and mode of the stub it replaces, if there is one
  // (`stub_exists` tells). Returns true, or false with `error` saying why.
  bool take_over_stub_attributes(bool* stub_exists, std::string* error) {
    struct stat st {};
    if (::fstatat(dir_.fd.get(), stub_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;  // a missing stub is created
      return fail(error, fmt::format("cannot examine the stub '{}': {}", path(), errno_text(errno)));
    }
    if (S_ISLNK(st.st_mode)) {
      return fail(error, fmt::format("the stub '{}' is a symbolic link, not a regular file", path()));
    }
    if (!S_ISREG(st.st_mode)) return fail(error, fmt::format("the stub '{}' is not a regular file", path()));
    struct stat own {};
    if (::fstat(fd_.get(), &own) != 0) {
      return fail(error, fmt::format("cannot examine a temporary file in '{}': {}", dir_.path, errno_text(errno)));
    }
    if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
        ::fchown(fd_.get(), st.st_uid, st.st_gid) != 0) {
      return fail(error, fmt::format("cannot give the stub '{}' its owner: {}", path(), errno_text(errno)));
    }
    if (::fchmod(fd_.get(), st.st_mode & 07777) != 0) {
      return fail(error, fmt::format("cannot give the stub '{}' its mode: {}", path(), errno_text(errno)));
    }
    *stub_exists = true;
    return true;
  }

  const StubDir& dir_;
  std::string stub_name_;
  std::string temp_name_;
  ks::UniqueFd fd_;
  bool registered_ = false;
  TempFileRegistry::Handle handle_;
};

// A request after its stub path has been split and its directory opened.
struct Target {
  const StubDir* dir = nullptr;
  std::string name;
  std::size_t result = 0;  // index of its result
};

std::string lookup_key(std::string_view message_id, std::string_view key) {
  std::string joined;
  joined.reserve(message_id.size() + key.size() + 1);
  joined.append(message_id).push_back('\0');
  joined.append(key);
  return joined;
}

class FillListener : public ScanListener {
 public:
  FillListener(StorageFormat format, std::string data_name,
               std::unordered_map<std::string, std::vector<Target>>& wanted, std::vector<StubFillResult>& results,
               std::size_t* filled)
      : format_(format), data_name_(std::move(data_name)), wanted_(wanted), results_(results), filled_(filled) {}

  bool wants_bytes() const override { return true; }
  // Done once every stub found has its whole message and none is still looked for: reading
  // on would only pass over the rest of the data file, most of it for a one-message restore.
  bool done() const override { return wanted_.empty() && active_.empty(); }

  void on_delimiter(const DelimiterLine& line) override {
    DelimiterKeys keys;
    std::string reason;
    const bool keyed = !line.truncated && !line.unterminated && read_delimiter_keys(format_, line.text, keys, &reason);
    // A text mailbox line that the slicer skips as malformed (longer than it reads, or
    // without the keys of a stub) stays in the message it stands in, as the slicer saw it:
    // such a line may be mail text.
    if (format_ == StorageFormat::kTextMailbox && !line.unterminated && !keyed) return;
    // What a message being copied loses at the end of the file is said: the bytes of a last
    // line that may be the beginning of the next delivery, or may be mail text that merely
    // looks like one. The restore removes a data file it brought back only for the fill:
    // the WARNING names the stub and the data file as the backup holds it.
    if (line.unterminated && !active_.empty()) {
      const std::string more =
          active_.size() > 1 ? fmt::format(" and {} more stubs", active_.size() - 1) : std::string();
      KS_LOG_WARNING("Leaving the last {} bytes of the data file '{}' (as the backup holds it) out of the message "
                     "filled into the stub '{}'{}: the file ends inside what may be a delimiter line, without a line "
                     "end: '{}'",
                     line.length, data_name_, active_.front().writer->path(), more,
                     ks::escape_for_log(line.text, ks::kShownValueBytes));
    }
    finish_messages();
    // A delimiter line cut off by the end of the file, down to its first byte, ends the
    // message before it and begins none: the slicer made no stub of it.
    if (wanted_.empty() || !keyed) return;
    auto found = wanted_.find(lookup_key(keys.message_id, keys.key));
    if (found == wanted_.end()) return;
    // The first delimiter with these keys wins: later ones are not looked up again.
    for (const Target& target : found->second) start(target);
    wanted_.erase(found);
  }

  void on_bytes(std::string_view bytes) override {
    for (std::size_t i = 0; i < active_.size();) {
      if (std::string error; !active_[i].writer->write(bytes, &error)) {
        fail(active_[i].result, std::move(error));
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  // Ends the messages being copied: each stub gets its whole message.
  void finish_messages() {
    for (Active& active : active_) {
      if (std::string error; !active.writer->commit(&error)) {
        fail(active.result, std::move(error));
      } else {
        results_[active.result].outcome = StubFillOutcome::kFilled;
        if (filled_ != nullptr) ++*filled_;
      }
    }
    active_.clear();
  }

  // Drops the messages being copied (the pass could not see their end).
  void abandon_messages(const std::string& reason) {
    for (Active& active : active_) fail(active.result, reason);
    active_.clear();
  }

 private:
  struct Active {
    std::unique_ptr<StubWriter> writer;
    std::size_t result;
  };

  void start(const Target& target) {
    auto writer = std::make_unique<StubWriter>(*target.dir, target.name);
    if (std::string error; !writer->open(&error)) {
      fail(target.result, std::move(error));
      return;
    }
    active_.push_back(Active{std::move(writer), target.result});
  }

  void fail(std::size_t result, std::string reason) {
    results_[result].outcome = StubFillOutcome::kFailed;
    results_[result].reason = std::move(reason);
  }

  StorageFormat format_;
  std::string data_name_;  // the data file as the pass was given it (below a walked root: as the archive names it)
  std::unordered_map<std::string, std::vector<Target>>& wanted_;
  std::vector<StubFillResult>& results_;
  std::size_t* filled_;  // counted up with each stub put in place, when given
  std::vector<Active> active_;
};

// Where the paths of a pass are looked up: as plain paths, or below an open directory one
// component at a time without following a symbolic link.
struct PathRoot {
  int fd = AT_FDCWD;
  std::string path;  // the directory as shown in messages
  bool walk = false;

  std::string shown(const std::string& relative) const { return walk ? ks::join_path(path, relative) : relative; }
};

bool climbs(const std::string& path) {
  for (std::string_view part : ks::path_components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// Opens the directory `dir_path` below `root` into `dir`. Returns true, or false with
// `error` saying why and, for a symbolic link on the way (a walked root only), the skipped
// flag of `dir` set.
bool open_stub_dir(const PathRoot& root, const std::string& dir_path, StubDir& dir, std::string* error) {
  dir.path = root.shown(dir_path);
  if (!root.walk) {
    dir.fd.reset(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd.is_open()) return true;
    return fail(error, fmt::format("cannot open the directory '{}' of the stub: {}", dir.path, errno_text(errno)));
  }
  if (climbs(dir_path)) {
    return fail(error, fmt::format("the directory '{}' of the stub does not lie below '{}'", dir.path, root.path));
  }
  ks::DirectoryWalk walk = ks::open_directory_below(root.fd, ks::path_components(dir_path));
  if (walk.reached()) {
    dir.fd = std::move(walk.fd);
    return true;
  }
  dir.skipped = walk.stop == ks::WalkStop::kLink;
  return fail(error, dir.skipped ? walk.reason(root.path)
                                 : fmt::format("cannot open the directory '{}' of the stub: {}", dir.path,
                                               walk.reason(root.path)));
}

// The data file opened read-only.
class DataFile {
 public:
  // Opens `relative` as `root` says. Returns true, or false with `error` saying why;
  // skipped() then tells whether a symbolic link lies on the way. identity() then holds
  // the identity of the file opened.
  [[nodiscard]] bool open(const PathRoot& root, const std::string& relative, std::string* error) {
    const std::string path = root.shown(relative);
    if (root.walk) {
      if (!open_below(root, relative, path, error)) return false;
    } else {
      fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (!fd_.is_open()) return fail(error, fmt::format("cannot open the data file '{}': {}", path, errno_text(errno)));
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      return fail(error, fmt::format("cannot examine the data file '{}': {}", path, errno_text(errno)));
    }
    if (!S_ISREG(st.st_mode)) return fail(error, fmt::format("the data file '{}' is not a regular file", path));
    identity_ = FileIdentity{st.st_dev, st.st_ino};
    return true;
  }
  int fd() const { return fd_.get(); }
  const FileIdentity& identity() const { return identity_; }
  // True when a symbolic link lies on the way to the data file or in its place.
  bool skipped() const { return skipped_; }

 private:
  // Opens the data file below the walked root into fd_, its directories and the file itself
  // without following a link. False, with `error` set, when that fails.
  bool open_below(const PathRoot& root, const std::string& relative, const std::string& path, std::string* error) {
    if (ks::path_components(relative).empty() || climbs(relative)) {
      return fail(error, fmt::format("the data file '{}' does not lie below '{}'", path, root.path));
    }
    // The same resolver as the restore's plan and removal: all three see one file.
    const ks::EntryBelow entry = ks::find_entry_below(root.fd, relative);
    const ks::DirectoryWalk& walk = entry.directory;
    if (!walk.reached()) {
      skipped_ = walk.stop == ks::WalkStop::kLink;
      return fail(error, skipped_ ? walk.reason(root.path)
                                  : fmt::format("cannot open the data file '{}': {}", path, walk.reason(root.path)));
    }
    const char* name = entry.name.c_str();
    fd_.reset(::openat(walk.fd.get(), name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (fd_.is_open()) return true;
    const int open_error = errno;
    struct stat st {};
    skipped_ = open_error == ELOOP && ::fstatat(walk.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(st.st_mode);
    return fail(error, skipped_ ? fmt::format("'{}' is a symbolic link", path)
                                : fmt::format("cannot open the data file '{}': {}", path, errno_text(open_error)));
  }

  ks::UniqueFd fd_;
  bool skipped_ = false;
  FileIdentity identity_;
};

// The one pass over `data_file` behind both entry points; paths are looked up as `root` says.
std::vector<StubFillResult> fill_pass(const PathRoot& root, const std::string& data_file,
                                      const std::vector<StubFillRequest>& requests,
                                      std::optional<FileIdentity>* opened = nullptr, std::size_t* filled = nullptr) {
  std::vector<StubFillResult> results(requests.size());
  if (opened != nullptr) opened->reset();
  DataFile data;
  if (std::string error; !data.open(root, data_file, &error)) {
    const StubFillOutcome outcome = data.skipped() ? StubFillOutcome::kSkipped : StubFillOutcome::kFailed;
    for (StubFillResult& result : results) result = {outcome, error};
    return results;
  }
  if (opened != nullptr) *opened = data.identity();

  // Split each stub path once, open each stub directory once, and index the stubs by keys.
  std::unordered_map<std::string, std::unique_ptr<StubDir>> dirs;
  std::unordered_map<std::string, std::size_t> first_of_path;
  std::vector<std::size_t> same_as(requests.size());
  std::unordered_map<std::string, std::vector<Target>> wanted;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ks::dispatch_signals_per_step();
    const StubFillRequest& request = requests[i];
    auto [seen, fresh] = first_of_path.emplace(request.stub_path, i);
    same_as[i] = seen->second;
    if (!fresh) continue;
    std::size_t slash = request.stub_path.rfind('/');
    std::string dir_path = slash == std::string::npos ? std::string(".")
                           : slash == 0                ? std::string("/")
                                                       : request.stub_path.substr(0, slash);
    std::string name = slash == std::string::npos ? request.stub_path : request.stub_path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
      results[i] = {StubFillOutcome::kFailed,
                    fmt::format("the stub path '{}' does not name a file", ks::escape_for_log(request.stub_path))};
      continue;
    }
    std::unique_ptr<StubDir>& dir = dirs[dir_path];
    if (!dir) {
      dir = std::make_unique<StubDir>();
      (void)open_stub_dir(root, dir_path, *dir, &dir->error);
    }
    if (!dir->fd.is_open()) {
      results[i] = {dir->skipped ? StubFillOutcome::kSkipped : StubFillOutcome::kFailed, dir->error};
      continue;
    }
    wanted[lookup_key(request.message_id, request.key)].push_back(Target{dir.get(), std::move(name), i});
  }

  if (!wanted.empty()) {
    FillListener listener(format_of_data_file(data_file), data_file, wanted, results, filled);
    StorageScanner scanner(format_of_data_file(data_file));
    if (std::string error; !scanner.scan(data.fd(), listener, &error)) {
      std::string reason = fmt::format("cannot read the data file '{}': {}", root.shown(data_file), error);
      listener.abandon_messages(reason);
      for (auto& [keys, targets] : wanted) {
        for (const Target& target : targets) results[target.result] = {StubFillOutcome::kFailed, reason};
      }
    } else {
      listener.finish_messages();
    }
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (same_as[i] != i) results[i] = results[same_as[i]];
  }
  return results;
}

}  // namespace

std::vector<StubFillResult> fill_stubs_from_data_file(const std::string& data_file,
                                                      const std::vector<StubFillRequest>& requests) {
  return fill_pass(PathRoot{}, data_file, requests);
}

std::vector<StubFillResult> fill_stubs_below(int root_fd, const std::string& root_path,
                                             const std::string& data_file,
                                             const std::vector<StubFillRequest>& requests,
                                             std::optional<FileIdentity>* opened, std::size_t* filled) {
  return fill_pass(PathRoot{root_fd, root_path, true}, data_file, requests, opened, filled);
}

std::string remove_data_file_below(int root_fd, const std::string& root_path, const std::string& relative_path,
                                   const std::optional<FileIdentity>& filled_from) {
  const ks::EntryBelow entry = ks::find_entry_below(root_fd, relative_path);
  const ks::DirectoryWalk& walk = entry.directory;
  if (!walk.reached()) return walk.stop == ks::WalkStop::kLink ? walk.reason(root_path) : std::string();
  const char* name = entry.name.c_str();
  const std::string shown = ks::join_path(root_path, relative_path);
  struct stat st {};
  if (::fstatat(walk.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (filled_from && !(S_ISREG(st.st_mode) && FileIdentity{st.st_dev, st.st_ino} == *filled_from)) {
    // Put there after the archiver and the fill: a live file moved in, another restore's
    // file. It is not what this restore brought back, so it is not this restore's to remove.
    KS_LOG_WARNING("Leaving the data file '{}' in place: it is not the file that this restore brought back and "
                   "filled the stubs from (something was put in its place since)",
                   shown);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {};
  if (::unlinkat(walk.fd.get(), name, 0) != 0) {
    KS_LOG_WARNING("Unable to remove the data file '{}': {}", shown, errno_text(errno));
  }
  return {};
}

StubFillResult fill_stubs(const std::string& data_file, const std::string& stub_file,
                          const std::string& message_id, const std::string& received_date) {
  return fill_stubs_from_data_file(data_file, {StubFillRequest{stub_file, message_id, received_date}})
      .front();
}

}  // namespace cgmail
