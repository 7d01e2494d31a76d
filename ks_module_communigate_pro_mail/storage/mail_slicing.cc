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
#include "ks_modules_common/platform/test_seams.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {
namespace {

constexpr std::size_t kMaxStubName = 255;
constexpr std::array<std::string_view, 4> kInboxTypes = {".mslc", ".mbox", ".mb4", ".mdir"};

// A storage file opened read-only.
class StorageFile {
 public:
  // Opens `name` relative to `dir_fd` (AT_FDCWD for a plain path). A FIFO or device named
  // like a storage file must not block the backup, hence O_NONBLOCK and the type test. A
  // symbolic link in the file's place is not followed: what it leads to is no storage file
  // of this account. Returns true, or false with `error` saying why; is_link() then tells
  // whether a symbolic link is in the file's place.
  [[nodiscard]] bool open(int dir_fd, const std::string& name, std::string* error) {
    fd_.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd_.is_open()) {
      const int open_error = errno;
      *error = std::strerror(open_error);
      struct stat st {};
      is_link_ = open_error == ELOOP && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode);
      return false;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "not a regular file";
      return false;
    }
    return true;
  }

  // True when a symbolic link is in the file's place (it is then not open).
  bool is_link() const { return is_link_; }
  int fd() const { return fd_.get(); }

 private:
  ks::UniqueFd fd_;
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

bool checked_stub_name(std::initializer_list<std::pair<const char*, std::string_view>> fields,
                       std::string candidate, std::string* name, std::string* error) {
  for (const auto& [label, value] : fields) {
    if (const char* problem = field_problem(value)) {
      *error = fmt::format("the {} '{}' {}", label, ks::escape_for_log(value, ks::kShownValueBytes), problem);
      return false;
    }
  }
  if (candidate.size() > kMaxStubName) {
    *error = fmt::format("the name '{}' is longer than {} bytes", ks::escape_for_log(candidate, ks::kShownValueBytes),
                         kMaxStubName);
    return false;
  }
  // The cleaner leaves hidden names alone, so such a stub would stay in the mail store.
  if (candidate[0] == '.') {
    *error = fmt::format("the name '{}' begins with \".\"", ks::escape_for_log(candidate, ks::kShownValueBytes));
    return false;
  }
  *name = std::move(candidate);
  return true;
}

// Creates the stub named by `made_name` (the result of stub_name or multi_stub_name, with
// `name` and `error` as it left them) in `dir`, or says why it is skipped.
void create_stub(StubDirectory& dir, bool made_name, const std::string& name, const std::string& error) {
  if (!made_name) {
    KS_LOG_WARNING("Skipping a stub file in '{}': {}", dir.path(), error);
    return;
  }
  StubCreation outcome;
  std::string create_error;
  if (!dir.create(name, &outcome, &create_error)) {
    KS_LOG_WARNING("Unable to create the stub file '{}' in '{}'. Reason: {}",
                   ks::escape_for_log(name, ks::kShownValueBytes), dir.path(), create_error);
    return;
  }
  // A test build can hold the slicing after its first stub, so that a test changes the
  // storage while its stubs are being written.
  static bool first_stub = true;
  if (first_stub && outcome == StubCreation::kCreated) {
    first_stub = false;
    ks::test_seams::wait_at_gate("KS_TEST_SEAM_SLICING_GATE");
  }
}

// A last line without its line end that is, or may become, a delimiter or index line may be
// one the server is still writing (a delivery while the backup slices): what it holds may be
// cut anywhere, so it names no message yet, and that message gets no stub in this run, as one
// delivered after the slicing. A file at rest can end so too; the WARNING claims neither.
void warn_unfinished_line(const std::string& what, std::string_view kind, const std::string& file_path,
                          std::string_view text) {
  KS_LOG_WARNING("Skipping the {} of '{}': the file ends inside what may be {}, without a line end (one being "
                 "written, or a file that ends so): '{}'",
                 what, file_path, kind, ks::escape_for_log(text, ks::kShownValueBytes));
}

// Writes one stub per delimiter line of a sliced or text mailbox file.
class SliceListener : public ScanListener {
 public:
  SliceListener(StorageFormat format, StubDirectory& stubs, std::string_view data_file_name,
                const std::string& file_path)
      : format_(format), stubs_(stubs), data_file_name_(data_file_name), file_path_(file_path) {}

  void on_delimiter(const DelimiterLine& line) override {
    if (line.unterminated) {
      warn_unfinished_line(fmt::format("last line (at byte {})", line.offset), "a delimiter line", file_path_,
                           line.text);
      return;
    }
    DelimiterKeys keys;
    std::string reason;
    if (line.truncated) {
      reason = fmt::format("{} bytes or more", kMaxDelimiterLine);
    } else if (read_delimiter_keys(format_, line.text, keys, &reason)) {
      std::string name;
      const bool made = stub_name(keys.message_id, keys.key, data_file_name_, &name, &reason);
      create_stub(stubs_, made, name, reason);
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

// Opens the storage file `name` relative to `dir_fd` into `file`, or says why it is skipped.
bool open_storage_file(int dir_fd, const std::string& name, const std::string& file_path, StorageFile& file) {
  std::string error;
  if (file.open(dir_fd, name, &error)) return true;
  if (file.is_link()) {
    warn_link(file_path);
  } else {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping it", file_path, error);
  }
  return false;
}

// Writes the stubs of the storage file `name` relative to `dir_fd`.
void slice_file(StorageScanner& scanner, StorageFormat format, int dir_fd, const std::string& name,
                StubDirectory& stubs, std::string_view data_file_name, const std::string& file_path) {
  StorageFile file;
  if (!open_storage_file(dir_fd, name, file_path, file)) return;
  SliceListener listener(format, stubs, data_file_name, file_path);
  std::string error;
  if (!scanner.scan(file.fd(), listener, &error)) {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping its rest",
                   file_path, error);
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

void warn_unlistable(const std::string& path, const std::string& error) {
  KS_LOG_WARNING("Unable to list the mail storage directory '{}'. Reason: {}. Skipping it", path, error);
}

// Opens the storage directory `path` into `dir`, or says why it is skipped.
bool open_storage_directory(const std::string& path, StubDirectory& dir) {
  std::string error;
  if (dir.open(path, &error)) return true;
  if (dir.is_link()) {
    warn_link(path);
  } else {
    warn_unlistable(path, error);
  }
  return false;
}

// True when the entry `name` of the open directory `dir_fd` is a symbolic link.
bool is_link_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Ends a listing that failed: the system's text of errno in `error`; false.
bool listing_failed(std::string* error) {
  *error = std::strerror(errno);
  return false;
}

// The names of the entries of the open directory `dir_fd` that begin with `prefix`, in
// listing order. Returns true, or false with the system's text of the error in `error`.
bool list_entries(int dir_fd, std::string_view prefix, std::vector<std::string>& names, std::string* error) {
  ks::UniqueFd list_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd.is_open()) return listing_failed(error);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(list_fd.get()), &::closedir);
  if (!dir) return listing_failed(error);
  (void)list_fd.release();  // the stream owns it now
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  return errno == 0 || listing_failed(error);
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
  StubDirectory account;
  if (!open_storage_directory(user_mailbox_path, account)) return inboxes;
  std::vector<std::string> names;
  if (std::string error; !list_entries(account.fd(), "INBOX", names, &error)) {
    warn_unlistable(user_mailbox_path, error);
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

bool MailSlicing::open_stub_directory(const std::string& path, StubDirectory& dir) {
  return open_storage_directory(path, dir);
}

void MailSlicing::make_mslc_stubs(const std::string& user_inbox) {
  StubDirectory stubs;
  if (open_storage_directory(user_inbox, stubs)) make_mslc_stubs(stubs);
}

void MailSlicing::make_mbox_stubs(const std::string& inbox_file_path, const std::string& user_dir) {
  StubDirectory stubs;
  if (open_storage_directory(user_dir, stubs)) make_mbox_stubs(inbox_file_path, stubs);
}

void MailSlicing::make_mb4_stubs(const std::string& user_inbox) {
  StubDirectory stubs;
  if (open_storage_directory(user_inbox, stubs)) make_mb4_stubs(stubs);
}

void MailSlicing::make_mslc_stubs(StubDirectory& stubs) {
  const std::string& user_inbox = stubs.path();
  std::vector<std::string> data_files;
  if (std::string error; !list_entries(stubs.fd(), "data", data_files, &error)) {
    warn_unlistable(user_inbox, error);
    return;
  }
  StorageScanner scanner(StorageFormat::kSliced);
  for (const std::string& name : data_files) {
    if (skip_for_line_break(name, ks::join_path(user_inbox, name))) continue;
    slice_file(scanner, StorageFormat::kSliced, stubs.fd(), name, stubs, name, ks::join_path(user_inbox, name));
  }
}

void MailSlicing::make_mbox_stubs(const std::string& inbox_file_path, StubDirectory& stubs) {
  if (skip_for_line_break(ks::last_component(inbox_file_path), inbox_file_path)) return;
  StorageScanner scanner(StorageFormat::kTextMailbox);
  slice_file(scanner, StorageFormat::kTextMailbox, AT_FDCWD, inbox_file_path, stubs,
             ks::last_component(inbox_file_path), inbox_file_path);
}

void MailSlicing::make_mb4_stubs(StubDirectory& stubs) {
  const std::string& user_inbox = stubs.path();
  const std::string index_path = ks::join_path(user_inbox, "index.mb4");
  StorageFile index;
  if (!open_storage_file(stubs.fd(), "index.mb4", index_path, index)) return;
  std::uint64_t line_number = 0;
  std::string read_error;
  const bool read = for_each_line(index.fd(), [&](std::string_view line, bool truncated, bool unterminated) {
    ++line_number;
    if (unterminated) {
      warn_unfinished_line(fmt::format("last line (line {})", line_number), "an index line", index_path, line);
      return;
    }
    IndexEntry entry;
    std::string reason;
    if (truncated) {
      reason = fmt::format("longer than {} bytes", kMaxDelimiterLine);
    } else if (parse_index_line(line, entry, &reason)) {
      std::string name;
      const bool made = multi_stub_name(entry, &name, &reason);
      create_stub(stubs, made, name, reason);
      return;
    }
    KS_LOG_WARNING("Skipping the malformed line {} of '{}' ({}): '{}'", line_number, index_path,
                   reason, ks::escape_for_log(line, ks::kShownValueBytes));
  }, &read_error);
  if (!read) {
    KS_LOG_WARNING("Unable to read the mail storage file '{}'. Reason: {}. Skipping its rest",
                   index_path, read_error);
  }
}

bool stub_name(std::string_view message_id, std::string_view key, std::string_view data_file_name,
               std::string* name, std::string* error) {
  std::string candidate;
  candidate.reserve(message_id.size() + key.size() + data_file_name.size() + 7);
  candidate.append(message_id).append("|").append(key).append("|").append(data_file_name).append(".kscp");
  return checked_stub_name({{"message id", message_id}, {"key", key}, {"data file name", data_file_name}},
                           std::move(candidate), name, error);
}

bool multi_stub_name(const IndexEntry& entry, std::string* name, std::string* error) {
  std::string candidate;
  candidate.append(entry.message_id).append("|").append(entry.delimiter_key).append("|");
  candidate.append(entry.received_date).append("|data").append(entry.data_file_number).append(".mb4.kscp");
  return checked_stub_name({{"message id", entry.message_id},
                            {"received date", entry.received_date},
                            {"data file number", entry.data_file_number}},
                           std::move(candidate), name, error);
}

}  // namespace cgmail
