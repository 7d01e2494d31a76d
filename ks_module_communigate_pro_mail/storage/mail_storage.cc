// The mail storage scanner and the readers of delimiter and index lines.
#include "ks_module_communigate_pro_mail/storage/mail_storage.h"
#include "ks_module_communigate_pro_mail/storage/mail_storage_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cgmail {
namespace {

constexpr std::size_t kPage = 4096;

// Where the read buffer starts in the scanner's storage (kPage + kScanBufferSize bytes): on
// the first page boundary with a byte before it, which the line-start test reads. On a page
// boundary because the kernel copies markedly slower, on some processors, into a buffer 16
// bytes into a page, where a plain large allocation starts.
char* read_buffer_in(char* storage) {
  const auto after_first = reinterpret_cast<std::uintptr_t>(storage) + 1;
  return storage + 1 + (kPage - after_first % kPage) % kPage;
}

using ks::is_white_space;
using ks::trim;

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The next run of non-white bytes at or after `pos`; empty at the end.
std::string_view next_token(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  std::size_t start = pos;
  while (pos < text.size() && !is_white_space(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// A text mailbox's delimiter lines begin with this, and hold kTextMarker after it.
constexpr std::string_view kTextPrefix = "From <";
constexpr std::string_view kTextMarker = ">(";

// Where the return path of a text mailbox line that begins with kTextPrefix closes: its first
// ">" outside a quoted local part ('"a>b"@example.com', with "\" taking the byte after it
// inside the quotes); npos when none has come.
std::size_t return_path_close(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = kTextPrefix.size(); i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string_view delimiter_prefix(StorageFormat format) {
  switch (format) {
    case StorageFormat::kSliced:
      return "\x01\x01\x01";
    case StorageFormat::kMultiMailbox:
      return "\x01\x01";
    case StorageFormat::kTextMailbox:
      break;
  }
  return kTextPrefix;
}

// True when buf[i] starts a line: the byte before it (buf[-1] for the first) is "\n" or "\r".
// Stepped back from buf + i, since buf[i - 1] would wrap the index to SIZE_MAX when i is 0.
bool line_starts_at(const char* buf, std::size_t i) { return is_line_end((buf + i)[-1]); }

// True when `prefix` starts a line at buf[i] (see line_starts_at) as far as the bytes go: a
// prefix cut by `end` counts.
bool prefix_starts_line(const char* buf, std::size_t i, std::size_t end, std::string_view prefix) {
  return line_starts_at(buf, i) &&
         std::memcmp(buf + i, prefix.data(), std::min(prefix.size(), end - i)) == 0;
}

// For a line that goes on at buf[from] (after a text prefix): where it ends, when it ends
// before `end` without kTextMarker, so that it is no delimiter line; SIZE_MAX when it may be
// one (it holds the marker, or runs on past `end` where the marker may follow).
std::size_t unmarked_line_end_plain(const char* buf, std::size_t from, std::size_t end) {
  for (std::size_t j = from; j < end; ++j) {
    if (is_line_end(buf[j])) return j;
    if (j + 1 < end && buf[j] == kTextMarker[0] && buf[j + 1] == kTextMarker[1]) return SIZE_MAX;
  }
  return SIZE_MAX;
}

// The first i in [from, end) where a delimiter line of `format` may start (see
// internal::find_delimiter_start), tested byte by byte.
std::size_t find_delimiter_start_plain(const char* buf, std::size_t from, std::size_t end,
                                       StorageFormat format) {
  const std::string_view prefix = delimiter_prefix(format);
  for (std::size_t i = from; i < end; ++i) {
    if (buf[i] != prefix.front() || !prefix_starts_line(buf, i, end, prefix)) continue;
    if (format != StorageFormat::kTextMailbox) return i;
    std::size_t line_end = unmarked_line_end_plain(buf, i + kTextPrefix.size(), end);
    if (line_end == SIZE_MAX) return i;
    i = line_end;
  }
  return end;
}

// The same for the formats whose prefix begins with 0x01, a byte that is rare in mail: the C
// library's memchr leaps from one such byte to the next faster than a search for the whole
// prefix.
std::size_t find_delimiter_start_memchr(const char* buf, std::size_t from, std::size_t end,
                                        StorageFormat format) {
  const std::string_view prefix = delimiter_prefix(format);
  std::size_t i = from;
  while (i < end) {
    const void* hit = std::memchr(buf + i, prefix.front(), end - i);
    if (hit == nullptr) return end;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - buf);
    if (prefix_starts_line(buf, i, end, prefix)) return i;
    ++i;
  }
  return end;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline __m256i equals(__m256i bytes, char c) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

// One bit per byte of the 32 that `marked` marks.
__attribute__((target("avx2"))) inline std::uint32_t bits_of(__m256i marked) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(marked));
}

// One bit per byte of the 64 whose halves `low` and `high` mark.
__attribute__((target("avx2"))) inline std::uint64_t bits_of(__m256i low, __m256i high) {
  return bits_of(low) | std::uint64_t{bits_of(high)} << 32;
}

// The positions among the 32 at `at` that hold "F" with "<" five bytes on: the first and last
// bytes of the text prefix. "F" alone is common in text and base64; the pair is rare.
__attribute__((target("avx2"))) inline __m256i text_prefix_ends(const char* at) {
  return _mm256_and_si256(equals(load32(at), kTextPrefix.front()),
                          equals(load32(at + kTextPrefix.size() - 1), kTextPrefix.back()));
}

// The first of the positions `base` + (each set bit of `bits`) where a line starts with the
// text prefix; SIZE_MAX when none does. The prefix must lie inside the bytes.
inline std::size_t first_text_line_start(const char* buf, std::size_t base, std::uint64_t bits) {
  for (; bits != 0; bits &= bits - 1) {
    std::size_t i = base + static_cast<std::size_t>(__builtin_ctzll(bits));
    if (line_starts_at(buf, i) && std::memcmp(buf + i, kTextPrefix.data(), kTextPrefix.size()) == 0) {
      return i;
    }
  }
  return SIZE_MAX;
}

// unmarked_line_end_plain 32 bytes at a time. Lines that begin like a delimiter line but are
// none (mail text quoting a sender) are common enough that handing each back to the scanner,
// to find its end and test it whole, showed in the time of a scan.
__attribute__((target("avx2"))) std::size_t unmarked_line_end_avx2(const char* buf,
                                                                   std::size_t from,
                                                                   std::size_t end) {
  std::size_t j = from;
  for (; j + 32 < end; j += 32) {
    const __m256i here = load32(buf + j);
    const std::uint32_t ends = bits_of(_mm256_or_si256(equals(here, '\n'), equals(here, '\r')));
    const __m256i next = load32(buf + j + 1);
    const std::uint32_t marks =
        bits_of(_mm256_and_si256(equals(here, kTextMarker[0]), equals(next, kTextMarker[1])));
    if ((ends | marks) == 0) continue;
    if (ends == 0 || (marks != 0 && __builtin_ctz(marks) < __builtin_ctz(ends))) return SIZE_MAX;
    return j + static_cast<std::size_t>(__builtin_ctz(ends));
  }
  return unmarked_line_end_plain(buf, j, end);
}

// find_delimiter_start_plain for the text mailbox, 128 bytes at a time: the pair test of
// text_prefix_ends is all that runs on nearly every block, and its few hits are tested
// whole one by one. The loop stops where the prefix could reach past `end`; the plain search
// takes the rest.
__attribute__((target("avx2"))) std::size_t find_text_delimiter_start_avx2(const char* buf,
                                                                            std::size_t from,
                                                                            std::size_t end,
                                                                            StorageFormat format) {
  std::size_t i = from;
  while (i + 128 + kTextPrefix.size() - 1 <= end) {
    const __m256i a = text_prefix_ends(buf + i);
    const __m256i b = text_prefix_ends(buf + i + 32);
    const __m256i c = text_prefix_ends(buf + i + 64);
    const __m256i d = text_prefix_ends(buf + i + 96);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (_mm256_testz_si256(any, any)) {
      i += 128;
      continue;
    }
    std::size_t at = first_text_line_start(buf, i, bits_of(a, b));
    if (at == SIZE_MAX) at = first_text_line_start(buf, i + 64, bits_of(c, d));
    if (at == SIZE_MAX) {
      i += 128;
      continue;
    }
    const std::size_t line_end = unmarked_line_end_avx2(buf, at + kTextPrefix.size(), end);
    if (line_end == SIZE_MAX) return at;
    i = line_end + 1;
  }
  return find_delimiter_start_plain(buf, i, end, format);
}

bool runs_avx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}
#endif

// A search with the contract of internal::find_delimiter_start.
using DelimiterSearch = std::size_t (*)(const char* buf, std::size_t from, std::size_t end,
                                        StorageFormat format);

// The fastest search for `format` on this processor.
DelimiterSearch fast_search(StorageFormat format) {
  if (format != StorageFormat::kTextMailbox) return find_delimiter_start_memchr;
#if defined(__x86_64__)
  if (runs_avx2()) return find_text_delimiter_start_avx2;
#endif
  return find_delimiter_start_plain;
}

// The first "\n" or "\r" in [from, to), or `to`. Looks a stretch at a time with memchr,
// which beats a loop over the bytes on lines of mail; a line with only "\r" line ends after
// it must not make one "\n" search run through the rest of the buffer.
const char* find_line_end(const char* from, const char* to) {
  constexpr std::size_t kStretch = 256;
  while (from < to) {
    const std::size_t size = std::min(kStretch, static_cast<std::size_t>(to - from));
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', size));
    const std::size_t before_lf = lf != nullptr ? static_cast<std::size_t>(lf - from) : size;
    if (const void* cr = std::memchr(from, '\r', before_lf); cr != nullptr) {
      return static_cast<const char*>(cr);
    }
    if (lf != nullptr) return lf;
    from += size;
  }
  return to;
}

// Reads into buf[0, capacity), retrying on EINTR. Returns the count, or -1 with errno set.
ssize_t read_some(int fd, char* buf, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd, buf, capacity);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Ends a read that failed: the system's text of errno in `error`; false.
bool read_failed(std::string* error) {
  *error = std::strerror(errno);
  return false;
}

// Counts bytes read and runs pending signal handlers after every kSignalCheckBytes.
class SignalCheck {
 public:
  void count(std::size_t bytes) {
    since_ += bytes;
    if (since_ >= kSignalCheckBytes) {
      since_ = 0;
      ks::dispatch_signals();
    }
  }

 private:
  std::uint64_t since_ = 0;
};

}  // namespace

namespace internal {

std::size_t find_delimiter_start(SearchMethod method, const char* buf, std::size_t from,
                                 std::size_t end, StorageFormat format) {
  DelimiterSearch search =
      method == SearchMethod::kPlain ? find_delimiter_start_plain : fast_search(format);
  return search(buf, from, end, format);
}

}  // namespace internal

StorageFormat format_of_data_file(std::string_view data_file_path) {
  std::size_t slash = data_file_path.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? data_file_path : data_file_path.substr(slash + 1);
  if (name.ends_with(".mbox")) return StorageFormat::kTextMailbox;
  if (name.ends_with(".mb4")) return StorageFormat::kMultiMailbox;
  return StorageFormat::kSliced;
}

bool is_delimiter_line(StorageFormat format, std::string_view line) {
  std::string_view prefix = delimiter_prefix(format);
  if (!line.starts_with(prefix)) return false;
  if (format != StorageFormat::kTextMailbox) return true;
  // The return path between the angle brackets may be empty ("From <>(") or a sender.
  const std::size_t close = return_path_close(line);
  return close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == '(';
}

bool ends_message_at_end_of_file(StorageFormat format, std::string_view line) {
  const std::string_view prefix = delimiter_prefix(format);
  if (line.empty()) return false;
  if (prefix.starts_with(line)) return true;
  if (!line.starts_with(prefix)) return false;
  // No line of mail text begins with a 0x01 byte: whatever follows the marker, the line is a
  // delimiter line or one being written.
  if (format != StorageFormat::kTextMailbox || is_delimiter_line(format, line)) return true;
  // A text mailbox line goes on as a return path up to its closing ">", which "(" must follow:
  // a line whose ">" has not come yet, or is its last byte, may still become a delimiter
  // line; one with anything after its ">" ("From <bob@example.com> wrote:") no longer can,
  // and is mail text.
  const std::size_t close = return_path_close(line);
  return close == std::string_view::npos || close + 1 == line.size();
}

bool read_delimiter_keys(StorageFormat format, std::string_view line, DelimiterKeys& keys,
                         std::string* error) {
  switch (format) {
    case StorageFormat::kSliced: {
      std::string_view fields = trim(line);
      std::size_t pos = 0;
      next_token(fields, pos);
      next_token(fields, pos);
      keys.message_id = next_token(fields, pos);
      keys.key = next_token(fields, pos);
      if (keys.key.empty()) {
        *error = "fewer than four fields";
        return false;
      }
      return true;
    }
    case StorageFormat::kMultiMailbox: {
      // A line cut off at the end of its file may be shorter than the marker.
      if (!line.starts_with(delimiter_prefix(format))) {
        *error = "no delimiter marker";
        return false;
      }
      std::string_view rest = line.substr(delimiter_prefix(format).size());
      std::size_t pos = 0;
      keys.message_id = next_token(rest, pos);
      keys.key = next_token(rest, pos);
      if (keys.key.empty()) {
        *error = "no message id and number";
        return false;
      }
      return true;
    }
    case StorageFormat::kTextMailbox:
      break;
  }
  // "_-(.*?)\) (.*?)$" in the trimmed text after the return path's closing ">" and the "("
  // right after it: the leftmost "_-" that has a ") " after it is the first "_-" at all, and
  // the id runs to the first ") " after it.
  if (!is_delimiter_line(format, line)) {
    *error = "no \"(\" right after the return path's closing \">\"";
    return false;
  }
  std::string_view rest = trim(line.substr(return_path_close(line) + kTextMarker.size()));
  std::size_t marker = rest.find("_-");
  if (marker == std::string_view::npos) {
    *error = "no \"_-\" before the message id";
    return false;
  }
  std::size_t close = rest.find(") ", marker + 2);
  if (close == std::string_view::npos) {
    *error = "no \") \" after the message id";
    return false;
  }
  keys.message_id = rest.substr(marker + 2, close - marker - 2);
  keys.key = rest.substr(close + 2);
  return true;
}

std::string add_delimiter_offset(std::string_view digits) {
  if (digits.empty()) return {};
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
  }
  std::string sum(digits);
  int carry = 93;
  for (std::size_t i = sum.size(); i-- > 0 && carry != 0;) {
    int value = (sum[i] - '0') + carry % 10;
    carry /= 10;
    if (value >= 10) {
      value -= 10;
      ++carry;
    }
    sum[i] = static_cast<char>('0' + value);
  }
  while (carry != 0) {
    sum.insert(sum.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  std::size_t nonzero = sum.find_first_not_of('0');
  return nonzero == std::string::npos ? std::string("0") : sum.substr(nonzero);
}

bool parse_index_line(std::string_view line, IndexEntry& entry, std::string* error) {
  // "(.*?) (.*?) .* (.*?) (.*?)$": the first two fields end at the first two blanks, the
  // last two are the texts around the last blank, and the match needs the next-to-last
  // blank to lie after the second one (at least four blanks in all).
  std::string_view text = trim(line);
  std::size_t first = text.find(' ');
  std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  std::size_t last = text.rfind(' ');
  std::size_t before_last =
      last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                  : text.rfind(' ', last - 1);
  if (second == std::string_view::npos || before_last == std::string_view::npos ||
      before_last <= second) {
    *error = "fewer than five fields";
    return false;
  }
  std::string_view delimiter_number = text.substr(before_last + 1, last - before_last - 1);
  std::string key = add_delimiter_offset(delimiter_number);
  if (key.empty()) {
    *error = "the delimiter number '" + ks::escape_for_log(delimiter_number, ks::kShownValueBytes) +
             "' is not a decimal number";
    return false;
  }
  entry.message_id = text.substr(0, first);
  entry.data_file_number = text.substr(first + 1, second - first - 1);
  entry.delimiter_key = std::move(key);
  entry.received_date = text.substr(last + 1);
  return true;
}

StorageScanner::StorageScanner(StorageFormat format)
    : format_(format), storage_(new char[kPage + kScanBufferSize]) {}

StorageScanner::~StorageScanner() = default;

bool StorageScanner::scan(int fd, ScanListener& listener, std::string* error) {
  char* const buf = read_buffer_in(storage_.get());
  const bool wants_bytes = listener.wants_bytes();
  const DelimiterSearch search = fast_search(format_);
  SignalCheck signals;

  buf[-1] = '\n';            // the file's first byte starts a line
  std::uint64_t base = 0;    // file offset of buf[0]
  std::size_t begin = 0;     // first byte not yet given to on_bytes
  std::size_t pos = 0;       // where the search for the next line start goes on
  std::size_t end = 0;       // end of the bytes read
  bool eof = false;

  auto flush = [&](std::size_t upto) {
    if (wants_bytes && upto > begin) listener.on_bytes(std::string_view(buf + begin, upto - begin));
    begin = upto;
  };

  for (;;) {
    if (pos >= end) {
      flush(end);
      if (eof) return true;
      if (end > 0) buf[-1] = buf[end - 1];
      base += end;
      begin = pos = end = 0;
      ssize_t got = read_some(fd, buf, kScanBufferSize);
      if (got < 0) return read_failed(error);
      eof = got == 0;
      end = static_cast<std::size_t>(got);
      signals.count(end);
      continue;
    }
    std::size_t start = search(buf, pos, end, format_);
    if (start >= end) {
      pos = end;
      continue;
    }
    std::size_t avail = end - start;
    std::size_t window = std::min(avail, kMaxDelimiterLine);
    const char* line_end = find_line_end(buf + start, buf + start + window);
    // A line without a line end in its first kMaxDelimiterLine bytes is seen through those,
    // but whether the file ends inside it is looked for up to a line end: a last line of any
    // length that may be a delimiter line still being written ends the message before it.
    const bool runs_on = line_end == buf + start + window && find_line_end(buf + start + window, buf + end) == buf + end;
    if (!eof && runs_on && avail <= kMaxUnterminatedLine) {
      // The line goes on past the bytes read: move it to the front and read more (always
      // room for kMaxDelimiterLine bytes or more, so that every read can take a whole packet
      // or pipe buffer).
      flush(start);
      if (start > 0) {
        buf[-1] = buf[start - 1];
        std::memmove(buf, buf + start, avail);
        base += start;
      }
      begin = pos = 0;
      end = avail;
      ssize_t got = read_some(fd, buf + end, kScanBufferSize - end);
      if (got < 0) {
        flush(end);
        return read_failed(error);
      }
      eof = got == 0;
      end += static_cast<std::size_t>(got);
      signals.count(static_cast<std::size_t>(got));
      continue;
    }
    DelimiterLine line;
    line.offset = base + start;
    line.text = std::string_view(buf + start, static_cast<std::size_t>(line_end - (buf + start)));
    line.truncated = line_end == buf + start + window && !(eof && window == avail);
    pos = start + (line.text.empty() ? 1 : line.text.size());
    // The last line of a file still being written may be a delimiter line cut short, down to
    // its first byte: a delivery caught after its first write must not become part of the
    // message before it.
    line.unterminated = eof && runs_on;
    line.length = line.unterminated ? avail : line.text.size();
    if (line.unterminated ? !ends_message_at_end_of_file(format_, line.text) : !is_delimiter_line(format_, line.text)) {
      continue;
    }
    flush(start);
    listener.on_delimiter(line);
    if (listener.done()) return true;
    // A listener's work goes by messages (a stub made or filled for each), which can cost
    // far more than the bytes between them: many small messages must not hold a
    // termination back until the next kSignalCheckBytes.
    ks::dispatch_signals_per_step();
  }
}

bool for_each_line(int fd,
                   const std::function<void(std::string_view line, bool truncated, bool unterminated)>& on_line,
                   std::string* error) {
  std::unique_ptr<char[]> buffer(new char[kScanBufferSize]);
  std::string line;
  line.reserve(kMaxDelimiterLine);
  bool truncated = false;
  bool after_cr = false;  // the last byte read was "\r": a "\n" right after it belongs to it
  SignalCheck signals;
  for (;;) {
    ssize_t got = read_some(fd, buffer.get(), kScanBufferSize);
    if (got < 0) return read_failed(error);
    if (got == 0) break;
    signals.count(static_cast<std::size_t>(got));
    const char* p = buffer.get();
    const char* const stop = p + got;
    if (after_cr && *p == '\n') ++p;
    after_cr = false;
    while (p < stop) {
      const char* q = p;
      while (q < stop && !is_line_end(*q)) ++q;
      std::size_t room = kMaxDelimiterLine - line.size();
      std::size_t take = static_cast<std::size_t>(q - p);
      if (take > room) {
        take = room;
        truncated = true;
      }
      line.append(p, take);
      if (q == stop) break;
      on_line(line, truncated, false);
      ks::dispatch_signals_per_step();
      line.clear();
      truncated = false;
      p = q + 1;
      if (*q == '\r') {
        if (p == stop) {
          after_cr = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
    }
  }
  if (!line.empty()) on_line(line, truncated, true);
  return true;
}

}  // namespace cgmail
