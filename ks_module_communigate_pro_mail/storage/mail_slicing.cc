// The mail slicer over the storage scanner and the stub writer.
#include "ks_module_communigate_pro_mail/storage/mail_slicing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {
namespace {

constexpr std::size_t kMaxStubName = 255;
constexpr std::array<std::string_view, 4> kInboxTypes = {".mslc", ".mbox", ".mb4", ".mdir"};

// A storage file opened read-only, or why it could not be.
class StorageFile {
 public:
  // Opens `name` relative to `dir_fd` (AT_FDCWD for a plain path). A FIFO or device named
  // like a storage file must not block the backup, hence O_NONBLOCK and the type test. A
  // symbolic link in the file's place is not followed: what it leads to is no storage file
  // of this account.
  StorageFile(int dir_fd, const std::string& name) {
    fd_.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd_.is_open()) {
      const int error = errno;
      problem_ = std::strerror(error);
      struct stat st {};
      is_link_ = error == ELOOP && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode);
      return;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      problem_ = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      problem_ = "not a regular file";
    }
  }
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // True when a symbolic link is in the file's place (it is then not open).
  bool is_link() const { return is_link_; }
  int fd() const { return fd_.get(); }

 private:
  ks::UniqueFd fd_;
  std::string problem_;
  bool is_link_ = false;
};

void warn_link(const std::string& path) {
  KS_LOG_WARNING("Skipping the mail storage '{}': it is a symbolic link", path);
}

// Why a stub name field cannot be used, or nullptr.
const char* field_problem(std::string_view field) {
  if (field.find('/') != std::string_view::npos) return "holds \"/\"";
  if (field.find('|') != std::string_view::npos) return "holds \"|\"";
  if (field.find('\0') != std::string_view::npos) return "holds a NUL byte";
  return nullptr;
}

StubName checked_stub_name(std::initializer_list<std::pair<const char*, std::string_view>> fields,
                           std::string name) {
  for (const auto& [label, value] : fields) {
    if (const char* problem = field_problem(value)) {
      return {{}, fmt::format("the {} '{}' {}", label, ks::escape_for_log(value, ks::kShownValueBytes), problem)};
    }
  }
  if (name.size() > kMaxStubName) {
    return {{}, fmt::format("the name '{}' is longer than {} bytes", ks::escape_for_log(name, ks::kShownValueBytes),
                            kMaxStubName)};
  }
  // The cleaner leaves hidden names alone, so such a stub would stay in the mail store.
  if (name[0] == '.') {
    return {{}, fmt::format("the name '{}' begins with \".\"", ks::escape_for_log(name, ks::kShownValueBytes))};
  }
  return {std::move(name), {}};
}

void create_stub(StubDirectory& dir, const StubName& stub) {
  if (stub.name.empty()) {
    KS_LOG_WARNING("Skipping a stub file in '{}': {}", dir.path(), stub.problem);
    return;
  }
  std::string reason;
  if (dir.create(stub.name, reason) == StubCreation::kFailed) {
    KS_LOG_WARNING("Unable to create the stub file '{}' in '{}'. Reason: {}",
                   ks::escape_for_log(stub.name, ks::kShownValueBytes), dir.path(), reason);
  }
}

// Writes one stub per delimiter line of a sliced or text mailbox file.
class SliceListener : public ScanListener {
 public:
  SliceListener(StorageFormat format, StubDirectory& stubs, std::string_view data_file_name,
                const std::string& file_path)
      : format_(format), stubs_(stubs), data_file_name_(data_file_name), file_path_(file_path) {}

  void on_delimiter(const DelimiterLine& line) override {
    DelimiterKeys keys;
    std::string reason;
    if (line.truncated) {
      reason = fmt::format("longer than {} bytes", kMaxDelimiterLine);
    } else if (read_delimiter_keys(format_, line.text, keys, reason)) {
      create_stub(stubs_, stub_name(keys.message_id, keys.key, data_file_name_));
      return;
    }
    KS_LOG_WARNING("Skipping a malformed delimiter line at byte {} of '{}' ({}): '{}'",
                   line.offset, file_path_, reason, ks::escape_for_log(line.text, ks::kShownValueBytes));
  }

 private:
  StorageFormat format_;
  StubDirectory& stubs_;
  std::string_view data_file_name_;
  const std::string& file_path_;
};

void slice_file(StorageScanner& scanner, StorageFormat format, const StorageFile& file,
                StubDirectory& stubs, std::string_view data_file_name,
                const std::string& file_path) {
  if (file.is_link()) {
    warn_link(file_path);
    return;
  }
  if (!file.ok()) {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping it",
                   file_path, file.problem());
    return;
  }
  SliceListener listener(format, stubs, data_file_name, file_path);
  if (int err = scanner.scan(file.fd(), listener); err != 0) {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping its rest",
                   file_path, std::strerror(err));
  }
}

// The file listing of a backup carries one name a line, so a stub named after a data file
// whose name holds a line break would put a piece of a name on a line of its own.
bool skip_for_line_break(std::string_view data_file_name, const std::string& file_path) {
  if (data_file_name.find_first_of("\r\n") == std::string_view::npos) return false;
  KS_LOG_WARNING("Skipping the mail storage file '{}': its name holds a line break",
                 ks::escape_for_log(file_path, ks::kShownValueBytes));
  return true;
}

void warn_unlistable(const std::string& path, int err) {
  KS_LOG_WARNING("Unable to list the mail storage directory '{}'. Reason: {}. Skipping it", path,
                 std::strerror(err));
}

void warn_unopenable(const StubDirectory& dir) {
  if (dir.is_link()) {
    warn_link(dir.path());
  } else {
    warn_unlistable(dir.path(), dir.error());
  }
}

// True when the entry `name` of the open directory `dir_fd` is a symbolic link.
bool is_link_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The names of the entries of the open directory `dir_fd` that begin with `prefix`, in
// listing order. Returns 0 or an errno.
int list_entries(int dir_fd, std::string_view prefix, std::vector<std::string>& names) {
  ks::UniqueFd list_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd.is_open()) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(list_fd.get()), &::closedir);
  if (!dir) return errno;
  (void)list_fd.release();  // the stream owns it now
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  return errno;
}

}  // namespace

MailSlicing::MailSlicing(std::string user_mailbox_path)
    : user_mailbox_path(std::move(user_mailbox_path)) {}

std::optional<InboxInfo> inbox_info_of(std::string_view entry_name) {
  if (!entry_name.starts_with("INBOX")) return std::nullopt;
  std::size_t dot = entry_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view type = entry_name.substr(dot);
  for (std::string_view known : kInboxTypes) {
    if (type == known) return InboxInfo{std::string(entry_name), std::string(type)};
  }
  return std::nullopt;
}

std::vector<InboxInfo> MailSlicing::get_inboxes_info() const {
  std::vector<InboxInfo> inboxes;
  StubDirectory account(user_mailbox_path);
  std::vector<std::string> names;
  if (!account.is_open()) {
    warn_unopenable(account);
    return inboxes;
  }
  if (int err = list_entries(account.fd(), "INBOX", names); err != 0) {
    warn_unlistable(user_mailbox_path, err);
    return inboxes;
  }
  for (const std::string& name : names) {
    std::optional<InboxInfo> inbox = inbox_info_of(name);
    if (!inbox) continue;
    // The archive holds the link, not what it leads to: stubs behind it would serve no
    // restore, and the clean-up would remove empty ".kscp" files that are not ours.
    if (is_link_at(account.fd(), name)) {
      warn_link(ks::join_path(user_mailbox_path, name));
      continue;
    }
    // Its stubs' paths would carry the break into the one-name-a-line file listing.
    if (name.find_first_of("\r\n") != std::string::npos) {
      KS_LOG_WARNING("Skipping the mail storage '{}': its name holds a line break",
                     ks::escape_for_log(ks::join_path(user_mailbox_path, name), ks::kShownValueBytes));
      continue;
    }
    inboxes.push_back(std::move(*inbox));
  }
  return inboxes;
}

void MailSlicing::make_mslc_stubs(const std::string& user_inbox) {
  StubDirectory stubs(user_inbox);
  std::vector<std::string> data_files;
  if (!stubs.is_open()) {
    warn_unopenable(stubs);
    return;
  }
  if (int err = list_entries(stubs.fd(), "data", data_files); err != 0) {
    warn_unlistable(user_inbox, err);
    return;
  }
  StorageScanner scanner(StorageFormat::kSliced);
  for (const std::string& name : data_files) {
    if (skip_for_line_break(name, ks::join_path(user_inbox, name))) continue;
    StorageFile file(stubs.fd(), name);
    slice_file(scanner, StorageFormat::kSliced, file, stubs, name, ks::join_path(user_inbox, name));
  }
}

void MailSlicing::make_mbox_stubs(const std::string& inbox_file_path,
                                  const std::string& user_dir) {
  StubDirectory stubs(user_dir);
  if (!stubs.is_open()) {
    warn_unopenable(stubs);
    return;
  }
  if (skip_for_line_break(ks::last_component(inbox_file_path), inbox_file_path)) return;
  StorageScanner scanner(StorageFormat::kTextMailbox);
  StorageFile file(AT_FDCWD, inbox_file_path);
  slice_file(scanner, StorageFormat::kTextMailbox, file, stubs, ks::last_component(inbox_file_path),
             inbox_file_path);
}

void MailSlicing::make_mb4_stubs(const std::string& user_inbox) {
  StubDirectory stubs(user_inbox);
  if (!stubs.is_open()) {
    warn_unopenable(stubs);
    return;
  }
  const std::string index_path = ks::join_path(user_inbox, "index.mb4");
  StorageFile index(stubs.fd(), "index.mb4");
  if (index.is_link()) {
    warn_link(index_path);
    return;
  }
  if (!index.ok()) {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping it",
                   index_path, index.problem());
    return;
  }
  std::uint64_t line_number = 0;
  int err = for_each_line(index.fd(), [&](std::string_view line, bool truncated) {
    ++line_number;
    IndexEntry entry;
    std::string reason;
    if (truncated) {
      reason = fmt::format("longer than {} bytes", kMaxDelimiterLine);
    } else if (parse_index_line(line, entry, reason)) {
      create_stub(stubs, multi_stub_name(entry));
      return;
    }
    KS_LOG_WARNING("Skipping the malformed line {} of '{}' ({}): '{}'", line_number, index_path,
                   reason, ks::escape_for_log(line, ks::kShownValueBytes));
  });
  if (err != 0) {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping its rest",
                   index_path, std::strerror(err));
  }
}

StubName stub_name(std::string_view message_id, std::string_view key,
                   std::string_view data_file_name) {
  std::string name;
  name.reserve(message_id.size() + key.size() + data_file_name.size() + 7);
  name.append(message_id).append("|").append(key).append("|").append(data_file_name).append(".kscp");
  return checked_stub_name(
      {{"message id", message_id}, {"key", key}, {"data file name", data_file_name}},
      std::move(name));
}

StubName multi_stub_name(const IndexEntry& entry) {
  std::string name;
  name.append(entry.message_id).append("|").append(entry.delimiter_key).append("|");
  name.append(entry.received_date).append("|data").append(entry.data_file_number).append(".mb4.kscp");
  return checked_stub_name({{"message id", entry.message_id},
                            {"received date", entry.received_date},
                            {"data file number", entry.data_file_number}},
                           std::move(name));
}

}  // namespace cgmail
