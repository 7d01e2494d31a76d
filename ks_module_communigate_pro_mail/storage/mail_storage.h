// The mail storage scanner: one streaming pass over a storage file that finds the message
// delimiter lines of the sliced, text and multi-mailbox formats and reads their keys, and
// the readers of delimiter and index lines. The slicer (stub names at backup) and the stub
// filler (messages at restore) both work through it, so they agree on where a message
// starts and ends.
//
// Storage files are bytes: nothing is decoded, and the bytes between delimiters reach the
// listener unchanged. "\n", "\r\n" and a lone "\r" each end a line for delimiter
// recognition. Memory is fixed (one buffer of kScanBufferSize) whatever the file's size.
//
//   StorageScanner scanner(StorageFormat::kSliced);
//   std::string error;
//   if (!scanner.scan(fd, listener, &error)) ...   // listener.on_delimiter / on_bytes
//   DelimiterKeys keys;
//   if (read_delimiter_keys(StorageFormat::kSliced, line.text, keys, &error)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cgmail {

// The three storage file formats that hold messages.
enum class StorageFormat {
  kSliced,        // data file of a sliced mailbox: a delimiter line begins with 0x01 0x01 0x01
  kTextMailbox,   // text mailbox: a delimiter line is "From <return-path>(flags-UID) date"
  kMultiMailbox,  // data file of a multi-mailbox: a delimiter line begins with 0x01 0x01
};

// Size of the scanner's one read buffer, and the longest delimiter line whose whole text is
// looked at (a longer one is seen through its first kMaxDelimiterLine bytes).
inline constexpr std::size_t kScanBufferSize = std::size_t{1024} << 10;
inline constexpr std::size_t kMaxDelimiterLine = std::size_t{64} << 10;
// The longest last line without a line end that is seen as one (DelimiterLine::unterminated):
// the scanner holds such a line whole in its buffer to see where it ends. A longer one is
// seen as an ordinary line too long to read (truncated).
inline constexpr std::size_t kMaxUnterminatedLine = kScanBufferSize - kMaxDelimiterLine;
// A scan runs the pending signal handlers (ks::dispatch_signals) after every this many bytes.
inline constexpr std::uint64_t kSignalCheckBytes = std::uint64_t{8} << 20;

// The format of a data file, from its name (the last path component counts): ".mbox" gives
// the text mailbox, ".mb4" the multi-mailbox, any other name a sliced mailbox data file.
StorageFormat format_of_data_file(std::string_view data_file_path);

// One delimiter line as the scanner found it.
struct DelimiterLine {
  std::uint64_t offset = 0;  // byte offset of the line's first byte in the file
  std::string_view text;     // the line without its line end; valid only during the call
  bool truncated = false;    // no line end within kMaxDelimiterLine bytes: text is the start
  // The file ends inside the line, with no line end after it: a delimiter line still being
  // written, whole or only its beginning (see ends_message_at_end_of_file). It ends the
  // message before it and begins none. Set with truncated for a line longer than
  // kMaxDelimiterLine (whose beginning is what is judged); a line longer than
  // kMaxUnterminatedLine is never taken for one.
  bool unterminated = false;
  // The bytes of the line without its line end: for an unterminated line all up to the end of
  // the file, for any other the size of text.
  std::size_t length = 0;
};

// Receives a scan's events. The bytes of the file reach on_bytes in order, each exactly once;
// on_delimiter comes right before the bytes of its line (so a message's bytes are the bytes
// received between its delimiter and the next one).
class ScanListener {
 public:
  virtual ~ScanListener() = default;
  virtual void on_delimiter(const DelimiterLine& line) = 0;
  // Called only for listeners whose wants_bytes() is true.
  virtual void on_bytes(std::string_view bytes) { (void)bytes; }
  virtual bool wants_bytes() const { return false; }
  // Asked after each on_delimiter: true when nothing further of the file is wanted. The
  // scan then ends there, and the bytes from that delimiter line on are not delivered.
  virtual bool done() const { return false; }
};

// Streams a storage file through a fixed buffer and reports its delimiter lines.
class StorageScanner {
 public:
  explicit StorageScanner(StorageFormat format);
  ~StorageScanner();
  StorageScanner(const StorageScanner&) = delete;
  StorageScanner& operator=(const StorageScanner&) = delete;

  // Reads `fd` from its current offset to its end, calling `listener`. True at the end of the
  // file or once the listener is done; false after a failed read, with the system's text of
  // its error in `error` (events up to the failure were delivered). Runs pending signal
  // handlers every kSignalCheckBytes, and after on_delimiter through
  // ks::dispatch_signals_per_step (at most about every 100 ms); a handler may end the
  // process there.
  [[nodiscard]] bool scan(int fd, ScanListener& listener, std::string* error);

 private:
  StorageFormat format_;
  std::unique_ptr<char[]> storage_;
};

// True when `line` (without its line end) is a delimiter line of `format`: for the sliced
// format it begins with three 0x01 bytes, for the multi-mailbox format with two, for the
// text mailbox with "From <", a return path, its closing ">" (the first one outside a quoted
// local part, with "\" taking the byte after it inside the quotes) and "(" right after that.
// "From <carol@example.com> wrote: see f>(x)" is mail text.
bool is_delimiter_line(StorageFormat format, std::string_view line);

// True when `line`, the last line of a file and without a line end after it, is a delimiter
// line of `format` or may still become one as the server goes on writing it. In a sliced or
// multi-mailbox file its bytes agree with the format's marker as far as both go: a delimiter
// line cut anywhere counts, down to its first byte ("\x01" or "\x01\x01" in a sliced file,
// "\x01" in a multi-mailbox file). In a text mailbox it agrees with the delimiter line's
// shape "From <return-path>(" as far as it goes: a leading piece of "From <" ("F" up to
// "From <"), "From <" and a return path whose closing ">" (one outside a quoted local
// part) has not come or is the line's last byte, or a delimiter line cut after its ">(".
// Such a line ends the message before it and begins none; any other last line
// ("From <bob@example.com> wrote:") belongs to the message before it.
bool ends_message_at_end_of_file(StorageFormat format, std::string_view line);

// The two keys of a delimiter line: the message id and the second key (the received date,
// or for a multi-mailbox the number on its delimiter line). Views into the line.
struct DelimiterKeys {
  std::string_view message_id;
  std::string_view key;
};

// Reads the keys of a delimiter line of `format` (any other line gives false, such as the
// beginning of one that ends a file):
//  - sliced: the line trimmed of white space and split at runs of it (the 0x01 bytes stay
//    in the first field); the third and fourth fields;
//  - text mailbox: in the trimmed text after the return path's closing ">" and the "(" right
//    after it (a line is_delimiter_line takes), the pattern "_-(.*?)\) (.*?)$":
//    from the first "_-", the id up to the first ") " after it, the key the rest;
//  - multi-mailbox: after the two 0x01 bytes, the first and second white-space tokens.
// Returns true and sets `keys`, or false with `error` saying what is missing.
bool read_delimiter_keys(StorageFormat format, std::string_view line, DelimiterKeys& keys,
                         std::string* error);

// One line of a multi-mailbox index file, read with the pattern
// "(.*?) (.*?) .* (.*?) (.*?)$" (fields at single blanks; five or more of them).
struct IndexEntry {
  std::string_view message_id;        // first field
  std::string_view data_file_number;  // second field, as written ("01" stays "01")
  std::string delimiter_key;          // next-to-last field as a decimal number plus 93
  std::string_view received_date;     // last field
};

// Reads one index line (white space at both ends is ignored). Returns true and sets `entry`,
// or false with `error` saying why (fewer than five fields, or a next-to-last field that is
// not a decimal number).
bool parse_index_line(std::string_view line, IndexEntry& entry, std::string* error);

// The decimal text of `digits` (ASCII digits only, any length) plus 93, without leading
// zeros ("0120" gives "213"). Empty text when `digits` is empty or holds anything else.
std::string add_delimiter_offset(std::string_view digits);

// Calls `on_line` with every line of the file open on `fd` (without its line end; a final
// line without a line end counts when it is not empty, with `unterminated` set: a line still
// being written). A line longer than kMaxDelimiterLine is passed as its first
// kMaxDelimiterLine bytes, with `truncated` set. True at the end of the
// file; false after a failed read, with the system's text of its error in `error`. Runs
// pending signal handlers every kSignalCheckBytes, and after on_line through
// ks::dispatch_signals_per_step.
[[nodiscard]] bool for_each_line(
    int fd, const std::function<void(std::string_view line, bool truncated, bool unterminated)>& on_line,
    std::string* error);

}  // namespace cgmail
