// Tests of the storage scanner and of the delimiter and index line readers.
#include "ks_module_communigate_pro_mail/storage/mail_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ks_module_communigate_pro_mail/storage/mail_storage_internal.h"
#include "ks_module_communigate_pro_mail/storage/test_support.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {
namespace {

using testing::ScratchDir;
using testing::write_file;

TEST(MailStorageTest, DelimiterLinesOfEachFormat) {
  struct Case {
    const char* label;
    StorageFormat format;
    std::string line;
    bool delimiter;
  };
  const Case cases[] = {
      {"sliced", StorageFormat::kSliced, "\x01\x01\x01 a 47 2022", true},
      {"sliced needs three", StorageFormat::kSliced, "\x01\x01 a 47 2022", false},
      {"sliced not at start", StorageFormat::kSliced, " \x01\x01\x01 a 47 2022", false},
      {"multi", StorageFormat::kMultiMailbox, "\x01\x01     6        4769", true},
      {"multi needs two", StorageFormat::kMultiMailbox, "\x01 6 4769", false},
      {"text bounce", StorageFormat::kTextMailbox, "From <>(__-1) 2022", true},
      {"text sender", StorageFormat::kTextMailbox, "From <a@b.example>(R_-1) 2022", true},
      {"text no paren", StorageFormat::kTextMailbox, "From <a@b.example> 2022", false},
      {"text no brackets", StorageFormat::kTextMailbox, "From a@b.example Mon Oct", false},
      {"text quoted", StorageFormat::kTextMailbox, ">From <>(__-1) 2022", false},
      {"text header", StorageFormat::kTextMailbox, "From: <a@b>(x)", false},
      {"text \">(\" after text after the return path", StorageFormat::kTextMailbox,
       "From <carol@x.org> wrote: see f>(x)", false},
      {"text \">(\" in a quoted part", StorageFormat::kTextMailbox, "From <\"a>(b\"@x.org> wrote", false},
      {"text \">\" in a quoted part", StorageFormat::kTextMailbox, "From <\"a>b\"@x.org>(_-1) 2022", true},
      {"text bare", StorageFormat::kTextMailbox, "From <", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_delimiter_line(c.format, c.line), c.delimiter) << c.label;
}

TEST(MailStorageTest, KeysOfDelimiterLines) {
  struct Case {
    const char* label;
    StorageFormat format;
    std::string line;
    const char* id;  // nullptr: malformed
    const char* key;
  };
  const Case cases[] = {
      {"sliced", StorageFormat::kSliced, "\x01\x01\x01 X 0000000047 20221019100500 more",
       "0000000047", "20221019100500"},
      {"sliced runs of white space", StorageFormat::kSliced, "\x01\x01\x01\tX\t\t47 \v 2022  ",
       "47", "2022"},
      {"sliced 8-bit", StorageFormat::kSliced, "\x01\x01\x01 X \xe9t\xe9 \xff", "\xe9t\xe9",
       "\xff"},
      {"sliced three fields", StorageFormat::kSliced, "\x01\x01\x01 X 0000000047", nullptr, nullptr},
      {"text bounce", StorageFormat::kTextMailbox, "From <>(__R_-123) 20221019100500", "123",
       "20221019100500"},
      {"text sender holding _-", StorageFormat::kTextMailbox,
       "From <a_-b@x.example>(____-77) 04 Oct 2022 10:00:00  ", "77", "04 Oct 2022 10:00:00"},
      {"text id up to first ') '", StorageFormat::kTextMailbox, "From <>(_-1)x) 2022", "1)x",
       "2022"},
      {"text no _-", StorageFormat::kTextMailbox, "From <>(R-5) 2022", nullptr, nullptr},
      {"text no ') '", StorageFormat::kTextMailbox, "From <>(_-5)", nullptr, nullptr},
      {"multi", StorageFormat::kMultiMailbox, "\x01\x01     6        4769", "6", "4769"},
      {"multi without blank", StorageFormat::kMultiMailbox, "\x01\x01" "46 14769", "46", "14769"},
      {"multi one token", StorageFormat::kMultiMailbox, "\x01\x01 6", nullptr, nullptr},
      {"multi, the first byte of a cut line", StorageFormat::kMultiMailbox, "\x01", nullptr, nullptr},
      {"sliced, the first byte of a cut line", StorageFormat::kSliced, "\x01", nullptr, nullptr},
      {"text, a cut return path", StorageFormat::kTextMailbox, "From <e", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    DelimiterKeys keys;
    std::string reason;
    bool ok = read_delimiter_keys(c.format, c.line, keys, &reason);
    ASSERT_EQ(ok, c.id != nullptr) << c.label << ": " << reason;
    if (!ok) {
      EXPECT_FALSE(reason.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(keys.message_id, c.id) << c.label;
    EXPECT_EQ(keys.key, c.key) << c.label;
  }
}

TEST(MailStorageTest, IndexLines) {
  struct Case {
    const char* label;
    std::string line;
    const char* id;  // nullptr: malformed
    const char* data_file_number;
    const char* delimiter_key;
    const char* date;
  };
  const Case cases[] = {
      {"example", "6 1 0 4793 0 117 4676 20221019100514", "6", "1", "4769", "20221019100514"},
      {"leading zeros", "7 01 0 0120 20221019100600", "7", "01", "213", "20221019100600"},
      {"trimmed", "  8 2 x 5 2022\t", "8", "2", "98", "2022"},
      {"four fields", "6 1 4676 2022", nullptr, nullptr, nullptr, nullptr},
      {"empty", "", nullptr, nullptr, nullptr, nullptr},
      {"not decimal", "6 1 0 47x6 2022", nullptr, nullptr, nullptr, nullptr},
      {"signed", "6 1 0 -5 2022", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    IndexEntry entry;
    std::string reason;
    bool ok = parse_index_line(c.line, entry, &reason);
    ASSERT_EQ(ok, c.id != nullptr) << c.label << ": " << reason;
    if (!ok) continue;
    EXPECT_EQ(entry.message_id, c.id) << c.label;
    EXPECT_EQ(entry.data_file_number, c.data_file_number) << c.label;
    EXPECT_EQ(entry.delimiter_key, c.delimiter_key) << c.label;
    EXPECT_EQ(entry.received_date, c.date) << c.label;
  }
  EXPECT_EQ(add_delimiter_offset("0"), "93");
  EXPECT_EQ(add_delimiter_offset("7"), "100");
  EXPECT_EQ(add_delimiter_offset("99999999999999999999999999"), "100000000000000000000000092");
  EXPECT_EQ(add_delimiter_offset(""), "");
}

TEST(MailStorageTest, FormatFollowsDataFileName) {
  EXPECT_EQ(format_of_data_file("u.macnt/INBOX.mbox"), StorageFormat::kTextMailbox);
  EXPECT_EQ(format_of_data_file("u.macnt/INBOX.mb4/data01.mb4"), StorageFormat::kMultiMailbox);
  EXPECT_EQ(format_of_data_file("u.macnt/INBOX.mbox/data1"), StorageFormat::kSliced);
  EXPECT_EQ(format_of_data_file("data1"), StorageFormat::kSliced);
}

// Records every event of a scan.
struct Recorder : ScanListener {
  struct Event {
    std::uint64_t offset;
    std::string text;
    bool truncated;
    bool unterminated = false;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> delimiters;
  std::string bytes;
  std::vector<std::size_t> delimiter_at_byte;  // bytes.size() when each delimiter came
  std::size_t done_after = SIZE_MAX;           // delimiters after which it wants no more

  bool wants_bytes() const override { return true; }
  bool done() const override { return delimiters.size() >= done_after; }
  void on_delimiter(const DelimiterLine& line) override {
    delimiters.push_back({line.offset, std::string(line.text), line.truncated, line.unterminated});
    delimiter_at_byte.push_back(bytes.size());
  }
  void on_bytes(std::string_view chunk) override { bytes.append(chunk); }
};

// Scans the file at `path` with a Recorder that is done after `done_after` delimiters;
// `read_to`, when given, receives how far the scan read the file.
Recorder scan_file(const std::string& path, StorageFormat format,
                   std::size_t done_after = SIZE_MAX, off_t* read_to = nullptr) {
  Recorder recorder;
  recorder.done_after = done_after;
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  StorageScanner scanner(format);
  std::string error;
  EXPECT_TRUE(scanner.scan(fd, recorder, &error)) << error;
  if (read_to != nullptr) *read_to = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  return recorder;
}

// The delimiters of `content` found the plain way: split into lines, test each.
std::vector<Recorder::Event> reference_delimiters(const std::string& content, StorageFormat format) {
  std::vector<Recorder::Event> events;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    bool truncated = line.size() > kMaxDelimiterLine ||
                     (line.size() == kMaxDelimiterLine && end < content.size());
    // The file ends inside it: seen whatever its length, up to kMaxUnterminatedLine.
    const bool unterminated = end == content.size() && end - start <= kMaxUnterminatedLine;
    if (line.size() > kMaxDelimiterLine) line.resize(kMaxDelimiterLine);
    if (unterminated ? ends_message_at_end_of_file(format, line) : is_delimiter_line(format, line)) {
      events.push_back({start, line, truncated, unterminated});
    }
    start = end + 1;
    if (end < content.size() && content[end] == '\r' && start < content.size() &&
        content[start] == '\n') {
      ++start;
    }
  }
  return events;
}

TEST(MailStorageTest, ScannerSeesLineStartsAfterEveryLineEnd) {
  ScratchDir dir;
  const std::string content =
      "\x01\x01\x01 a 1 d1\r\nbody \x01\x01\x01 not a line start\r"
      "\x01\x01\x01 a 2 d2\nxx\r\r\n\x01\x01\x01 a 3 d3\r\n\x01\x01 short\n\x01\x01\x01 a 4 d4";
  write_file(dir / "data1", content);
  Recorder seen = scan_file(dir / "data1", StorageFormat::kSliced);
  std::vector<Recorder::Event> expected;
  for (std::string text : {"\x01\x01\x01 a 1 d1", "\x01\x01\x01 a 2 d2", "\x01\x01\x01 a 3 d3",
                           "\x01\x01\x01 a 4 d4"}) {
    expected.push_back({content.find(text), text, false});
  }
  expected.back().unterminated = true;  // the file ends inside the last one
  EXPECT_EQ(seen.delimiters, expected);
  EXPECT_EQ(seen.bytes, content);
  ASSERT_EQ(seen.delimiter_at_byte.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen.delimiter_at_byte[i], expected[i].offset) << "delimiter " << i;
  }
}

// Random files of several buffers, dense in line ends, 8-bit bytes and near-delimiters, so
// that delimiter lines straddle buffer ends at many offsets; the scanner must agree with
// the line-by-line reference and pass every byte through unchanged.
TEST(MailStorageTest, ScannerAgreesWithLineByLineReadingAcrossBuffers) {
  ScratchDir dir;
  std::mt19937 random(12345);
  const std::vector<std::string> pieces = {
      "\n", "\r", "\r\n", "\x01", "\x01\x01", "\x01\x01\x01 k ", "From <", ">(_-", ") ",
      "From <>(__-9) 2022", "From <a@b>(R_-", "\xe9\xff\x80", "text ", "F", "46 14769 ",
  };
  for (StorageFormat format :
       {StorageFormat::kSliced, StorageFormat::kTextMailbox, StorageFormat::kMultiMailbox}) {
    std::string content;
    while (content.size() < 3 * kScanBufferSize) {
      if (random() % 5000 == 0) {
        // A delimiter line of kMaxDelimiterLine - 1, kMaxDelimiterLine or one more bytes.
        std::string prefix = format == StorageFormat::kTextMailbox ? "From <>(_-" : "\x01\x01\x01 ";
        content += "\n" + prefix;
        content.append(kMaxDelimiterLine - prefix.size() - 1 + random() % 3, 'L');
      }
      content += pieces[random() % pieces.size()];
    }
    write_file(dir / "data", content);
    Recorder seen = scan_file(dir / "data", format);
    std::vector<Recorder::Event> expected = reference_delimiters(content, format);
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(seen.delimiters, expected) << "format " << static_cast<int>(format);
    EXPECT_EQ(seen.bytes, content) << "format " << static_cast<int>(format);
  }
}

// The fast search (memchr and the vector path this processor runs) finds the same delimiter
// starts as the plain one, at every starting offset and with prefixes and lines cut by the end
// of the bytes.
TEST(MailStorageTest, FastSearchAgreesWithThePlainOne) {
  using internal::SearchMethod;
  std::mt19937 random(99);
  const std::vector<std::string> pieces = {"\n", "\r", "\r\n", "\x01", "\x01\x01\x01", "F",
                                           "From <", "From", "<", "x", "\xe9 ", ">(", ">", "(",
                                           std::string(40, 'y')};
  std::string bytes = "\n";  // bytes[0] is the byte before the searched range
  while (bytes.size() < 4096) bytes += pieces[random() % pieces.size()];
  const char* buf = bytes.data() + 1;
  const std::size_t size = bytes.size() - 1;
  for (StorageFormat format :
       {StorageFormat::kMultiMailbox, StorageFormat::kSliced, StorageFormat::kTextMailbox}) {
    for (std::size_t end : {size, size - 3, std::size_t{200}}) {
      for (std::size_t from = 0; from < end; from += 1 + random() % 7) {
        ASSERT_EQ(internal::find_delimiter_start(SearchMethod::kFast, buf, from, end, format),
                  internal::find_delimiter_start(SearchMethod::kPlain, buf, from, end, format))
            << "format " << static_cast<int>(format) << " from " << from << " end " << end;
      }
    }
  }
}

// A listener that is done ends the scan at the delimiter it was just given: neither that
// line nor anything after it is delivered, and the file is read no further than the buffer
// that holds it.
TEST(MailStorageTest, ScanEndsOnceTheListenerIsDone) {
  ScratchDir dir;
  const std::string head = "\x01\x01\x01 a 1 d\none\n";
  const std::string second = "\x01\x01\x01 a 2 d\ntwo\n";
  const std::string rest = "\x01\x01\x01 a 3 d\n" + std::string(4 * kScanBufferSize, 'm');
  write_file(dir / "data1", head + second + rest);
  off_t read_to = 0;
  Recorder seen = scan_file(dir / "data1", StorageFormat::kSliced, 2, &read_to);
  ASSERT_EQ(seen.delimiters.size(), 2u);
  EXPECT_EQ(seen.delimiters[1].offset, head.size());
  EXPECT_EQ(seen.bytes, head);
  EXPECT_LE(read_to, static_cast<off_t>(kScanBufferSize));
}

TEST(MailStorageTest, LongDelimiterLineIsSeenTruncated) {
  ScratchDir dir;
  std::string line = "\x01\x01\x01 a 1 " + std::string(kMaxDelimiterLine, 'x');
  write_file(dir / "data1", line + "\n\x01\x01\x01 a 2 d\n");
  Recorder seen = scan_file(dir / "data1", StorageFormat::kSliced);
  ASSERT_EQ(seen.delimiters.size(), 2u);
  EXPECT_TRUE(seen.delimiters[0].truncated);
  EXPECT_EQ(seen.delimiters[0].text, line.substr(0, kMaxDelimiterLine));
  EXPECT_EQ(seen.delimiters[1].offset, line.size() + 1);
  EXPECT_FALSE(seen.delimiters[1].truncated);
}

// A last line without its line end longer than a delimiter line is read is still seen as the
// one the file ends inside, with its whole length, up to kMaxUnterminatedLine bytes.
TEST(MailStorageTest, LongLastLineIsUnterminatedUpToItsLimit) {
  const std::string head = "From <>(__-98) 2022\nbody\n";
  for (const std::size_t length : {kMaxDelimiterLine + 1, kMaxUnterminatedLine, kMaxUnterminatedLine + 1}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    const std::string last = "From <a@b>(" + std::string(length - 11, 'x');
    write_file(dir / "INBOX.mbox", head + last);
    struct LastLine : Recorder {
      void on_delimiter(const DelimiterLine& line) override {
        Recorder::on_delimiter(line);
        last_length = line.length;
      }
      std::size_t last_length = 0;
    } seen;
    int fd = ::open((dir / "INBOX.mbox").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    StorageScanner scanner(StorageFormat::kTextMailbox);
    std::string error;
    EXPECT_TRUE(scanner.scan(fd, seen, &error)) << error;
    ::close(fd);
    ASSERT_EQ(seen.delimiters.size(), 2u);
    const bool unterminated = length <= kMaxUnterminatedLine;
    EXPECT_EQ(seen.delimiters[1], (Recorder::Event{head.size(), last.substr(0, kMaxDelimiterLine), true, unterminated}));
    EXPECT_EQ(seen.last_length, unterminated ? length : kMaxDelimiterLine);
    EXPECT_EQ(seen.bytes, head + last);
  }
}

// The last line of a file without its line end (a delivery still being written) is reported
// as unterminated when it is a delimiter line cut off anywhere, down to its first byte, or a
// text mailbox return path whose ">" has not come yet or is its last byte (anything after
// that ">" but "(" makes the line mail text); in each format and where it straddles
// the end of the first read buffer. The same line with its line end is a plain delimiter
// line, and a last line that no delimiter line begins with is none at all.
TEST(MailStorageTest, LastLineThatIsOrMayBecomeADelimiterLineIsUnterminated) {
  const std::string sliced_head = "\x01\x01\x01 0 0000000098 2022\nbody\n";
  const std::string sliced_cut = "\x01\x01\x01 9 0000000099 2022";
  const std::string text_head = "From <>(__-198) Wed, 19 Oct 2022\nbody\n";
  const std::string text_cut = "From <eve@example.com>(R___-199) Wed, 19 Oct";
  const std::string multi_head = "\x01\x01 6 4769\nbody\n";
  // `head` padded so that the line after it starts `before_end` bytes before the first
  // buffer's end.
  auto padded = [](const std::string& head, std::size_t before_end = 10) {
    return head + std::string(kScanBufferSize - before_end - 1 - head.size(), 'p') + "\n";
  };
  enum Seen { kNone, kUnterminated, kWhole };
  struct Case {
    const char* label;
    StorageFormat format;
    std::string head;  // ends in a line end
    std::string last;  // the last line, after the head
    Seen seen;         // how the scan reports the last line
  };
  const Case cases[] = {
      {"sliced, cut off", StorageFormat::kSliced, sliced_head, sliced_cut, kUnterminated},
      {"sliced, with its line end", StorageFormat::kSliced, sliced_head, sliced_cut + "\n", kWhole},
      {"sliced, over the buffer's end", StorageFormat::kSliced, padded(sliced_head), sliced_cut, kUnterminated},
      {"sliced, its first byte", StorageFormat::kSliced, sliced_head, "\x01", kUnterminated},
      {"sliced, its first two bytes", StorageFormat::kSliced, sliced_head, "\x01\x01", kUnterminated},
      {"sliced, two bytes over the buffer's end", StorageFormat::kSliced, padded(sliced_head, 1), "\x01\x01",
       kUnterminated},
      {"sliced, two bytes then text", StorageFormat::kSliced, sliced_head, "\x01\x01 x", kNone},
      {"sliced, a body line", StorageFormat::kSliced, sliced_head, "no line end", kNone},
      {"text mailbox, cut off", StorageFormat::kTextMailbox, text_head, text_cut, kUnterminated},
      {"text mailbox, with CR LF", StorageFormat::kTextMailbox, text_head, text_cut + "\r\n", kWhole},
      {"text mailbox, over the buffer's end", StorageFormat::kTextMailbox, padded(text_head), text_cut,
       kUnterminated},
      {"text mailbox, return path cut", StorageFormat::kTextMailbox, text_head, "From <eve@example.c",
       kUnterminated},
      {"text mailbox, return path cut over the buffer's end", StorageFormat::kTextMailbox, padded(text_head, 3),
       "From <eve@exa", kUnterminated},
      {"text mailbox, its first bytes", StorageFormat::kTextMailbox, text_head, "Fro", kUnterminated},
      {"text mailbox, return path with its line end", StorageFormat::kTextMailbox, text_head,
       "From <eve@example.com> wrote\n", kNone},
      {"text mailbox, the marker whole", StorageFormat::kTextMailbox, text_head, "From <", kUnterminated},
      {"text mailbox, return path closed as its last byte", StorageFormat::kTextMailbox, text_head,
       "From <eve@example.com>", kUnterminated},
      {"text mailbox, empty return path closed", StorageFormat::kTextMailbox, text_head, "From <>", kUnterminated},
      {"text mailbox, text after the return path", StorageFormat::kTextMailbox, text_head,
       "From <bob@example.com> wrote:", kNone},
      {"text mailbox, a blank after the return path", StorageFormat::kTextMailbox, text_head, "From <bob> ", kNone},
      {"text mailbox, text after a closed return path and then \">(\"", StorageFormat::kTextMailbox, text_head,
       "From <bob> re >(x", kNone},
      {"text mailbox, a header line", StorageFormat::kTextMailbox, text_head, "From: eve", kNone},
      // A quoted local part may hold a ">": the return path goes on past it.
      {"text mailbox, a quoted \">\" in a return path cut", StorageFormat::kTextMailbox, text_head,
       "From <\"a>b\"@example.com", kUnterminated},
      {"text mailbox, a quoted \">\" in a return path closed as its last byte", StorageFormat::kTextMailbox,
       text_head, "From <\"a>b\"@example.com>", kUnterminated},
      {"text mailbox, an escaped quote in a quoted local part", StorageFormat::kTextMailbox, text_head,
       "From <\"a\\\">b\"@example.com>", kUnterminated},
      {"text mailbox, text after a return path with a quoted \">\"", StorageFormat::kTextMailbox, text_head,
       "From <\"a>b\"@example.com> wrote:", kNone},
      {"multi-mailbox, cut off", StorageFormat::kMultiMailbox, multi_head, "\x01\x01 7 47", kUnterminated},
      {"multi-mailbox, its first byte", StorageFormat::kMultiMailbox, multi_head, "\x01", kUnterminated},
      {"multi-mailbox, its first byte as the buffer's last", StorageFormat::kMultiMailbox, padded(multi_head, 1),
       "\x01", kUnterminated},
      {"multi-mailbox, a body line", StorageFormat::kMultiMailbox, multi_head, "x\x01\x01", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "data", c.head + c.last);
    Recorder seen = scan_file(dir / "data", c.format);
    std::vector<Recorder::Event> expected = {{0, c.head.substr(0, c.head.find('\n')), false, false}};
    if (c.seen != kNone) {
      expected.push_back({c.head.size(), c.last.substr(0, c.last.find_first_of("\r\n")), false, c.seen == kUnterminated});
    }
    EXPECT_EQ(seen.delimiters, expected);
    EXPECT_EQ(seen.bytes, c.head + c.last);
  }
}

TEST(MailStorageTest, EveryLineOfAnIndexFile) {
  ScratchDir dir;
  // A "\r\n" split by the read buffer's end still ends one line.
  std::string first(kScanBufferSize - 1, 'a');
  write_file(dir / "index.mb4", first + "\r\nb\rc\n\nd");
  std::vector<std::string> lines;
  int fd = ::open((dir / "index.mb4").c_str(), O_RDONLY);
  std::string error;
  ASSERT_TRUE(for_each_line(
      fd,
      [&](std::string_view line, bool truncated, bool unterminated) {
        lines.emplace_back(truncated ? "truncated" : std::string(line.substr(0, 3)) + (unterminated ? " cut" : ""));
      },
      &error))
      << error;
  ::close(fd);
  EXPECT_EQ(lines, (std::vector<std::string>{"truncated", "b", "c", "", "d cut"}));
}

TEST(MailStorageTest, LongScanRunsPendingSignalHandlers) {
  ScratchDir dir;
  write_file(dir / "data1", std::string(kSignalCheckBytes + kScanBufferSize, 'm'));
  int handled = 0;
  ASSERT_EQ(ks::set_signal_handler(SIGUSR1, [&](int) { ++handled; }), 0);
  ::raise(SIGUSR1);  // held back until a dispatch
  Recorder seen = scan_file(dir / "data1", StorageFormat::kSliced);
  ks::clear_signal_handler(SIGUSR1);
  EXPECT_EQ(handled, 1);
}

// The work of a scan's listener goes by messages (a stub made or filled for each): a file of
// many small messages, far fewer bytes than kSignalCheckBytes, serves a pending signal between
// them, both in a scan and in a line-by-line read of an index.
TEST(MailStorageTest, ScanOfManySmallMessagesRunsPendingSignalHandlersBeforeItsEnd) {
  constexpr int kMessages = 2000;
  ScratchDir dir;
  std::string data;
  for (int i = 0; i < kMessages; ++i) data += "\x01\x01\x01 0 " + std::to_string(i) + " d\nx\n";
  write_file(dir / "data1", data);
  struct Row {
    const char* label;
    std::function<int()> read;  // the number of messages or lines seen so far, once done
  };
  int seen = 0;
  const Row rows[] = {
      {"scan", [&] { return static_cast<int>(scan_file(dir / "data1", StorageFormat::kSliced).delimiters.size()); }},
      {"lines", [&] {
         int fd = ::open((dir / "data1").c_str(), O_RDONLY | O_CLOEXEC);
         std::string error;
         EXPECT_TRUE(for_each_line(fd, [&](std::string_view, bool, bool) { ++seen; }, &error)) << error;
         ::close(fd);
         return seen;
       }},
  };
  for (const Row& row : rows) {
    seen = 0;
    int handled = 0;
    ASSERT_EQ(ks::set_signal_handler(SIGUSR1, [&](int) { ++handled; }), 0);
    // Past the serving interval of any earlier pass, so the first look at the clock serves.
    std::this_thread::sleep_for(ks::kSignalServingInterval);
    ::raise(SIGUSR1);
    const int total = row.read();
    const int handled_in_pass = handled;
    (void)ks::dispatch_signals();  // a signal the pass left pending must not outlive its handler
    ks::clear_signal_handler(SIGUSR1);
    EXPECT_GE(total, kMessages) << row.label;
    EXPECT_EQ(handled_in_pass, 1) << row.label << ": not served before the end of the pass";
  }
}

}  // namespace
}  // namespace cgmail
