// Tests of the mail slicer: storage detection, stub names and the three stub writers.
#include "ks_module_communigate_pro_mail/storage/mail_slicing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ks_module_communigate_pro_mail/storage/test_support.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::ScratchDir;
using testing::tree_contents;
using testing::write_file;
using Names = std::vector<std::string>;

int count_warnings(const ks::LogCapture& log) {
  return static_cast<int>(std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
    return line.find(" WARNING: ") != std::string::npos;
  }));
}

TEST(MailSlicingTest, StorageDetectionByName) {
  struct Case {
    const char* name;
    const char* type;  // nullptr: not an INBOX storage
  };
  const Case cases[] = {
      {"INBOX.mslc", ".mslc"}, {"INBOX2.mbox", ".mbox"}, {"INBOX.Old.mslc", ".mslc"},
      {"INBOX.mb4", ".mb4"},   {"INBOX.mdir", ".mdir"},  {"Sent.mbox", nullptr},
      {"INBOX", nullptr},      {"INBOX.MBOX", nullptr},  {"inbox.mbox", nullptr},
      {"INBOX.mbox.tmp", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<InboxInfo> info = inbox_info_of(c.name);
    ASSERT_EQ(info.has_value(), c.type != nullptr) << c.name;
    if (info) {
      EXPECT_EQ(*info, (InboxInfo{c.name, c.type})) << c.name;
    }
  }
}

TEST(MailSlicingTest, InboxesOfAnAccountDirectory) {
  ScratchDir account;
  ::mkdir((account / "INBOX.mslc").c_str(), 0755);
  write_file(account / "INBOX2.mbox", "");
  write_file(account / "Sent.mbox", "");
  std::vector<InboxInfo> inboxes = MailSlicing(account.path()).get_inboxes_info();
  std::sort(inboxes.begin(), inboxes.end(),
            [](const InboxInfo& a, const InboxInfo& b) { return a.inbox_name < b.inbox_name; });
  EXPECT_EQ(inboxes, (std::vector<InboxInfo>{{"INBOX.mslc", ".mslc"}, {"INBOX2.mbox", ".mbox"}}));

  ks::LogCapture log;
  EXPECT_TRUE(MailSlicing(account / "missing").get_inboxes_info().empty());
  EXPECT_EQ(count_warnings(log), 1) << log.text();
}

TEST(MailSlicingTest, StubNames) {
  struct Case {
    const char* label;
    std::string id, key, file;
    const char* name;  // nullptr: refused
  };
  const Case cases[] = {
      {"sliced", "0000000047", "20221019100500", "data1", "0000000047|20221019100500|data1.kscp"},
      {"text", "123", "04 Oct 2022", "INBOX.mbox", "123|04 Oct 2022|INBOX.mbox.kscp"},
      {"8-bit bytes", "\xe9\xff", "d", "data1", "\xe9\xff|d|data1.kscp"},
      {"slash in id", "../x", "d", "data1", nullptr},
      {"bar in key", "1", "a|b", "data1", nullptr},
      {"NUL in file", "1", "d", std::string("da\0ta", 5), nullptr},
      {"bar in file", "1", "d", "INBOX|x.mbox", nullptr},
      {"hidden", ".1", "d", "data1", nullptr},
      {"255 bytes", std::string(255 - 13, 'i'), "d", "data1", "ok"},
      {"256 bytes", std::string(256 - 13, 'i'), "d", "data1", nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    std::string error;
    const bool made = stub_name(c.id, c.key, c.file, &name, &error);
    if (c.name == nullptr) {
      EXPECT_FALSE(made) << c.label;
      EXPECT_TRUE(name.empty()) << c.label;
      EXPECT_FALSE(error.empty()) << c.label;
    } else if (std::string(c.name) == "ok") {
      EXPECT_EQ(name.size(), 255u) << c.label;
    } else {
      EXPECT_EQ(name, c.name) << c.label;
    }
  }

  struct IndexCase {
    std::string line;
    const char* name;  // nullptr: refused
  };
  const IndexCase index_cases[] = {
      {"6 1 0 4793 0 117 4676 20221019100514", "6|4769|20221019100514|data1.mb4.kscp"},
      {"7 01 0 0120 20221019100600", "7|213|20221019100600|data01.mb4.kscp"},
      {"7 0/1 0 120 2022", nullptr},
      {"7 1 0 120 20|22", nullptr},
  };
  for (const IndexCase& c : index_cases) {
    IndexEntry entry;
    std::string error;
    ASSERT_TRUE(parse_index_line(c.line, entry, &error)) << c.line;
    std::string name;
    (void)multi_stub_name(entry, &name, &error);
    EXPECT_EQ(name, c.name ? c.name : "") << c.line;
  }
}

// A sliced mailbox: two data files (one with 8-bit bytes and CR LF, a duplicate key and a
// malformed delimiter), a directory named like a data file and a file that is no data file.
TEST(MailSlicingTest, SlicedMailboxStubs) {
  ScratchDir account;
  const std::string inbox = account / "INBOX.mslc";
  write_file(inbox + "/data1",
             "\x01\x01\x01 0 0000000046 20221019100457\r\nSubject: caf\xe9\r\n\r\nbody\r\n"
             "\x01\x01\x01 0 0000000047 20221019100500\r\nbody\r\n"
             "\x01\x01\x01 0 0000000047 20221019100500\r\nagain\r\n"
             "\x01\x01\x01 0 0000000048\r\nmalformed\r\n"
             "\x01\x01\x01 0 a/b 2022\r\nforbidden\r\n");
  write_file(inbox + "/data2", "\x01\x01\x01 0 0000000050 20221020000000\nbody\n");
  ::mkdir((inbox + "/data3").c_str(), 0755);
  write_file(inbox + "/index", "\x01\x01\x01 0 9 9\n");
  {
    ks::LogCapture log;
    MailSlicing::make_mslc_stubs(inbox);
    EXPECT_EQ(count_warnings(log), 3) << log.text();  // malformed, forbidden, data3
  }
  const Names expected = {"0000000046|20221019100457|data1.kscp",
                          "0000000047|20221019100500|data1.kscp",
                          "0000000050|20221020000000|data2.kscp",
                          "data1", "data2", "data3", "index"};
  EXPECT_EQ(list_dir(inbox), expected);
  EXPECT_EQ(read_file(inbox + "/0000000046|20221019100457|data1.kscp"), "");

  // A second run creates nothing and leaves a stub that holds data as it is.
  write_file(inbox + "/0000000047|20221019100500|data1.kscp", "restored");
  MailSlicing::make_mslc_stubs(inbox);
  EXPECT_EQ(list_dir(inbox), expected);
  EXPECT_EQ(read_file(inbox + "/0000000047|20221019100500|data1.kscp"), "restored");
}

TEST(MailSlicingTest, TextMailboxStubsGoBesideTheMailbox) {
  ScratchDir account;
  write_file(account / "INBOX.mbox",
             "From <>(__-1) 20221019100500\n"
             "From: someone\nFrom someone else\n\n"
             "From <a_-b@example.com>(R___-2) 04 Oct 2022 10:00:00\r\n"
             "From <c@example.com> no flags\r\n"
             "From <d@example.com>(R___2) 2022\r\n");
  ks::LogCapture log;
  MailSlicing::make_mbox_stubs(account / "INBOX.mbox", account.path());
  EXPECT_EQ(count_warnings(log), 1) << log.text();
  EXPECT_EQ(list_dir(account.path()), (Names{"1|20221019100500|INBOX.mbox.kscp",
                                             "2|04 Oct 2022 10:00:00|INBOX.mbox.kscp",
                                             "INBOX.mbox"}));
}

TEST(MailSlicingTest, MultiMailboxStubsFromTheIndex) {
  ScratchDir account;
  const std::string inbox = account / "INBOX.mb4";
  write_file(inbox + "/index.mb4",
             "6 1 0 4793 0 117 4676 20221019100514\r\n"
             "7 01 0 0120 20221019100600\n"
             "\n"
             "8 1 4676 2022\n"
             "9 1 0 x 2022\n"
             "6 1 0 4793 0 117 4676 20221019100514\n");
  write_file(inbox + "/data1.mb4", "not read");
  ks::LogCapture log;
  MailSlicing::make_mb4_stubs(inbox);
  EXPECT_EQ(count_warnings(log), 3) << log.text();
  EXPECT_EQ(list_dir(inbox), (Names{"6|4769|20221019100514|data1.mb4.kscp",
                                    "7|213|20221019100600|data01.mb4.kscp", "data1.mb4",
                                    "index.mb4"}));
}

// The text of each WARNING line of `log`, after the level.
Names warning_texts(const ks::LogCapture& log) {
  Names texts;
  for (const std::string& line : log.lines()) {
    const std::size_t at = line.find(" WARNING: ");
    if (at != std::string::npos) texts.push_back(line.substr(at + 10));
  }
  return texts;
}

// A line too long to read is skipped with a WARNING whose words match the limit: a text
// mailbox's delimiter line is read within kMaxDelimiterLine bytes with its line end, so one of
// exactly that length is among the skipped; an index line is read up to that length without
// its line end, so one of that length is read whole (and then names a stub too long).
TEST(MailSlicingTest, ALineTooLongToReadIsNamedWithTheLimitItPassed) {
  const std::string limit = std::to_string(kMaxDelimiterLine);
  struct Case {
    bool text_mailbox;  // else an index line
    std::size_t length;
    std::string warning;  // up to the quoted line
  };
  const Case cases[] = {
      {true, kMaxDelimiterLine - 1, ""},
      {true, kMaxDelimiterLine, "Skipping a malformed delimiter line at byte 25 of '{}' (" + limit + " bytes or more)"},
      {true, kMaxDelimiterLine + 1, "Skipping a malformed delimiter line at byte 25 of '{}' (" + limit + " bytes or more)"},
      {false, kMaxDelimiterLine, ""},
      {false, kMaxDelimiterLine + 1, "Skipping the malformed line 1 of '{}' (longer than " + limit + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text_mailbox ? "text mailbox, " : "index, ") + std::to_string(c.length));
    ScratchDir account;
    const std::string file = c.text_mailbox ? account / "INBOX.mbox" : account / "INBOX.mb4/index.mb4";
    ks::LogCapture log;
    if (c.text_mailbox) {
      write_file(file, "From <>(__-98) 2022\nbody\nFrom <a@b>(_-9) " + std::string(c.length - 16, 'x') + "\nbody\n");
      MailSlicing::make_mbox_stubs(file, account.path());
    } else {
      write_file(file, "6 1 0 4793 0 117 4676 " + std::string(c.length - 22, '2') + "\n");
      MailSlicing::make_mb4_stubs(account / "INBOX.mb4");
    }
    Names skipped;
    for (const std::string& warning : warning_texts(log)) {
      if (warning.starts_with("Skipping a malformed") || warning.starts_with("Skipping the malformed")) {
        skipped.push_back(warning.substr(0, warning.find(": '")));
      }
    }
    const std::string expected = c.warning;
    const std::size_t at = expected.find("{}");
    EXPECT_EQ(skipped, c.warning.empty() ? Names{} : Names{expected.substr(0, at) + file + expected.substr(at + 2)})
        << log.text().substr(0, 600);
  }
}

// A storage file whose last line is a delimiter (or index) line without its line end, one
// that the server is still writing: the messages before it get their stubs, it gets none, and
// a WARNING names it.
TEST(MailSlicingTest, LastLineWithoutItsLineEndGetsNoStub) {
  ScratchDir account;
  const std::string sliced = account / "INBOX.mslc";
  write_file(sliced + "/data1", "\x01\x01\x01 0 0000000098 2022\nbody\n\x01\x01\x01 9 0000000099 2022");
  write_file(account / "INBOX.mbox",
             "From <>(__-198) Wed, 19 Oct 2022\nbody\nFrom <eve@example.com>(R___-199) Wed, 19 Oct");
  const std::string multi = account / "INBOX.mb4";
  write_file(multi + "/index.mb4", "6 1 0 4793 0 117 4676 20221019100514\n7 1 0 4793 0 117 4677 2022");
  ks::LogCapture log;
  MailSlicing::make_mslc_stubs(sliced);
  MailSlicing::make_mbox_stubs(account / "INBOX.mbox", account.path());
  MailSlicing::make_mb4_stubs(multi);
  EXPECT_EQ(list_dir(sliced), (Names{"0000000098|2022|data1.kscp", "data1"}));
  EXPECT_EQ(list_dir(account.path()),
            (Names{"198|Wed, 19 Oct 2022|INBOX.mbox.kscp", "INBOX.mb4", "INBOX.mbox", "INBOX.mslc"}));
  EXPECT_EQ(list_dir(multi), (Names{"6|4769|20221019100514|data1.mb4.kscp", "index.mb4"}));
  const std::string tail = ", without a line end (one being written, or a file that ends so): '";
  const std::string delimiter = "': the file ends inside what may be a delimiter line" + tail;
  EXPECT_EQ(warning_texts(log),
            (Names{"Skipping the last line (at byte 27) of '" + sliced + "/data1" + delimiter +
                       "\\x01\\x01\\x01 9 0000000099 2022'",
                   "Skipping the last line (at byte 38) of '" + account / "INBOX.mbox" + delimiter +
                       "From <eve@example.com>(R___-199) Wed, 19 Oct'",
                   "Skipping the last line (line 2) of '" + multi + "/index.mb4" +
                       "': the file ends inside what may be an index line" + tail + "7 1 0 4793 0 117 4677 2022'"}))
      << log.text();
}

// A file that ends in the mere beginning of a delimiter line (a delivery caught after its
// first write) is named in the same WARNING as one that ends in a cut delimiter line; the
// message before it gets its stub. A last line that no delimiter line begins with is part of
// that message: no WARNING.
TEST(MailSlicingTest, LastLineThatOnlyBeginsADelimiterLineIsNamedInAWarning) {
  struct Row {
    const char* label;
    const char* storage;  // the sliced mailbox's data file, or the text mailbox
    std::string head;     // one whole message
    std::string last;     // the last line, without its line end
    std::string stub;     // the stub of the whole message
    bool warned;
  };
  const std::string sliced = "\x01\x01\x01 0 0000000098 2022\nbody\n";
  const std::string text = "From <>(__-198) 2022\nbody\n";
  const Row rows[] = {
      {"sliced, its first byte", "INBOX.mslc/data1", sliced, "\x01", "0000000098|2022|data1.kscp", true},
      {"sliced, its first two bytes", "INBOX.mslc/data1", sliced, "\x01\x01", "0000000098|2022|data1.kscp", true},
      {"sliced, a body line", "INBOX.mslc/data1", sliced, "\x01\x01 x", "0000000098|2022|data1.kscp", false},
      {"text mailbox, return path cut", "INBOX.mbox", text, "From <eve@example.c", "198|2022|INBOX.mbox.kscp", true},
      {"text mailbox, its first bytes", "INBOX.mbox", text, "From", "198|2022|INBOX.mbox.kscp", true},
      {"text mailbox, a return path begun", "INBOX.mbox", text, "From <x", "198|2022|INBOX.mbox.kscp", true},
      {"text mailbox, a return path closed as the last byte", "INBOX.mbox", text, "From <bob@example.com>",
       "198|2022|INBOX.mbox.kscp", true},
      {"text mailbox, a header line", "INBOX.mbox", text, "From: eve", "198|2022|INBOX.mbox.kscp", false},
      {"text mailbox, text after a return path", "INBOX.mbox", text, "From <bob@example.com> wrote:",
       "198|2022|INBOX.mbox.kscp", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDir account;
    const std::string storage_file = account / row.storage;
    write_file(storage_file, row.head + row.last);
    ks::LogCapture log;
    const bool sliced_mailbox = std::string_view(row.storage).starts_with("INBOX.mslc");
    if (sliced_mailbox) {
      MailSlicing::make_mslc_stubs(account / "INBOX.mslc");
    } else {
      MailSlicing::make_mbox_stubs(storage_file, account.path());
    }
    const Names stubs = list_dir(sliced_mailbox ? account / "INBOX.mslc" : account.path());
    EXPECT_NE(std::find(stubs.begin(), stubs.end(), row.stub), stubs.end()) << log.text();
    EXPECT_EQ(std::count_if(stubs.begin(), stubs.end(), [](const std::string& name) { return name.ends_with(".kscp"); }),
              1);
    const Names expected =
        row.warned ? Names{"Skipping the last line (at byte " + std::to_string(row.head.size()) + ") of '" +
                           storage_file +
                           "': the file ends inside what may be a delimiter line, without a line end (one being "
                           "written, or a file that ends so): '" +
                           ks::escape_for_log(row.last) + "'"}
                   : Names{};
    EXPECT_EQ(warning_texts(log), expected) << log.text();
  }
}

// Trouble with a storage or a stub is a warning; the slicer goes on and never throws.
TEST(MailSlicingTest, TroubleIsLocal) {
  ScratchDir account;
  ks::LogCapture log;
  MailSlicing::make_mslc_stubs(account / "missing.mslc");
  MailSlicing::make_mb4_stubs(account / "INBOX.mb4");  // no index.mb4
  ::mkdir((account / "INBOX.mbox").c_str(), 0755);
  MailSlicing::make_mbox_stubs(account / "INBOX.mbox", account.path());
  EXPECT_EQ(count_warnings(log), 3) << log.text();

  // A directory and a dangling link in the way of two stubs; the third stub is written.
  write_file(account / "INBOX2.mbox",
             "From <>(_-1) d\nx\nFrom <>(_-2) d\nx\nFrom <>(_-3) d\nx\n");
  ::mkdir((account / "1|d|INBOX2.mbox.kscp").c_str(), 0755);
  ASSERT_EQ(::symlink("nowhere", (account / "2|d|INBOX2.mbox.kscp").c_str()), 0);
  MailSlicing::make_mbox_stubs(account / "INBOX2.mbox", account.path());
  EXPECT_EQ(count_warnings(log), 5) << log.text();
  EXPECT_EQ(read_file(account / "3|d|INBOX2.mbox.kscp"), "");
}

// Links in the place of storages and storage files lead outside the account (the archive
// holds the link, not what it leads to): nothing is read through them and nothing written
// behind them.
TEST(MailSlicingTest, LinksInPlaceOfStoragesAndStorageFilesAreSkipped) {
  ScratchDir outside;
  const std::string message = "\x01\x01\x01 0 0000000047 20221019100500\nbody\n";
  write_file(outside / "store/data1", message);
  write_file(outside / "store/9|9|data1.kscp", "");
  write_file(outside / "INBOX.mbox", "From <>(__-1) 20221019100500\nbody\n");
  write_file(outside / "index.mb4", "6 1 0 4793 0 117 4676 20221019100514\n");
  const auto outside_before = tree_contents(outside.path());

  ScratchDir account;
  ASSERT_EQ(::symlink((outside / "store").c_str(), (account / "INBOX2.mslc").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "INBOX.mbox").c_str(), (account / "INBOX3.mbox").c_str()), 0);
  write_file(account / "INBOX.mslc/data1", message);
  ASSERT_EQ(::symlink((outside / "store/data1").c_str(), (account / "INBOX.mslc/data2").c_str()), 0);
  ::mkdir((account / "INBOX.mb4").c_str(), 0755);
  ASSERT_EQ(::symlink((outside / "index.mb4").c_str(), (account / "INBOX.mb4/index.mb4").c_str()), 0);

  ks::LogCapture log;
  std::vector<InboxInfo> inboxes = MailSlicing(account.path()).get_inboxes_info();
  std::sort(inboxes.begin(), inboxes.end(),
            [](const InboxInfo& a, const InboxInfo& b) { return a.inbox_name < b.inbox_name; });
  EXPECT_EQ(inboxes, (std::vector<InboxInfo>{{"INBOX.mb4", ".mb4"}, {"INBOX.mslc", ".mslc"}}));
  EXPECT_NE(log.text().find("WARNING: Skipping the mail storage '" + account / "INBOX2.mslc" +
                            "': it is a symbolic link"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(count_warnings(log), 2) << log.text();

  // Called with a linked storage all the same (a link swapped in after the listing).
  MailSlicing::make_mslc_stubs(account / "INBOX2.mslc");
  MailSlicing::make_mbox_stubs(account / "INBOX3.mbox", account.path());
  MailSlicing::make_mslc_stubs(account / "INBOX.mslc");
  MailSlicing::make_mb4_stubs(account / "INBOX.mb4");
  EXPECT_EQ(count_warnings(log), 6) << log.text();
  EXPECT_NE(log.text().find("WARNING: Skipping the mail storage '" + account / "INBOX.mslc/data2" +
                            "': it is a symbolic link"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(list_dir(account / "INBOX.mslc"), (Names{"0000000047|20221019100500|data1.kscp", "data1", "data2"}));
  EXPECT_EQ(list_dir(account / "INBOX.mb4"), Names{"index.mb4"});
  EXPECT_EQ(list_dir(account.path()), (Names{"INBOX.mb4", "INBOX.mslc", "INBOX2.mslc", "INBOX3.mbox"}));
  EXPECT_EQ(tree_contents(outside.path()), outside_before);
}

// A stub carries its data file's name, and the backup's file listing has one name a line: a
// data file whose name holds a line break gets no stub, the others still do.
TEST(MailSlicingTest, DataFilesWithALineBreakInTheirNameAreSkipped) {
  ScratchDir account;
  const std::string inbox = account / "INBOX.mslc";
  const std::string delimiter = "\x01\x01\x01 0 0000000047 20221019100500\nbody\n";
  write_file(inbox + "/data\nMAIN ARCHIVE FILENAME:evil", delimiter);
  write_file(inbox + "/data\r2", delimiter);
  write_file(inbox + "/data1", delimiter);
  write_file(account / "INBOX\nFILE LISTING END.mbox", "From <>(_-1) d\nx\n");
  ks::LogCapture log;
  MailSlicing::make_mslc_stubs(inbox);
  MailSlicing::make_mbox_stubs(account / "INBOX\nFILE LISTING END.mbox", account.path());
  EXPECT_EQ(count_warnings(log), 3) << log.text();
  EXPECT_NE(log.text().find("WARNING: Skipping the mail storage file '" + inbox +
                            "/data\\nMAIN ARCHIVE FILENAME:evil': its name holds a line break"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(list_dir(inbox), (Names{"0000000047|20221019100500|data1.kscp", "data\nMAIN ARCHIVE FILENAME:evil",
                                    "data\r2", "data1"}));
  EXPECT_EQ(list_dir(account.path()), (Names{"INBOX\nFILE LISTING END.mbox", "INBOX.mslc"}));

  // A storage whose own name holds a line break is left out as a whole.
  ::mkdir((account / "INBOX\nMAIN ARCHIVE FILENAME:x.mslc").c_str(), 0755);
  std::vector<InboxInfo> inboxes = MailSlicing(account.path()).get_inboxes_info();
  EXPECT_EQ(inboxes, (std::vector<InboxInfo>{{"INBOX.mslc", ".mslc"}}));
  EXPECT_NE(log.text().find("WARNING: Skipping the mail storage '" + account.path() +
                            "/INBOX\\nMAIN ARCHIVE FILENAME:x.mslc': its name holds a line break"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace cgmail
