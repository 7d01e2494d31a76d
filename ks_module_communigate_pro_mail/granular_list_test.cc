// The granular list: stub entries, their data files, the lines appended.
#include "ks_module_communigate_pro_mail/granular_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class GranularListTest : public ::testing::Test {
 protected:
  GranularListTest() {
    char pattern[] = "/tmp/granular_list_XXXXXX";
    work_ = fs::path(mkdtemp(pattern));
  }
  ~GranularListTest() override { fs::remove_all(work_); }
  void touch(const fs::path& relative) {
    fs::create_directories((work_ / relative).parent_path());
    std::ofstream(work_ / relative) << "x";
  }
  fs::path work_;
};

TEST_F(GranularListTest, StubsFromThreeStoragesEachUseTheirOwnDirectory) {
  touch("u.macnt/INBOX.mb4/data1.mb4");  // already present: not restored for filling
  const std::string list =
      "u.macnt/INBOX.mslc/0000000047|20221019100500|data1.kscp\n"
      "  u.macnt/INBOX.mslc/0000000046|20221019100457|data1.kscp \r\n"
      "u.macnt/17|Wed Oct 19 10:05:00 2022|INBOX.mbox.kscp\n"
      "u.macnt/INBOX.mb4/6|4769|20221019100514|data1.mb4.kscp\n"
      "u.macnt/Sent.mslc/data2\n"
      "u.macnt/Sent.mslc/5|20221019|data2.kscp\n"
      "u.macnt/Drafts.mslc\n"
      "u.macnt/Drafts.mslc/7|20221019|data3.kscp";
  GranularPlan plan = plan_granular_restore(list, work_.string());
  EXPECT_TRUE(plan.warnings.empty());
  ASSERT_EQ(plan.info.sliced_mails.size(), 6u);
  EXPECT_EQ(plan.info.sliced_mails[1], "u.macnt/INBOX.mslc/0000000046|20221019100457|data1.kscp") << "trimmed";
  const std::vector<DataFilesMap> expected = {
      {"data1", "u.macnt/INBOX.mslc/data1", true},
      {"data1", "u.macnt/INBOX.mslc/data1", true},
      {"INBOX.mbox", "u.macnt/INBOX.mbox", true},
      {"data1.mb4", "u.macnt/INBOX.mb4/data1.mb4", false, true},  // present in the work directory
      {"data2", "u.macnt/Sent.mslc/data2", false},          // selected by the user
      {"data3", "u.macnt/Drafts.mslc/data3", false},        // its directory is listed
  };
  EXPECT_EQ(plan.info.data_files_info, expected);

  // Each path once; the list had no final line feed.
  EXPECT_EQ(granular_list_additions(plan.info, list), "\nu.macnt/INBOX.mslc/data1\nu.macnt/INBOX.mbox\n");
  EXPECT_EQ(granular_list_additions(plan.info, list + "\n"), "u.macnt/INBOX.mslc/data1\nu.macnt/INBOX.mbox\n");
}

// A stub line is the stub the archiver restores for it: taken in that spelling when it lies
// below the work directory, else passed over and counted, as is a line that names no stub.
TEST_F(GranularListTest, StubLinesAreTakenAsTheArchiverReadsThemOrCountedAsSkipped) {
  struct Case {
    const char* label;
    std::string line;
    std::string stub;  // the planned entry; empty: skipped with `warning`
    std::string warning;
  };
  const std::string below = "Skipping a stub that does not lie below the work directory: ";
  const Case cases[] = {
      {"absolute", "/etc/1|2|passwd.kscp", "etc/1|2|passwd.kscp", ""},
      {"'..' that stays below", "u.macnt/x/../INBOX.mslc/1|2|data1.kscp", "u.macnt/INBOX.mslc/1|2|data1.kscp", ""},
      {"'..' at the top of an absolute line", "/../u.macnt/./INBOX.mslc/1|2|data1.kscp",
       "u.macnt/INBOX.mslc/1|2|data1.kscp", ""},
      {"climbs above", "u.macnt/../../1|2|data1.kscp", "", below + "'u.macnt/../../1|2|data1.kscp'"},
      {"starts above", "../u.macnt/1|2|data1.kscp", "", below + "'../u.macnt/1|2|data1.kscp'"},
      {"two fields", "u.macnt/INBOX.mslc/1|data1.kscp", "",
       "Skipping a file that is no email stub: 'u.macnt/INBOX.mslc/1|data1.kscp'"},
      {"data file '..'", "u.macnt/INBOX.mslc/1|2|..kscp", "",
       "Skipping an email stub without a data file name: 'u.macnt/INBOX.mslc/1|2|..kscp'"},
      {"no data file name", "u.macnt/INBOX.mslc/1|2|.kscp", "",
       "Skipping an email stub without a data file name: 'u.macnt/INBOX.mslc/1|2|.kscp'"},
      {"control byte", "u.macnt/INBOX.mslc/1|2\x01|data1.kscp", "",
       "Skipping a line of the granular list that holds a control character: "
       "'u.macnt/INBOX.mslc/1|2\\x01|data1.kscp'"},
      {"a '/' after it", "u.macnt/INBOX.mslc/1|2|data1.kscp/", "u.macnt/INBOX.mslc/1|2|data1.kscp", ""},
      {"'/.' after it", "u.macnt/INBOX.mslc/1|2|data1.kscp/.", "u.macnt/INBOX.mslc/1|2|data1.kscp", ""},
      {"'//./' after it", "/u.macnt/INBOX.mslc/1|2|data1.kscp//./", "u.macnt/INBOX.mslc/1|2|data1.kscp", ""},
      {"climbs above, a '/' after it", "../u.macnt/1|2|data1.kscp/", "", below + "'../u.macnt/1|2|data1.kscp/'"},
      {"text after a NUL", "u.macnt/INBOX.mslc/1|2|data1.kscp\0x"s, "",
       "Skipping a line of the granular list that holds a control character: "
       "'u.macnt/INBOX.mslc/1|2|data1.kscp\\x00x'"},
  };
  std::string all;
  std::size_t skipped = 0;
  for (const Case& c : cases) {
    all += c.line + "\n";
    GranularPlan plan = plan_granular_restore(c.line, work_.string());
    if (c.stub.empty()) {
      ++skipped;
      EXPECT_EQ(plan.warnings, std::vector<std::string>{c.warning}) << c.label;
      EXPECT_TRUE(plan.info.sliced_mails.empty()) << c.label;
      EXPECT_EQ(plan.skipped_stubs, 1u) << c.label;
      continue;
    }
    EXPECT_TRUE(plan.warnings.empty()) << c.label;
    EXPECT_EQ(plan.skipped_stubs, 0u) << c.label;
    EXPECT_EQ(plan.info.sliced_mails, std::vector<std::string>{c.stub}) << c.label;
  }
  // Lines that name no stub are neither planned nor counted.
  GranularPlan plan =
      plan_granular_restore(all + "plain.txt\n\n/\nu.macnt/1|2|data1.kscp/..\nu.macnt/.kscp.d/x\n", work_.string());
  // Counted by the stub each names: "../u.macnt/1|2|data1.kscp" is named twice, and the
  // stub the line cut at a NUL names is planned by other lines.
  EXPECT_EQ(plan.skipped_stubs, skipped - 2);
  EXPECT_EQ(plan.info.sliced_mails.size(), std::size(cases) - skipped);
  const std::vector<DataFilesMap> absolute_stub = {{"passwd", "etc/passwd", true}};
  EXPECT_EQ(plan_granular_restore(cases[0].line, work_.string()).info.data_files_info, absolute_stub)
      << "the data file of an absolute line lies below the work directory too";
}

// One stub named by several lines is one chosen stub: passed over, it is counted once, and
// when another line plans it, it is not counted at all (the fill brings it back).
TEST_F(GranularListTest, AStubNamedByManyLinesIsCountedOnce) {
  struct Case {
    const char* label;
    std::string list;
    std::size_t planned;
    std::size_t skipped;
  };
  const Case cases[] = {
      {"a line cut at a NUL beside a plain one",
       "u.macnt/INBOX.mslc/1|2|data1.kscp\0x\nu.macnt/INBOX.mslc/1|2|data1.kscp\n"s, 1, 0},
      {"a plain line beside one cut at a NUL",
       "/u.macnt/INBOX.mslc/1|2|data1.kscp/\nu.macnt/INBOX.mslc/1|2|data1.kscp\0x\n"s, 1, 0},
      {"no stub name, in three spellings",
       "u.macnt/INBOX.mslc/1|data1.kscp\nu.macnt/INBOX.mslc/1|data1.kscp/\n/u.macnt//INBOX.mslc/./1|data1.kscp\n", 0, 1},
      {"above the work directory, in two spellings", "../u.macnt/1|2|data1.kscp\n../u.macnt/./1|2|data1.kscp/\n", 0,
       1},
      {"two stubs cut at a NUL", "u.macnt/INBOX.mslc/1|2|data1.kscp\0x\nu.macnt/INBOX.mslc/1|3|data1.kscp\0\n"s, 0,
       2},
  };
  for (const Case& c : cases) {
    const GranularPlan plan = plan_granular_restore(c.list, work_.string());
    EXPECT_EQ(plan.skipped_stubs, c.skipped) << c.label;
    std::set<std::string> planned(plan.info.sliced_mails.begin(), plan.info.sliced_mails.end());
    EXPECT_EQ(planned.size(), c.planned) << c.label;
  }
}

// A data file that a line names, in whatever spelling the archiver accepts, is the user's: it
// is neither brought back only for filling nor removed; one the lines do not name is.
TEST_F(GranularListTest, ADataFileListedInAnySpellingIsNeverToBeRemoved) {
  const std::string stub = "u.macnt/INBOX.mslc/0000000047|20221019100500|data1.kscp";
  struct Case {
    const char* label;
    std::string line;
    bool listed;
  };
  const Case cases[] = {
      {"as written", "u.macnt/INBOX.mslc/data1", true},
      {"absolute", "/u.macnt/INBOX.mslc/data1", true},
      {"'..' inside", "u.macnt/x/../INBOX.mslc/data1", true},
      {"'..' at the top, '.', '//', trailing '/'", "/../u.macnt//./INBOX.mslc/data1/", true},
      {"its directory", "u.macnt/INBOX.mslc/../INBOX.mslc", true},
      {"the work directory", "/", true},
      {"climbs above the work directory", "../u.macnt/INBOX.mslc/data1", false},
      {"another file", "u.macnt/INBOX.mslc/data1/../data2", false},
      {"a prefix of its name", "u.macnt/INBOX.mslc/data", false},
      {"an empty line", "", false},
      {"before a NUL", "u.macnt/INBOX.mslc/data1\0.old"s, true},
  };
  for (const bool present : {false, true}) {
    if (present) touch("u.macnt/INBOX.mslc/data1");
    for (const Case& c : cases) {
      const std::string label = std::string(c.label) + (present ? ", present" : ", absent");
      const std::string list = c.line + "\n" + stub + "\n";
      GranularPlan plan = plan_granular_restore(list, work_.string());
      const bool to_remove = !c.listed && !present;
      EXPECT_EQ(plan.info.data_files_info,
                (std::vector<DataFilesMap>{{"data1", "u.macnt/INBOX.mslc/data1", to_remove, present && !c.listed}}))
          << label;
      EXPECT_EQ(granular_list_additions(plan.info, list), to_remove ? "u.macnt/INBOX.mslc/data1\n" : "") << label;
    }
  }
  // A plain line reader keeps the blank that ends a line: the file of that name is listed too.
  const std::string list = "u.macnt/INBOX.mslc/data5 \nu.macnt/INBOX.mslc/0|1|data5 .kscp\n";
  EXPECT_EQ(plan_granular_restore(list, work_.string()).info.data_files_info,
            (std::vector<DataFilesMap>{{"data5 ", "u.macnt/INBOX.mslc/data5 ", false, false}}));
}

// Whether a stub's data file is there is asked of the file the fill reads and the release
// removes: a line that names it in another spelling finds it, a line that the system would
// read only up to a NUL byte names nothing at all.
TEST_F(GranularListTest, EveryStubLineIsJudgedOnTheFileItNames) {
  touch("u.macnt/INBOX.mslc/data1");
  const std::string stub = "0000000047|20221019100500|data1.kscp";
  std::string padded = "u.macnt";
  while (padded.size() <= PATH_MAX) padded += "/.";
  const std::string control = "Skipping a line of the granular list that holds a control character: ";
  struct Case {
    const char* label;
    std::string line;
    std::string warning;  // empty: the stub is planned, its data file found
  };
  const Case cases[] = {
      {"NUL in a directory", "u.macnt/INBOX.mslc\0x/"s + stub,
       control + "'u.macnt/INBOX.mslc\\x00x/" + stub + "'"},
      {"NUL in the name", "u.macnt/INBOX.mslc/1\0|2|data1.kscp"s,
       control + "'u.macnt/INBOX.mslc/1\\x00|2|data1.kscp'"},
      {"escape byte", "u.macnt/INBOX.mslc/1|\x1b[2J|data1.kscp", control + "'u.macnt/INBOX.mslc/1|\\x1b[2J|data1.kscp'"},
      {"tab inside", "u.macnt/INBOX.mslc/1|\t|data1.kscp", control + "'u.macnt/INBOX.mslc/1|\\t|data1.kscp'"},
      {"DEL", "u.macnt/INBOX.mslc/1|2\x7f|data1.kscp", control + "'u.macnt/INBOX.mslc/1|2\\x7f|data1.kscp'"},
      {"BEL at its end", "u.macnt/INBOX.mslc/" + stub + "\x07", control + "'u.macnt/INBOX.mslc/" + stub + "\\x07'"},
      {"escape and blank at its end", "u.macnt/INBOX.mslc/" + stub + "\x1b \x7f",
       control + "'u.macnt/INBOX.mslc/" + stub + "\\x1b \\x7f'"},
      {"'..'", "u.macnt/../u.macnt/INBOX.mslc/" + stub, ""},
      {"absolute", "/u.macnt/INBOX.mslc/" + stub, ""},
      {"'./' past PATH_MAX", padded + "/INBOX.mslc/" + stub, ""},
      {"'//' and './'", "./u.macnt//INBOX.mslc/./" + stub, ""},
      {"CR LF", "u.macnt/INBOX.mslc/" + stub + "\r\n", ""},
  };
  for (const Case& c : cases) {
    const std::string list = c.line + "\n";
    GranularPlan plan = plan_granular_restore(list, work_.string());
    EXPECT_EQ(granular_list_additions(plan.info, list), "") << c.label << ": the data file is there";
    if (!c.warning.empty()) {
      EXPECT_EQ(plan.warnings, std::vector<std::string>{c.warning}) << c.label;
      EXPECT_TRUE(plan.info.sliced_mails.empty()) << c.label;
      EXPECT_EQ(plan.skipped_stubs, 1u) << c.label << ": a chosen stub that no fill brings back";
      continue;
    }
    EXPECT_TRUE(plan.warnings.empty()) << c.label;
    EXPECT_EQ(plan.info.sliced_mails, std::vector<std::string>{"u.macnt/INBOX.mslc/" + stub}) << c.label;
    EXPECT_EQ(plan.info.data_files_info, (std::vector<DataFilesMap>{{"data1", "u.macnt/INBOX.mslc/data1", false, true}}))
        << c.label;
  }

  // Whatever stands in the data file's place is no absent file: neither brought back (the
  // archiver would replace it) nor removed, so the fill refuses it and the run says so.
  fs::remove(work_ / "u.macnt/INBOX.mslc/data1");
  fs::create_symlink("data2", work_ / "u.macnt/INBOX.mslc/data1");
  fs::create_directories(work_ / "u.macnt/INBOX.mslc/data3");
  for (const char* name : {"data1", "data3"}) {
    const std::string list = "u.macnt/INBOX.mslc/0000000047|20221019100500|"s + name + ".kscp\n";
    GranularPlan other = plan_granular_restore(list, work_.string());
    EXPECT_EQ(granular_list_additions(other.info, list), "") << name;
    EXPECT_EQ(other.info.data_files_info,
              (std::vector<DataFilesMap>{{name, "u.macnt/INBOX.mslc/"s + name, false, false}}))
        << name;
  }
  fs::remove(work_ / "u.macnt/INBOX.mslc/data1");

  // A listed data file is recognised in any spelling: it is the user's, never removed.
  GranularPlan plan = plan_granular_restore("u.macnt//INBOX.mslc/./data1\nu.macnt/INBOX.mslc/" + stub, work_.string());
  EXPECT_EQ(plan.info.data_files_info, (std::vector<DataFilesMap>{{"data1", "u.macnt/INBOX.mslc/data1", false, false}}));
}

// Only a work directory that is not there counts as empty for the plan; one that is there
// but cannot be opened is no empty directory, and says why.
TEST_F(GranularListTest, AWorkDirectoryThatCannotBeOpenedIsNoEmptyOne) {
  touch("file");
  std::string long_name = work_.string();
  while (long_name.size() <= PATH_MAX) long_name += "/x";
  struct Case {
    const char* label;
    std::string path;
    bool open;
    std::string reason;
  };
  const Case cases[] = {
      {"a directory", work_.string(), true, ""},
      {"nothing there", (work_ / "absent").string(), false, ""},
      {"a file in its place", (work_ / "file").string(), false, "Not a directory"},
      {"below a file", (work_ / "file" / "x").string(), false, "Not a directory"},
      {"a path past PATH_MAX", long_name, false, "File name too long"},
  };
  for (const Case& c : cases) {
    const PlanWorkDirectory work = open_plan_work_directory(c.path);
    EXPECT_EQ(work.fd.is_open(), c.open) << c.label;
    EXPECT_EQ(work.reason, c.reason) << c.label;
  }
}

// Every account a line names, in the spelling the archiver reads, is one the restore writes.
TEST(AccountsNamedByList, TheFirstComponentOfEveryLineInItsNormalForm) {
  struct Row {
    const char* label;
    std::string list;
    std::vector<std::string> accounts;
  };
  const Row rows[] = {
      {"a stub line and its data file", "alice.macnt/INBOX.mslc/46|k|data1.kscp\nalice.macnt/INBOX.mslc/data1\n",
       {"/w/alice.macnt"}},
      {"other spellings", "/bob.macnt/INBOX.mslc/x\n./carol.macnt\nd.macnt/../eve.macnt/INBOX.mbox\n",
       {"/w/bob.macnt", "/w/carol.macnt", "/w/eve.macnt"}},
      {"a line with blanks, trimmed and as it stands", "  carol.macnt \n", {"/w/  carol.macnt ", "/w/carol.macnt"}},
      {"a line cut at a NUL", "frank.macnt\0/x\n"s, {"/w/frank.macnt"}},
      {"the work directory itself, a climb, nothing", "/\n.\n../x\n\n", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(accounts_named_by_list("/w", row.list), row.accounts) << row.label;
}

// A line that names a stub directory of the backup, or a directory above it, has the
// archiver bring back all its stubs; the stub lines in it, in any spelling, are the chosen
// ones.
TEST(StubDirectoriesListedWhole, DirectoryLinesAndTheStubsTheyChoose) {
  const std::string inboxes = "u.macnt/INBOX.mslc|u.macnt|u.macnt/INBOX.mb4";
  using Listed = std::vector<ListedStubDirectory>;
  struct Row {
    const char* label;
    std::string list;
    std::string user_inboxes;
    Listed listed;
  };
  const Row rows[] = {
      {"a storage directory", "u.macnt/INBOX.mslc\n", inboxes, {{"u.macnt/INBOX.mslc", {}}}},
      {"the account directory",
       "u.macnt\n",
       inboxes,
       {{"u.macnt/INBOX.mslc", {}}, {"u.macnt", {}}, {"u.macnt/INBOX.mb4", {}}}},
      {"the account directory with chosen stubs in two spellings",
       "/u.macnt/\nu.macnt/INBOX.mslc/47|d|data1.kscp\n./u.macnt/x/../17|d|INBOX.mbox.kscp\r\n",
       inboxes,
       {{"u.macnt/INBOX.mslc", {"47|d|data1.kscp"}}, {"u.macnt", {"17|d|INBOX.mbox.kscp"}}, {"u.macnt/INBOX.mb4", {}}}},
      {"the work directory itself", ".\n", inboxes,
       {{"u.macnt/INBOX.mslc", {}}, {"u.macnt", {}}, {"u.macnt/INBOX.mb4", {}}}},
      {"stub and data file lines only", "u.macnt/INBOX.mslc/47|d|data1.kscp\nu.macnt/INBOX.mslc/data1\n", inboxes, {}},
      {"another account, a climb, a file beside", "v.macnt\n../u.macnt\nu.macnt/INBOX.mbox\n", inboxes, {}},
      {"a line cut at a NUL", "u.macnt/INBOX.mb4\0x\n"s, inboxes, {{"u.macnt/INBOX.mb4", {}}}},
      {"no setting: the work directory", "/\n47|d|data1.kscp\n", "", {{"", {"47|d|data1.kscp"}}}},
      {"setting items that do not lie below, and twice", "u.macnt\n", "/u.macnt|u.macnt/../u.macnt|u.macnt|u.macnt/",
       {{"u.macnt", {}}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(stub_directories_listed_whole(row.list, row.user_inboxes), row.listed) << row.label;
  }
}

// The fill (the plan's stub entries), the count of chosen stubs and the release's cleaner (the
// stubs it keeps below a directory line) read a stub line alike, in every spelling.
TEST(StubDirectoriesListedWhole, TheCleanerKeepsWhatThePlanFillsOrCounts) {
  const std::string stub = "47|d|data1.kscp";
  for (const std::string& spelling :
       {"u.macnt/INBOX.mslc/" + stub, "u.macnt/INBOX.mslc/" + stub + "/", "u.macnt/INBOX.mslc/" + stub + "/.",
        "/u.macnt//INBOX.mslc/./" + stub + "/./", "u.macnt/INBOX.mslc/" + stub + "/..",
        "u.macnt/INBOX.mslc/" + stub + "\0x/", "u.macnt/INBOX.mslc/" + stub + "\x01"}) {
    SCOPED_TRACE(ks::escape_for_log(spelling));
    const std::string list = "u.macnt/INBOX.mslc\n" + spelling + "\n";
    const GranularPlan plan = plan_granular_restore(list, -1);
    const bool filled = !plan.info.sliced_mails.empty();
    if (filled) EXPECT_EQ(plan.info.sliced_mails, std::vector<std::string>{"u.macnt/INBOX.mslc/" + stub});
    const std::vector<ListedStubDirectory> listed = stub_directories_listed_whole(list, "u.macnt/INBOX.mslc");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].chosen.contains(stub), filled || plan.skipped_stubs == 1);
  }
}

TEST(StubKeys, FieldsOfTheLastComponent) {
  StubKeys keys = stub_keys("a/b|c/6|4769|20221019100514|data1.mb4.kscp");
  EXPECT_EQ(keys.message_id, "6");
  EXPECT_EQ(keys.key, "4769");
  EXPECT_EQ(keys.data_file_name, "data1.mb4");
  EXPECT_EQ(split_stub_stores(""), std::vector<std::string>{""});
  EXPECT_EQ(split_stub_stores("u.macnt|u.macnt/INBOX.mslc"), (std::vector<std::string>{"u.macnt", "u.macnt/INBOX.mslc"}));
  EXPECT_TRUE(is_safe_relative("u.macnt/INBOX.mslc"));
  EXPECT_TRUE(is_safe_relative(""));
  EXPECT_FALSE(is_safe_relative("/u.macnt"));
  EXPECT_FALSE(is_safe_relative("u.macnt/../x"));
}

}  // namespace
}  // namespace cgmail
