// Tests of the stub filler.
#include "ks_module_communigate_pro_mail/storage/stub_filling.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/storage/mail_slicing.h"
#include "ks_module_communigate_pro_mail/storage/mail_storage.h"
#include "ks_module_communigate_pro_mail/storage/test_support.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {
namespace {

using testing::list_dir;
using testing::lstat_mode;
using testing::read_file;
using testing::ScratchDir;
using testing::tree_contents;
using testing::write_file;
using Names = std::vector<std::string>;

std::string concat(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += part;
  return all;
}

// The names in `dir` that a fill pass uses for its temporary files.
Names temp_files(const std::string& dir) {
  Names found;
  for (const std::string& name : list_dir(dir)) {
    if (name.starts_with(".kscp-fill")) found.push_back(name);
  }
  return found;
}

// For each format, a data file whose first message's delimiter holds the wanted keys only
// as parts of longer ones (message 46 and 14769 against 6 and 4769), a duplicate key, 8-bit
// bytes, CR LF and lone CR line ends, and a last message without a final line end.
TEST(StubFillingTest, EachFormatCopiesExactlyTheMatchingMessage) {
  struct Case {
    const char* data_file;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"data1",
       {"\x01\x01\x01 0 46 14769 x\nbody 6 4769\n",
        "\x01\x01\x01 0 6 4769 x\r\nSubject: caf\xe9\r\n\r\nbody\r\n",
        "\x01\x01\x01 0 6 4769 x\nduplicate\n", "\x01\x01\x01 0 7 4770\nlast\rline"}},
      {"INBOX.mbox",
       {"From <>(__-46) 14769\nSee message 6 of 4769\n",
        "From <a_-6@b.example>(R_-6) 4769\r\nFrom: caf\xe9\r\n\r\nFrom <c> is no delimiter\r\n",
        "From <>(__-6) 4769\nduplicate\n", "From <x@y.example>(__-7) 4770\nlast\rline"}},
      {"data1.mb4",
       {"\x01\x01     46        14769\nSubject: forty-six\n\n6 4769\n",
        "\x01\x01     6        4769\r\nSubject: six \xe9\r\n\r\nbody\r\n",
        "\x01\x01 6 4769\nduplicate\n", "\x01\x01     7        4770\nlast\rline"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string data_file = dir / c.data_file;
    write_file(data_file, concat(c.messages));
    write_file(dir / "filled earlier.kscp", "kept");
    std::vector<StubFillRequest> requests = {
        {dir / "six.kscp", "6", "4769"},
        {dir / "seven.kscp", "7", "4770"},
        {dir / "forty-six.kscp", "46", "14769"},
        {dir / "filled earlier.kscp", "8", "1"},
    };
    for (const StubFillRequest& request : requests) {
      if (request.message_id != "8") write_file(request.stub_path, "");
    }
    std::vector<StubFillResult> results = fill_stubs_from_data_file(data_file, requests);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].outcome, StubFillOutcome::kFilled) << c.data_file << results[0].reason;
    EXPECT_EQ(read_file(dir / "six.kscp"), c.messages[1]) << c.data_file;
    EXPECT_EQ(read_file(dir / "seven.kscp"), c.messages[3]) << c.data_file;
    EXPECT_EQ(read_file(dir / "forty-six.kscp"), c.messages[0]) << c.data_file;
    EXPECT_EQ(results[3].outcome, StubFillOutcome::kNotFound) << c.data_file;
    EXPECT_EQ(read_file(dir / "filled earlier.kscp"), "kept") << c.data_file;
    EXPECT_EQ(temp_files(dir.path()), Names{}) << c.data_file;
  }
}

// A last line without its line end that is a delimiter line cut off anywhere, down to its
// first byte (a delivery caught after its first write), begins no message: a stub with its
// keys is not filled with the fragment, and the message before it ends where it begins, as
// complete as when its stub was made. A last line that no delimiter line begins with is the
// end of the message before it.
TEST(StubFillingTest, LastLineThatMayBeADelimiterLineEndsTheMessageBeforeIt) {
  struct Case {
    const char* label;
    const char* data_file;
    std::string before;  // a whole message with the keys 98 and 2022
    std::string last;    // the last line, without its line end
    bool kept;           // the last line is part of message 98
  };
  const std::string sliced = "\x01\x01\x01 0 98 2022\nbody\n";
  const std::string text = "From <>(__-98) 2022\nbody\n";
  const std::string multi = "\x01\x01 98 2022\nbody\n";
  const Case cases[] = {
      {"sliced, delimiter line cut off", "data1", sliced, "\x01\x01\x01 9 99 2022", false},
      {"sliced, its first byte", "data1", sliced, "\x01", false},
      {"sliced, its first two bytes", "data1", sliced, "\x01\x01", false},
      {"sliced, a body line", "data1", sliced, "last line", true},
      {"text mailbox, delimiter line cut off", "INBOX.mbox", text, "From <eve@example.com>(R___-99) 2022", false},
      {"text mailbox, return path cut", "INBOX.mbox", text, "From <eve@example.c", false},
      {"text mailbox, its first byte", "INBOX.mbox", text, "F", false},
      {"text mailbox, its first bytes", "INBOX.mbox", text, "Fro", false},
      {"text mailbox, a return path begun", "INBOX.mbox", text, "From <x", false},
      {"text mailbox, a return path closed as the last byte", "INBOX.mbox", text, "From <bob@example.com>", false},
      {"text mailbox, a header line", "INBOX.mbox", text, "From: eve", true},
      {"text mailbox, text after a return path", "INBOX.mbox", text, "From <bob@example.com> wrote:", true},
      {"multi-mailbox, delimiter line cut off", "data1.mb4", multi, "\x01\x01 99 2022", false},
      {"multi-mailbox, its first byte", "data1.mb4", multi, "\x01", false},
      {"multi-mailbox, a body line", "data1.mb4", multi, "last line", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / c.data_file, c.before + c.last);
    write_file(dir / "98.kscp", "");
    write_file(dir / "99.kscp", "");
    ks::LogCapture log;
    const std::vector<StubFillResult> results =
        fill_stubs_from_data_file(dir / c.data_file, {{dir / "98.kscp", "98", "2022"}, {dir / "99.kscp", "99", "2022"}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].outcome, StubFillOutcome::kFilled) << results[0].reason;
    EXPECT_EQ(read_file(dir / "98.kscp"), c.kept ? c.before + c.last : c.before);
    EXPECT_EQ(results[1].outcome, StubFillOutcome::kNotFound) << results[1].reason;
    EXPECT_EQ(read_file(dir / "99.kscp"), "");
    // What the message loses is said, with the byte count, the data file and the stub.
    const std::string warning = "WARNING: Leaving the last " + std::to_string(c.last.size()) +
                                " bytes of the data file '" + (dir / c.data_file) +
                                "' (as the backup holds it) out of the message filled into the stub '" +
                                (dir / "98.kscp") +
                                "': the file ends inside what may be a delimiter line, without a line end: '" +
                                ks::escape_for_log(c.last) + "'";
    EXPECT_EQ(log.text().find(warning) != std::string::npos, !c.kept) << log.text();
    EXPECT_EQ(log.text().find("WARNING"), c.kept ? std::string::npos : log.text().find(warning)) << log.text();
  }
}

// One reading of a text mailbox line for the slicer, the fill and the last line of the file: a
// delimiter line is "From <", a return path, its closing ">" (the first outside a quoted part)
// and "(" right after it. A line the slicer skips as malformed (no keys, or longer than it
// reads) stays in the message it stands in; as the file's last line, without a line end, a
// line that may still become a delimiter line is left out of the message before it, whatever
// its length, and the fill says how many bytes.
TEST(StubFillingTest, ATextMailboxLineIsReadAlikeBySlicingFillAndLastLine) {
  const std::string long_line = "From <a@b>(_-9) " + std::string(70000, 'x');
  struct Case {
    const char* label;
    std::string line;
    bool delimiter;     // ends the message before it, and is a stub's when it has keys
    bool malformed;     // the slicer skips it with a WARNING
    bool last_kept;     // as the last line without a line end, it stays in the message before it
  };
  const Case cases[] = {
      {"'>(' after text after the return path", "From <carol@x.org> wrote: see f>(x)", false, false, true},
      {"keys after text after the return path", "From <a@b> x>(_-9) Wed", false, false, true},
      {"'>(' inside a quoted part", "From <\"a>(b\"@x.org> wrote", false, false, true},
      {"a quoted '>' and a delimiter", "From <\"a>b\"@x.org>(_-9) Wed", true, false, false},
      {"no keys", "From <a@b>(no keys here", false, true, false},
      {"longer than a delimiter line is read", long_line, false, true, false},
  };
  const std::string before = "From <>(__-98) 2022\nbody\n";
  const std::string after = "From <>(__-99) 2022\nmore\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      ScratchDir dir;
      write_file(dir / "INBOX.mbox", before + c.line + "\nbody on\n" + after);
      ks::LogCapture slicing;
      MailSlicing::make_mbox_stubs(dir / "INBOX.mbox", dir.path());
      Names stubs = {"98|2022|INBOX.mbox.kscp", "99|2022|INBOX.mbox.kscp", "INBOX.mbox"};
      if (c.delimiter) stubs.insert(stubs.begin() + 2, "9|Wed|INBOX.mbox.kscp");
      EXPECT_EQ(list_dir(dir.path()), stubs);
      EXPECT_EQ(slicing.text().find("Skipping a malformed delimiter line at byte " + std::to_string(before.size())) !=
                    std::string::npos,
                c.malformed)
          << slicing.text();
      const std::vector<StubFillResult> results =
          fill_stubs_from_data_file(dir / "INBOX.mbox", {{dir / "98|2022|INBOX.mbox.kscp", "98", "2022"}});
      EXPECT_EQ(results[0].outcome, StubFillOutcome::kFilled) << results[0].reason;
      EXPECT_EQ(read_file(dir / "98|2022|INBOX.mbox.kscp"), c.delimiter ? before : before + c.line + "\nbody on\n");
    }
    ScratchDir dir;
    write_file(dir / "INBOX.mbox", before + c.line);
    write_file(dir / "98.kscp", "");
    ks::LogCapture log;
    const std::vector<StubFillResult> results =
        fill_stubs_from_data_file(dir / "INBOX.mbox", {{dir / "98.kscp", "98", "2022"}});
    EXPECT_EQ(results[0].outcome, StubFillOutcome::kFilled) << results[0].reason;
    EXPECT_EQ(read_file(dir / "98.kscp"), c.last_kept ? before + c.line : before);
    EXPECT_EQ(log.text().find("WARNING: Leaving the last " + std::to_string(c.line.size()) + " bytes") !=
                  std::string::npos,
              !c.last_kept)
        << log.text().substr(0, 400);
  }
}

// Only a message being copied loses a cut-off last line: after a message that no stub
// chose, the pass (still looking for a message not in the file) says nothing of it.
TEST(StubFillingTest, ACutOffLastLineAfterAMessageNotChosenIsNotReported) {
  ScratchDir dir;
  write_file(dir / "INBOX.mbox", "From <>(__-98) 2022\nbody\nFrom <>(__-99) 2022\nmore\nFro");
  write_file(dir / "98.kscp", "");
  ks::LogCapture log;
  const std::vector<StubFillResult> results =
      fill_stubs_from_data_file(dir / "INBOX.mbox", {{dir / "98.kscp", "98", "2022"}, {dir / "7.kscp", "7", "2022"}});
  EXPECT_EQ(results[0].outcome, StubFillOutcome::kFilled);
  EXPECT_EQ(results[1].outcome, StubFillOutcome::kNotFound);
  EXPECT_EQ(read_file(dir / "98.kscp"), "From <>(__-98) 2022\nbody\n");
  EXPECT_EQ(log.text(), "");
}

TEST(StubFillingTest, OneStubEntryFillsFromTheCollisionFixture) {
  ScratchDir dir;
  write_file(dir / "data1.mb4",
             "\x01\x01     46        14769\nforty-six\n\x01\x01     6        4769\nsix\n");
  write_file(dir / "6|4769|20221019100514|data1.mb4.kscp", "");
  StubFillResult result = fill_stubs(dir / "data1.mb4", dir / "6|4769|20221019100514|data1.mb4.kscp",
                                     "6", "4769");
  EXPECT_EQ(result.outcome, StubFillOutcome::kFilled) << result.reason;
  EXPECT_EQ(read_file(dir / "6|4769|20221019100514|data1.mb4.kscp"),
            "\x01\x01     6        4769\nsix\n");
}

// Many stubs in two directories from one pass, one stub asked for twice, and two stubs with
// the same keys.
TEST(StubFillingTest, ManyStubsOfOneDataFileInOnePass) {
  ScratchDir dir;
  std::vector<std::string> messages;
  for (int i = 0; i < 1000; ++i) {
    messages.push_back("\x01\x01\x01 0 " + std::to_string(i) + " 2022\nmessage " +
                       std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i % 97), '\xe9') + "\n");
  }
  write_file(dir / "INBOX.mslc/data1", concat(messages));
  ::mkdir((dir / "other").c_str(), 0755);
  std::vector<StubFillRequest> requests;
  for (int i = 999; i >= 0; --i) {
    std::string sub = i % 2 == 0 ? "INBOX.mslc/" : "other/";
    requests.push_back({dir / (sub + std::to_string(i) + "|2022|data1.kscp"), std::to_string(i), "2022"});
  }
  requests.push_back(requests.front());
  requests.push_back({dir / "other/copy.kscp", "5", "2022"});
  std::vector<StubFillResult> results = fill_stubs_from_data_file(dir / "INBOX.mslc/data1", requests);
  for (std::size_t r = 0; r < requests.size(); ++r) {
    ASSERT_EQ(results[r].outcome, StubFillOutcome::kFilled) << requests[r].stub_path;
    int i = std::stoi(requests[r].message_id);
    ASSERT_EQ(read_file(requests[r].stub_path), messages[static_cast<std::size_t>(i)]) << requests[r].stub_path;
  }
  EXPECT_EQ(temp_files(dir / "INBOX.mslc"), Names{});
  EXPECT_EQ(temp_files(dir / "other"), Names{});
}

// The bytes this process has read so far (its "rchar" count), or -1 where it is not kept.
long long bytes_read_by_process() {
  std::string io = read_file("/proc/self/io");
  std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// The pass ends with the message of its last stub: a long rest of the data file, which holds
// a later message with the same keys, is not read.
TEST(StubFillingTest, PassEndsAfterTheLastStubsMessage) {
  ScratchDir dir;
  const std::string one = "\x01\x01\x01 0 1 d\none\n";
  const std::string two = "\x01\x01\x01 0 2 d\ntwo\n";
  const std::string rest = "\x01\x01\x01 0 3 d\n" + std::string(8 * kScanBufferSize, 'm') +
                           "\x01\x01\x01 0 1 d\nlater\n";
  write_file(dir / "data1", one + two + rest);
  long long before = bytes_read_by_process();
  if (before < 0) GTEST_SKIP() << "no read count in /proc/self/io";
  std::vector<StubFillResult> results = fill_stubs_from_data_file(
      dir / "data1", {{dir / "two.kscp", "2", "d"}, {dir / "one.kscp", "1", "d"}});
  long long read = bytes_read_by_process() - before;
  EXPECT_EQ(results[0].outcome, StubFillOutcome::kFilled) << results[0].reason;
  EXPECT_EQ(results[1].outcome, StubFillOutcome::kFilled) << results[1].reason;
  EXPECT_EQ(read_file(dir / "one.kscp"), one);
  EXPECT_EQ(read_file(dir / "two.kscp"), two);
  EXPECT_LT(read, static_cast<long long>(2 * kScanBufferSize));
}

// What is in a stub's place decides: a link or a directory fails (nothing written through
// the link), a missing stub is created, an existing one keeps its mode and owner; the other
// stubs are filled and no temporary file stays.
TEST(StubFillingTest, StubsInTheWayFailAloneAndExistingOnesKeepModeAndOwner) {
  ScratchDir dir;
  write_file(dir / "data1", "\x01\x01\x01 0 1 d\none\n\x01\x01\x01 0 2 d\ntwo\n");
  write_file(dir / "outside", "");
  ASSERT_EQ(::symlink("outside", (dir / "link.kscp").c_str()), 0);
  ::mkdir((dir / "dir.kscp").c_str(), 0755);
  write_file(dir / "dir.kscp/inside", "");
  write_file(dir / "kept.kscp", "");
  ::chmod((dir / "kept.kscp").c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "kept.kscp").c_str(), 1234, 5678), 0);
  }

  std::vector<StubFillRequest> requests = {
      {dir / "link.kscp", "1", "d"},      {dir / "dir.kscp", "1", "d"},
      {dir / "kept.kscp", "1", "d"},      {dir / "new.kscp", "2", "d"},
      {dir / "missing/x.kscp", "2", "d"}, {dir.path() + "/", "2", "d"},
  };
  mode_t mask = ::umask(027);
  std::vector<StubFillResult> results = fill_stubs_from_data_file(dir / "data1", requests);
  ::umask(mask);
  const StubFillOutcome expected[] = {StubFillOutcome::kFailed, StubFillOutcome::kFailed,
                                      StubFillOutcome::kFilled, StubFillOutcome::kFilled,
                                      StubFillOutcome::kFailed, StubFillOutcome::kFailed};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(results[i].outcome, expected[i]) << requests[i].stub_path << ": " << results[i].reason;
    EXPECT_EQ(results[i].reason.empty(), expected[i] == StubFillOutcome::kFilled) << requests[i].stub_path;
  }
  EXPECT_TRUE(S_ISLNK(lstat_mode(dir / "link.kscp")));
  EXPECT_EQ(read_file(dir / "outside"), "");
  EXPECT_EQ(read_file(dir / "kept.kscp"), "\x01\x01\x01 0 1 d\none\n");
  EXPECT_EQ(lstat_mode(dir / "kept.kscp") & 07777, 0640u);
  if (root) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kept.kscp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(lstat_mode(dir / "new.kscp") & 07777, 0640u);
  EXPECT_EQ(temp_files(dir.path()), Names{});
}

TEST(StubFillingTest, DataFileThatCannotBeReadFailsEveryStub) {
  ScratchDir dir;
  ::mkdir((dir / "data2").c_str(), 0755);
  write_file(dir / "a.kscp", "kept");
  for (const char* data_file : {"data1", "data2"}) {
    std::vector<StubFillResult> results = fill_stubs_from_data_file(
        dir / data_file, {{dir / "a.kscp", "1", "d"}, {dir / "b.kscp", "2", "d"}});
    for (const StubFillResult& result : results) {
      EXPECT_EQ(result.outcome, StubFillOutcome::kFailed) << data_file;
      EXPECT_NE(result.reason.find(data_file), std::string::npos) << result.reason;
    }
  }
  EXPECT_EQ(read_file(dir / "a.kscp"), "kept");
  EXPECT_EQ(list_dir(dir.path()), (Names{"a.kscp", "data2"}));
}

// The removal of a data file restored only for filling takes the very file that the fill
// read, and nothing that was put in its place after it: another regular file (a live file
// moved there), a link or a directory stays, with a WARNING. Without a fill, any regular file
// there goes, as found.
TEST(StubFillingTest, RemovalTakesOnlyTheDataFileTheFillRead) {
  const std::string data = "\x01\x01\x01 0 1 d\none\n";
  const std::string warning = "Leaving the data file '{}' in place: it is not the file that this restore brought "
                              "back and filled the stubs from (something was put in its place since)";
  struct Case {
    const char* label;
    bool filled;                                // the fill read the data file first
    std::function<void(const std::string&)> replace;  // what happens to it after the fill
    bool removed;
    bool warned;
  };
  const auto another_file = [](const std::string& path) {
    write_file(path + ".moved", "a live file\n");
    ::rename((path + ".moved").c_str(), path.c_str());
  };
  const Case cases[] = {
      {"the file the fill read", true, [](const std::string&) {}, true, false},
      {"the same file, written to", true, [](const std::string& path) { write_file(path, "changed"); }, true, false},
      {"another regular file in its place", true, another_file, false, true},
      {"a link in its place", true,
       [](const std::string& path) {
         ::unlink(path.c_str());
         ::symlink("elsewhere", path.c_str());
       },
       false, true},
      {"a directory in its place", true,
       [](const std::string& path) {
         ::unlink(path.c_str());
         ::mkdir(path.c_str(), 0755);
       },
       false, true},
      {"gone", true, [](const std::string& path) { ::unlink(path.c_str()); }, false, false},
      {"no fill, any regular file", false, another_file, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir work;
    const std::string path = work / "u/INBOX.mslc/data1";
    write_file(path, data);
    write_file(work / "u/INBOX.mslc/1|d|data1.kscp", "");
    const ks::UniqueFd root(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::optional<FileIdentity> opened;
    if (c.filled) {
      const std::vector<StubFillResult> results =
          fill_stubs_below(root.get(), work.path(), "u/INBOX.mslc/data1", {{"u/INBOX.mslc/1|d|data1.kscp", "1", "d"}},
                           &opened);
      ASSERT_EQ(results[0].outcome, StubFillOutcome::kFilled) << results[0].reason;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      ASSERT_EQ(opened, (FileIdentity{st.st_dev, st.st_ino}));
    }
    c.replace(path);
    const bool there = ::access(path.c_str(), F_OK) == 0 || S_ISLNK(lstat_mode(path));
    ks::LogCapture log;
    EXPECT_EQ(remove_data_file_below(root.get(), work.path(), "u/INBOX.mslc/data1", opened), "");
    EXPECT_EQ(lstat_mode(path) == 0, c.removed || !there);
    std::vector<std::string> expected;
    if (c.warned) expected.push_back(fmt::format(fmt::runtime(warning), path));
    std::vector<std::string> warnings;
    for (const std::string& line : log.lines()) {
      if (const std::size_t at = line.find(" WARNING: "); at != std::string::npos) warnings.push_back(line.substr(at + 10));
    }
    EXPECT_EQ(warnings, expected) << log.text();
  }
}

// Below a root, a link on the way to the data file or to a stub's directory, or in the data
// file's place, is never followed: nothing outside is read or written.
TEST(StubFillingTest, FillingBelowARootSkipsEveryLinkOnTheWay) {
  ScratchDir outside;
  write_file(outside / "data1", "\x01\x01\x01 0 1 d\nprecious\n");
  write_file(outside / "1|d|data1.kscp", "");
  const auto outside_before = tree_contents(outside.path());
  ScratchDir work;
  write_file(work / "u/INBOX.mslc/data1", "\x01\x01\x01 0 1 d\none\n");
  write_file(work / "u/INBOX.mslc/1|d|data1.kscp", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), (work / "u/linked").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "data1").c_str(), (work / "u/INBOX.mslc/data2").c_str()), 0);
  const ks::UniqueFd root(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  struct Case {
    const char* label;
    const char* data_file;
    std::vector<StubFillOutcome> expected;  // per request below
  };
  const std::vector<StubFillRequest> requests = {
      {"u/INBOX.mslc/1|d|data1.kscp", "1", "d"},
      {"u/linked/1|d|data1.kscp", "1", "d"},
      {"u/../u/INBOX.mslc/1|d|data1.kscp", "1", "d"},
  };
  const Case cases[] = {
      {"stub directory through a link", "u/INBOX.mslc/data1",
       {StubFillOutcome::kFilled, StubFillOutcome::kSkipped, StubFillOutcome::kFailed}},
      {"data file through a link", "u/linked/data1",
       {StubFillOutcome::kSkipped, StubFillOutcome::kSkipped, StubFillOutcome::kSkipped}},
      {"data file is a link", "u/INBOX.mslc/data2",
       {StubFillOutcome::kSkipped, StubFillOutcome::kSkipped, StubFillOutcome::kSkipped}},
  };
  for (const Case& c : cases) {
    std::vector<StubFillResult> results = fill_stubs_below(root.get(), work.path(), c.data_file, requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(results[i].outcome, c.expected[i])
          << c.label << ": " << requests[i].stub_path << ": " << results[i].reason;
    }
  }
  const std::vector<StubFillResult> results = fill_stubs_below(root.get(), work.path(), "u/linked/data1", requests);
  EXPECT_EQ(results[0].reason, "'" + work / "u/linked" + "' is a symbolic link");
  EXPECT_EQ(read_file(work / "u/INBOX.mslc/1|d|data1.kscp"), "\x01\x01\x01 0 1 d\none\n");
  EXPECT_EQ(tree_contents(outside.path()), outside_before);

  // The system would read a name only up to a NUL byte, a different file: such a path, of
  // the data file or of a stub, reaches nothing.
  using namespace std::string_literals;
  write_file(work / "u/INBOX.mslc/1|d|data1.kscp", "");
  const std::vector<StubFillRequest> cut = {{"u/INBOX.mslc\0x/1|d|data1.kscp"s, "1", "d"},
                                            {"u/INBOX.mslc/1|d|data1.kscp\0x"s, "1", "d"}};
  for (const StubFillResult& result : fill_stubs_below(root.get(), work.path(), "u/INBOX.mslc/data1", cut)) {
    EXPECT_EQ(result.outcome, StubFillOutcome::kFailed) << result.reason;
  }
  for (const StubFillResult& result :
       fill_stubs_below(root.get(), work.path(), "u/INBOX.mslc\0x/data1"s, {requests[0]})) {
    EXPECT_EQ(result.outcome, StubFillOutcome::kFailed) << result.reason;
  }
  EXPECT_EQ(read_file(work / "u/INBOX.mslc/1|d|data1.kscp"), "");
}

// A signal handler that ends the process while a message is being copied: the exit hook
// removes the temporary file and the stub stays as it was.
TEST(StubFillingTest, ProcessEndingInsideAPassLeavesNoTemporaryFile) {
  ScratchDir dir;
  std::string message = "\x01\x01\x01 0 1 d\n" + std::string(kSignalCheckBytes + kScanBufferSize, 'm');
  write_file(dir / "data1", message + "\x01\x01\x01 0 2 d\nnext\n");
  write_file(dir / "1|d|data1.kscp", "");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ks::set_signal_handler(SIGTERM, [](int) { ks::end_process(17); }) != 0) ::_exit(2);
    ::raise(SIGTERM);
    fill_stubs(dir / "data1", dir / "1|d|data1.kscp", "1", "d");
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 17);
  EXPECT_EQ(list_dir(dir.path()), (Names{"1|d|data1.kscp", "data1"}));
  EXPECT_EQ(read_file(dir / "1|d|data1.kscp"), "");
}

}  // namespace
}  // namespace cgmail
