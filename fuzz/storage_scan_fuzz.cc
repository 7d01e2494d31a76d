// Feeds hostile storage files to the storage scanner and the line readers, and checks them
// against a plain reading of the same bytes: every byte delivered once and in order, the
// delimiter lines exactly those a line-by-line reading finds, the fast search agreeing with
// the plain one, and the index reader giving every line. Some inputs also run the slicer and
// the stub filler on a scratch account, which must make exactly the stubs of the delimiter
// (or index) lines and fill each with exactly its message. A last line without its line end
// is one still being written: it gets no stub, and a delimiter line of that kind, or the
// beginning of one, ends the message before it and begins none.
//
// Input: a header of kHeaderSize bytes, then the body.
//   [0] mode % 4: 0 sliced data file, 1 text mailbox, 2 multi-mailbox data file,
//       3 multi-mailbox index (the body up to its first NUL; the rest is the data file "data1.mb4")
//   [1] flags: bit 0 reads in packets of a size from [2] (a file is read in whole buffers);
//       bit 3 slices and fills on disk too (small inputs only), bit 4 then fills through the
//       walk from a descriptor of the account directory;
//       bits 1-2, built as storage_scan_large_fuzz (KS_FUZZ_LARGE_FILES set), the shape that
//       makes a file of a megabyte or more of the body: padded so that the body meets the end
//       of the first read buffer (1), repeated past that buffer (0 or 2), or with a line run
//       on past the longest delimiter line (3). Such a file takes a tenth of a second to check.
//   [2] packet size; [3..4] an offset for the shapes; [5] the filler byte of the shapes
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ks_module_communigate_pro_mail/storage/mail_slicing.h"
#include "ks_module_communigate_pro_mail/storage/mail_storage.h"
#include "ks_module_communigate_pro_mail/storage/mail_storage_internal.h"
#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_module_communigate_pro_mail/storage/stub_filling.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"

namespace {

namespace fs = std::filesystem;
using cgmail::kMaxDelimiterLine;
using cgmail::kScanBufferSize;
using cgmail::StorageFormat;

#ifndef KS_FUZZ_LARGE_FILES
#define KS_FUZZ_LARGE_FILES 0
#endif

constexpr std::size_t kHeaderSize = 6;
// Slicing and filling write a file per stub: only inputs this small take that way.
constexpr std::size_t kMaxDiskInput = 16 * 1024;
constexpr std::size_t kMaxDiskStubs = 64;
// Lines whose keys are read and checked: a repeated input holds the same few lines over again.
constexpr std::size_t kCheckedLines = 256;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "storage_scan_fuzz: %s\n", what);
  std::abort();
}

// A descriptor from which the bytes read back: a memory file, read as a regular file is (a
// whole buffer at a time), or a packet socket fed by a thread, each read of which returns one
// packet, so that a small input meets the scanner's read boundaries many times.
class Feed {
 public:
  Feed(std::string_view bytes, std::size_t packet) {
    if (packet == 0) {
      fd_ = ::memfd_create("storage", MFD_CLOEXEC);
      require(fd_ >= 0 && ks::write_all(fd_, bytes) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0, "memory file");
      return;
    }
    int fds[2];
    require(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socket pair");
    fd_ = fds[0];
    writer_ = std::thread([bytes, packet, out = fds[1]] {
      for (std::size_t at = 0; at < bytes.size(); at += packet) {
        const std::size_t size = std::min(packet, bytes.size() - at);
        if (::send(out, bytes.data() + at, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) break;
      }
      ::close(out);  // the reader sees the end
    });
  }
  ~Feed() {
    ::close(fd_);  // a writer still sending fails and ends
    if (writer_.joinable()) writer_.join();
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::thread writer_;
};

struct Line {
  std::uint64_t offset = 0;
  std::string text;
  bool truncated = false;
  bool unterminated = false;  // the data ends inside it
  bool operator==(const Line&) const = default;
};

// The oracles below run over every line of inputs of megabytes; coverage of them would only
// slow the search down.
#define ORACLE __attribute__((no_sanitize("coverage")))

// Where the line that starts at `from` ends: the first "\n" or "\r", or `size`.
ORACLE std::size_t line_end(const char* data, std::size_t from, std::size_t size) {
  for (std::size_t i = from; i < size; ++i) {
    if (data[i] == '\n' || data[i] == '\r') return i;
  }
  return size;
}

// In the text of a text mailbox line after its marker: where its return path closes, the first
// ">" outside double quotes (inside them a backslash takes the byte after it along); npos when
// there is none.
ORACLE std::size_t return_path_close(std::string_view path) {
  bool in_quotes = false;
  bool escaped = false;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (escaped) {
      escaped = false;
    } else if (in_quotes && path[at] == '\\') {
      escaped = true;
    } else if (path[at] == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && path[at] == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

// True when `text` is a delimiter line: it begins with the format's marker, and in a text
// mailbox its return path's closing ">" has "(" right after it.
ORACLE bool plain_is_delimiter(StorageFormat format, std::string_view marker, std::string_view text) {
  if (!text.starts_with(marker)) return false;
  if (format != StorageFormat::kTextMailbox) return true;
  const std::string_view path = text.substr(marker.size());
  const std::size_t close = return_path_close(path);
  return close != std::string_view::npos && close + 1 < path.size() && path[close + 1] == '(';
}

// True when `text`, a last line without its line end, may still become a delimiter line as
// the server writes on: it agrees with the format's marker as far as both go, and in a text
// mailbox its return path has no closing ">" after its marker, or one that is its last byte
// or has "(" right after it (a delimiter line already).
ORACLE bool may_become_delimiter(StorageFormat format, std::string_view marker, std::string_view text) {
  if (marker.starts_with(text)) return true;
  if (!text.starts_with(marker)) return false;
  if (format != StorageFormat::kTextMailbox) return true;
  const std::string_view path = text.substr(marker.size());
  const std::size_t close = return_path_close(path);
  return close == std::string_view::npos || close + 1 == path.size() || path[close + 1] == '(';
}

// The delimiter lines of `data` read line by line: a line starts at the first byte and after
// every "\n" or "\r"; a line with no end within kMaxDelimiterLine bytes is seen through those.
// The last line, without its line end and not longer than kMaxUnterminatedLine (whatever its
// length beyond kMaxDelimiterLine), counts when its bytes agree with the format's marker as far as
// both go: a delimiter line cut anywhere, or, in a text mailbox, one whose "(" after the return
// path may still come (no closing ">" after the marker yet, or a ">" as its last byte).
ORACLE std::vector<Line> plain_delimiters(StorageFormat format, std::string_view data) {
  const std::string_view marker = format == StorageFormat::kTextMailbox ? "From <"
                                  : format == StorageFormat::kSliced    ? "\x01\x01\x01"
                                                                        : "\x01\x01";
  std::vector<Line> lines;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = line_end(data.data(), start, data.size());
    const std::size_t length = end - start;
    if (data[start] == marker.front()) {
      const std::string_view text(data.data() + start, std::min(length, kMaxDelimiterLine));
      const bool has_end = end < data.size();
      const bool truncated = has_end ? length >= kMaxDelimiterLine : length > kMaxDelimiterLine;
      // Whether the data ends inside a line is seen for a line up to kMaxUnterminatedLine.
      const bool unterminated = !has_end && length <= cgmail::kMaxUnterminatedLine;
      if (unterminated ? may_become_delimiter(format, marker, text) : plain_is_delimiter(format, marker, text)) {
        lines.push_back({start, std::string(text), truncated, unterminated});
      }
    }
    start = end + 1;
  }
  return lines;
}

// One line as for_each_line gives it.
struct IndexLine {
  std::string text;
  bool truncated = false;
  bool unterminated = false;  // the last line, without a line end
  bool operator==(const IndexLine&) const = default;
};

// The index lines of `data` as for_each_line gives them ("\r\n" is one line end).
ORACLE std::vector<IndexLine> plain_lines(std::string_view data) {
  std::vector<IndexLine> lines;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = line_end(data.data(), start, data.size());
    const std::size_t length = end - start;
    lines.push_back({std::string(data.data() + start, std::min(length, kMaxDelimiterLine)),
                     length > kMaxDelimiterLine, end == data.size()});
    start = end + 1;
    if (end < data.size() && data[end] == '\r' && start < data.size() && data[start] == '\n') ++start;
  }
  return lines;
}

class Recorder final : public cgmail::ScanListener {
 public:
  bool wants_bytes() const override { return true; }
  void on_delimiter(const cgmail::DelimiterLine& line) override {
    require(line.offset == bytes.size(), "a delimiter line away from the bytes delivered so far");
    require(line.unterminated || line.length == line.text.size(), "the length of a line with a line end is not that of its text");
    if (line.unterminated) unterminated_length = line.length;
    delimiters.push_back({line.offset, std::string(line.text), line.truncated, line.unterminated});
  }
  void on_bytes(std::string_view more) override {
    require(!more.empty(), "empty bytes delivered");
    bytes.append(more);
  }

  std::vector<Line> delimiters;
  std::string bytes;
  std::size_t unterminated_length = 0;  // of the unterminated line, if any
};

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool good_stub_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.ends_with(".kscp");
}

void check_scan(StorageFormat format, std::string_view data, std::size_t packet) {
  cgmail::StorageScanner scanner(format);
  Recorder seen;
  std::string error;
  {
    Feed feed(data, packet);
    require(scanner.scan(feed.fd(), seen, &error), "the scan failed");
  }
  require(seen.bytes == data, "the bytes delivered differ from the file");
  require(seen.delimiters == plain_delimiters(format, data), "the delimiter lines differ from a plain reading");
  if (!seen.delimiters.empty() && seen.delimiters.back().unterminated) {
    require(seen.unterminated_length == data.size() - seen.delimiters.back().offset,
            "the length of the last line is not the rest of the data");
  }

  for (const Line& line : std::span(seen.delimiters).first(std::min(seen.delimiters.size(), kCheckedLines))) {
    if (line.truncated) continue;
    cgmail::DelimiterKeys keys;
    if (!cgmail::read_delimiter_keys(format, line.text, keys, &error)) continue;
    require(inside(keys.message_id, line.text) && inside(keys.key, line.text), "keys outside their line");
    std::string name;
    if (cgmail::stub_name(keys.message_id, keys.key, "data01", &name, &error)) {
      require(good_stub_name(name), "a stub name that cannot be a stub");
    }
  }
}

// The fast search against the plain one, from every place the plain one stops at. The bytes
// lie in a block of their own size (and the byte before), so a read past them is reported.
void check_search(StorageFormat format, std::string_view data) {
  const std::unique_ptr<char[]> block(new char[data.size() + 1]);
  block[0] = '\n';
  std::copy(data.begin(), data.end(), block.get() + 1);
  const char* buf = block.get() + 1;
  using cgmail::internal::find_delimiter_start;
  using cgmail::internal::SearchMethod;
  for (std::size_t end : {data.size(), data.size() / 2}) {
    for (std::size_t from = 0; from < end;) {
      const std::size_t plain = find_delimiter_start(SearchMethod::kPlain, buf, from, end, format);
      require(find_delimiter_start(SearchMethod::kFast, buf, from, end, format) == plain,
              "the fast search differs from the plain one");
      from = plain + 1;
    }
  }
}

// The decimal text of `digits` + 93 for up to 18 digits.
std::optional<std::string> plus_93(std::string_view digits) {
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::to_string(std::stoull(std::string(digits)) + 93);
}

void check_index(std::string_view index, std::size_t packet) {
  std::vector<IndexLine> seen;
  std::string error;
  {
    Feed feed(index, packet);
    require(cgmail::for_each_line(
                feed.fd(),
                [&](std::string_view line, bool truncated, bool unterminated) {
                  seen.push_back({std::string(line), truncated, unterminated});
                },
                &error),
            "the index read failed");
  }
  require(seen == plain_lines(index), "the index lines differ from a plain reading");
  for (const IndexLine& seen_line : std::span(seen).first(std::min(seen.size(), kCheckedLines))) {
    const std::string& line = seen_line.text;
    cgmail::IndexEntry entry;
    if (!cgmail::parse_index_line(line, entry, &error)) continue;
    require(inside(entry.message_id, line) && inside(entry.data_file_number, line) &&
                inside(entry.received_date, line),
            "index fields outside their line");
    std::string name;
    if (cgmail::multi_stub_name(entry, &name, &error)) {
      require(good_stub_name(name), "a stub name that cannot be a stub");
    }
  }
  for (std::string_view field : ks::split(index.substr(0, 64), ' ')) {
    if (auto sum = plus_93(field)) require(cgmail::add_delimiter_offset(field) == *sum, "a wrong delimiter key");
  }
}

// --- slicing and filling on disk ---------------------------------------------------------

// Made once, removed when the process ends (kept on the heap: the exit hook outlives statics).
const std::string& scratch_root() {
  static const std::string* root = [] {
    char pattern[] = "/dev/shm/storage_scan_fuzz.XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "scratch directory");
    auto* path = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*root, ignored);
    });
    return path;
  }();
  return *root;
}

void write_whole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0 && ks::write_all(fd, bytes) == 0 && ::close(fd) == 0, "writing a scratch file");
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  require(fd >= 0, "reading a scratch file");
  char chunk[65536];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

std::set<std::string> stubs_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".kscp")) names.insert(std::move(name));
  }
  return names;
}

// True when `line` has the keys of a stub: read whole, with a line end after it.
bool keyed(StorageFormat format, const Line& line) {
  cgmail::DelimiterKeys keys;
  std::string error;
  return !line.truncated && !line.unterminated && cgmail::read_delimiter_keys(format, line.text, keys, &error);
}

// The message of the first delimiter line with these keys: it and the bytes up to the next
// delimiter line, a cut-off one included; nullopt when there is none (a cut-off line begins
// none). In a text mailbox a line without keys (or too long to read them) is mail text, and
// ends no message.
std::optional<std::string> plain_message(StorageFormat format, std::string_view data, std::string_view id,
                                         std::string_view key) {
  const std::vector<Line> lines = plain_delimiters(format, data);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    cgmail::DelimiterKeys keys;
    std::string error;
    if (!keyed(format, lines[i])) continue;
    (void)cgmail::read_delimiter_keys(format, lines[i].text, keys, &error);
    if (keys.message_id != id || keys.key != key) continue;
    std::uint64_t end = data.size();
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (format != StorageFormat::kTextMailbox || lines[j].unterminated || keyed(format, lines[j])) {
        end = lines[j].offset;
        break;
      }
    }
    return std::string(data.substr(lines[i].offset, end - lines[i].offset));
  }
  return std::nullopt;
}

// Fills the stubs `stubs` of the directory `stub_dir` (relative to `account`, empty for the
// account directory itself) whose last field names the data file `data_file` (relative to it
// too), then removes the empty stubs: each must hold its message, or stay empty and go. With
// `below`, the paths are walked from a descriptor of the account directory.
void fill_and_clean(StorageFormat format, const std::string& account, const std::string& stub_dir,
                    const std::string& data_file, std::string_view data, const std::set<std::string>& stubs,
                    bool below) {
  const std::string data_name = fs::path(data_file).filename().string();
  const std::string prefix = below ? "" : account + "/";
  std::vector<cgmail::StubFillRequest> requests;
  std::vector<std::optional<std::string>> expected;
  for (const std::string& name : stubs) {
    const std::vector<std::string_view> fields = ks::split(std::string_view(name).substr(0, name.size() - 5), '|');
    if (fields.back() != data_name) continue;
    requests.push_back({prefix + (stub_dir.empty() ? "" : stub_dir + "/") + name, std::string(fields[0]),
                        std::string(fields[1])});
    expected.push_back(plain_message(format, data, fields[0], fields[1]));
  }
  std::vector<cgmail::StubFillResult> results;
  if (below) {
    const int account_fd = ::open(account.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(account_fd >= 0, "opening the account directory");
    results = cgmail::fill_stubs_below(account_fd, account, data_file, requests);
    ::close(account_fd);
    for (cgmail::StubFillRequest& request : requests) request.stub_path = account + "/" + request.stub_path;
  } else {
    results = cgmail::fill_stubs_from_data_file(prefix + data_file, requests);
  }
  require(results.size() == requests.size(), "a result per request");
  std::set<std::string> filled;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (expected[i]) {
      require(results[i].outcome == cgmail::StubFillOutcome::kFilled, "a stub not filled");
      require(read_whole(requests[i].stub_path) == *expected[i], "a stub filled with other bytes");
      filled.insert(fs::path(requests[i].stub_path).filename().string());
    } else {
      require(results[i].outcome == cgmail::StubFillOutcome::kNotFound, "a stub without a message not left alone");
      require(read_whole(requests[i].stub_path).empty(), "a stub without a message written");
    }
  }
  const std::string stub_path = stub_dir.empty() ? account : account + "/" + stub_dir;
  require(cgmail::clean_stub_directory(stub_path) == cgmail::CleanOutcome::kCleaned, "the stub cleaning failed");
  require(stubs_in(stub_path) == filled, "the cleaning left other stubs than the filled ones");
  require(read_whole(account + "/" + data_file) == data, "the data file changed");
}

// The stub names a slicer must make of the delimiter lines of `data`.
std::set<std::string> expected_stubs(StorageFormat format, std::string_view data, std::string_view data_name) {
  std::set<std::string> names;
  for (const Line& line : plain_delimiters(format, data)) {
    cgmail::DelimiterKeys keys;
    std::string name, error;
    if (!line.truncated && !line.unterminated && cgmail::read_delimiter_keys(format, line.text, keys, &error) &&
        cgmail::stub_name(keys.message_id, keys.key, data_name, &name, &error)) {
      names.insert(std::move(name));
    }
  }
  return names;
}

void check_on_disk(int mode, std::string_view body, bool below) {
  const std::string account = scratch_root() + "/account";
  std::error_code ignored;
  fs::remove_all(account, ignored);
  fs::create_directory(account);
  switch (mode) {
    case 0: {
      const std::string inbox = account + "/INBOX.mslc";
      fs::create_directory(inbox);
      write_whole(inbox + "/data01", body);
      cgmail::MailSlicing::make_mslc_stubs(inbox);
      const std::set<std::string> stubs = stubs_in(inbox);
      require(stubs == expected_stubs(StorageFormat::kSliced, body, "data01"), "the sliced stubs differ");
      fill_and_clean(StorageFormat::kSliced, account, "INBOX.mslc", "INBOX.mslc/data01", body, stubs, below);
      break;
    }
    case 1: {
      write_whole(account + "/INBOX.mbox", body);
      cgmail::MailSlicing::make_mbox_stubs(account + "/INBOX.mbox", account);
      const std::set<std::string> stubs = stubs_in(account);
      require(stubs == expected_stubs(StorageFormat::kTextMailbox, body, "INBOX.mbox"),
              "the text mailbox stubs differ");
      fill_and_clean(StorageFormat::kTextMailbox, account, "", "INBOX.mbox", body, stubs, below);
      break;
    }
    default: {
      // The index up to the first NUL, the data file after it.
      const std::size_t nul = body.find('\0');
      const std::string_view index = body.substr(0, nul);
      const std::string_view data = nul == std::string_view::npos ? std::string_view() : body.substr(nul + 1);
      const std::string inbox = account + "/INBOX.mb4";
      fs::create_directory(inbox);
      write_whole(inbox + "/index.mb4", index);
      write_whole(inbox + "/data1.mb4", data);
      cgmail::MailSlicing::make_mb4_stubs(inbox);
      std::set<std::string> expected;
      for (const IndexLine& line : plain_lines(index)) {
        cgmail::IndexEntry entry;
        std::string name, error;
        if (!line.truncated && !line.unterminated && cgmail::parse_index_line(line.text, entry, &error) &&
            cgmail::multi_stub_name(entry, &name, &error)) {
          expected.insert(std::move(name));
        }
      }
      const std::set<std::string> stubs = stubs_in(inbox);
      require(stubs == expected, "the multi-mailbox stubs differ");
      fill_and_clean(StorageFormat::kMultiMailbox, account, "INBOX.mb4", "INBOX.mb4/data1.mb4", data, stubs, below);
      break;
    }
  }
}

// The body in the shape the flags ask for.
std::string shaped(int shape, std::string_view body, std::size_t offset, char filler) {
  switch (shape) {
    case 1: {  // the body ends the first read buffer, or crosses its end
      std::string out(kScanBufferSize - std::min(offset, kScanBufferSize), filler);
      return out.append(body);
    }
    case 2: {  // many messages over more than one read buffer
      std::string out;
      if (body.empty()) return out;
      while (out.size() < kScanBufferSize + offset) out.append(body);
      return out;
    }
    case 3: {  // a line that runs on past the longest delimiter line
      std::string out(body);
      out.append(kMaxDelimiterLine - 128 + offset % 256, filler);
      return out.append(body);
    }
    default:
      return std::string(body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize) return 0;
  ks::LogCapture quiet;  // the slicer's warnings, one per malformed line
  const int mode = data[0] % 4;
  const int flags = data[1];
  const std::size_t offset = data[3] | std::size_t{data[4]} << 8;
  const char filler = static_cast<char>(data[5]);
  const std::string_view body(reinterpret_cast<const char*>(data) + kHeaderSize, size - kHeaderSize);
  const int shape = !KS_FUZZ_LARGE_FILES ? 0 : (flags & 6) != 0 ? (flags >> 1) & 3 : 2;
  const std::string input = shaped(shape, body, offset, filler);
  std::size_t packet = (flags & 1) != 0 ? std::size_t{data[2]} + 1 : 0;
  if (packet != 0 && input.size() > 64 * 1024) packet *= 256;  // some thousand packets at most

  static constexpr StorageFormat kFormats[] = {StorageFormat::kSliced, StorageFormat::kTextMailbox,
                                               StorageFormat::kMultiMailbox};
  if (mode == 3) {
    const std::size_t nul = input.find('\0');
    check_index(std::string_view(input).substr(0, nul), packet);
    if (nul != std::string::npos) {
      check_scan(StorageFormat::kMultiMailbox, std::string_view(input).substr(nul + 1), packet);
    }
  } else {
    check_scan(kFormats[mode], input, packet);
    if (input.size() <= 64 * 1024) check_search(kFormats[mode], input);
  }
  // A multi-mailbox data file goes to disk with its index (mode 3).
  if ((flags & 8) != 0 && shape == 0 && mode != 2 && body.size() <= kMaxDiskInput) {
    const StorageFormat format = mode == 3 ? StorageFormat::kMultiMailbox : kFormats[mode];
    if (plain_delimiters(format, body).size() <= kMaxDiskStubs &&
        std::count_if(body.begin(), body.end(), [](char c) { return c == '\n' || c == '\r'; }) <=
            static_cast<std::ptrdiff_t>(kMaxDiskStubs) * 4) {
      check_on_disk(mode, body, (flags & 0x10) != 0);
    }
  }
  return 0;
}
