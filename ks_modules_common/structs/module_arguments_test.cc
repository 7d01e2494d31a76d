// Arguments record: completion step, construction by name and the argument checks.
#include "ks_modules_common/structs/module_arguments.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// Each case builds a record from bare fields and checks the completion step: -1 wins when -1 and
// -2 are both given, a replica resource makes the run full even with -2 and replaces the -b
// resource, and a replica record id replaces record_id without choosing a backup type.
TEST(ModuleArgumentsTest, BackupTypeAndReplicaOptions) {
  struct Case {
    const char* label;
    KSModuleArgumentsFields fields;
    std::optional<int> type;
    const char* resource;
    const char* record_id;
  };
  // The "neither" case keeps type_of_backup empty, so a record with neither flag is not made full
  // here; only the argument checks treat it like an incremental run.
  const Case cases[] = {
      {"neither", {.resource = "r"}, std::nullopt, "r", ""},
      {"full", {.full = true}, KSCodes::BACKUP_TYPE_FULL, "", ""},
      {"incremental", {.incr = true}, KSCodes::BACKUP_TYPE_INC, "", ""},
      {"both give full", {.full = true, .incr = true}, KSCodes::BACKUP_TYPE_FULL, "", ""},
      {"replica is full and replaces -b",
       {.incr = true, .resource = "b", .replica_resource = "a"}, KSCodes::BACKUP_TYPE_FULL, "a", ""},
      {"replica record replaces -r", {.record_id = "1", .replica_record_id = "2"}, std::nullopt, "", "2"},
  };
  for (const Case& c : cases) {
    const KSModuleArguments arguments(c.fields);
    EXPECT_EQ(arguments.type_of_backup, c.type) << c.label;
    EXPECT_EQ(arguments.resource, c.resource) << c.label;
    EXPECT_EQ(arguments.record_id, c.record_id) << c.label;
  }
}

// The name is cut from the text as given: one trailing ".snap" goes, other extensions stay, and a
// trailing separator leaves an empty last component. "/wd/x.snap/.." yields ".." because the name
// is taken before the path is normalised.
TEST(ModuleArgumentsTest, ReferenceSnapshotName) {
  struct Case { const char* label; const char* snapshot; const char* expected; };
  const Case cases[] = {
      {"extension dropped", "/wd/archive.snap", "archive"},
      {"only the last extension", "archive.snap.snap", "archive.snap"},
      {"other extension kept", "/wd/archive.tar", "archive.tar"},
      {"empty", "", ""},
      {"trailing separator", "/wd/", ""},
      {"taken before normalisation", "/wd/x.snap/..", ".."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSModuleArguments({.reference_snapshot = c.snapshot}).reference_snap_name, c.expected) << c.label;
  }
}

// One record exercises every rewrite. "/tmp//wd/../x/" loses the doubled separator, resolves
// "wd/..", and drops the trailing separator to give "/tmp/x". The relative record_meta_file stays
// as written, and memory_threshold is not clamped even when negative.
TEST(ModuleArgumentsTest, Normalisation) {
  const KSModuleArguments arguments({.resource = "/data//mail/./x/",
                                     .work_directory = "/tmp//wd/../x/",
                                     .param_string = " a : b ,\tc:d\n,e:\r\vf ",
                                     .reference_snapshot = "/tmp/a b/s.snap",
                                     .compress_flag = 0,
                                     .record_meta_file = "rel//m",
                                     .parallelism = -4,
                                     .memory_threshold = -7});
  EXPECT_EQ(arguments.resource, "/data/mail/x");
  EXPECT_EQ(arguments.work_directory, "/tmp/x");
  EXPECT_EQ(arguments.param_string, "a:b,c:d,e:f");
  EXPECT_EQ(arguments.reference_snapshot, "/tmp/a b/s.snap") << "real path, no shell escaping";
  EXPECT_EQ(arguments.record_meta_file, "rel//m") << "relative paths stay unchanged";
  EXPECT_EQ(arguments.compress_flag, 1);
  EXPECT_EQ(arguments.parallelism, 1);
  EXPECT_EQ(arguments.memory_threshold, -7);
  struct Case { std::int64_t given; std::int64_t kept; };
  // compress_flag 0 and 5 lie outside 1..4 and fall back to 1, while 4 and 2 are inside the range
  // and are kept.
  for (const Case& c : {Case{0, 1}, Case{5, 1}, Case{4, 4}, Case{2, 2}}) {
    EXPECT_EQ(KSModuleArguments({.compress_flag = c.given}).compress_flag, c.kept) << c.given;
  }
  // A relative resource passes through untouched, dots included.
  EXPECT_EQ(KSModuleArguments({.resource = "dom/user.macnt"}).resource, "dom/user.macnt");
}

// Removal works on whole encoded characters: multi-byte UTF-8 whitespace disappears as a unit, and
// the zero-width space counts as no whitespace. In the stray-bytes case, a lead byte split from
// its continuation byte by ':' removes nothing.
TEST(ModuleArgumentsTest, ExtraOptionsLoseEveryWhitespaceCharacter) {
  struct Case { const char* label; const char* given; const char* expected; };
  const Case cases[] = {
      {"ASCII blanks and breaks", " a\t:\nb\r,\v\fc:d ", "a:b,c:d"},
      {"information separators", "a\x1c\x1d\x1e\x1f:b", "a:b"},
      {"no-break space", "file_list:\xC2\xA0t", "file_list:t"},
      {"next line", "a:\xC2\x85" "b", "a:b"},
      {"typographic spaces", "a\xE2\x80\x80:\xE2\x80\x8A" "b\xE2\x80\xAF", "a:b"},
      {"line and paragraph separators", "a:b\xE2\x80\xA8,\xE2\x80\xA9" "c:d", "a:b,c:d"},
      {"ideographic and Ogham spaces", "\xE3\x80\x80" "a:\xE1\x9A\x80" "b\xE2\x81\x9F", "a:b"},
      {"other letters stay", "path:/m/\xC3\xA4\xE2\x82\xAC", "path:/m/\xC3\xA4\xE2\x82\xAC"},
      {"zero-width space is no whitespace", "a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},
      {"stray bytes stay", "a\xC2:\xA0" "b", "a\xC2:\xA0" "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSModuleArguments({.param_string = c.given}).param_string, c.expected) << c.label;
  }
}

// Destinations are matched to fields by name; both a name that is no field and a text given for a
// bool field throw.
TEST(ModuleArgumentsTest, FromParsedByName) {
  const KSModuleArguments arguments =
      KSModuleArguments::from_parsed({{"full", true}, {"resource", "r"}, {"parallelism", 3}});
  EXPECT_TRUE(arguments.full);
  EXPECT_EQ(arguments.resource, "r");
  EXPECT_EQ(arguments.parallelism, 3);
  EXPECT_THROW(KSModuleArguments::from_parsed({{"no_such_field", true}}), std::invalid_argument);
  EXPECT_THROW(KSModuleArguments::from_parsed({{"full", "yes"}}), std::invalid_argument);
}

// Each test gets a fresh tree under the temporary directory. It holds a work directory, a
// directory whose name contains a blank, and four small regular files that serve as key file,
// reference snapshot, meta file and autonomous record archive.
class ArgumentChecksTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the tree apart from runs of the same test binary in other processes.
    root_ = fs::temp_directory_path() / ("ks_args_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "wd");
    fs::create_directories(root_ / "a b");
    // Writing one byte makes each name an existing regular file, which is what the file checks
    // test for.
    for (const char* name : {"key", "ref.snap", "meta", "record"}) std::ofstream(root_ / name) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string path(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
};

// check_args reports instead of exiting, so every case runs in this process. The cases also fix
// the check order: the work directory first, then the key file when an algorithm is set, then for
// BACKUP the reference snapshot unless -1 is given, and only then the archive name.
TEST_F(ArgumentChecksTest, StatusesAndMessages) {
  const std::string wd = path("wd"), key = path("key"), ref = path("ref.snap"), meta = path("meta");
  struct Case {
    const char* label;
    KSModuleArgumentsFields fields;
    const char* operation;
    int status;
    std::string message;  // the last logged line, after "ERROR: "; empty when none
  };
  // In the autonomous restore case no meta file is set, yet the status is NO_ARCHIVE_NAME, so with
  // -a the record id is checked as an archive file before the meta file.
  const Case cases[] = {
      {"missing work directory", {.full = true, .archive_name = "n"}, "BACKUP",
       KSCodes::KS_MODULE_NO_BACKUP_DIRECTORY, "You must define backup directory (-d option). Current value: ''"},
      {"work directory with a blank is a real path", {.full = true, .work_directory = path("a b"),
       .archive_name = "n"}, "BACKUP", KSCodes::KS_MODULE_NO_ERROR, ""},
      {"work directory is a file", {.work_directory = key}, "BACKUP", KSCodes::KS_MODULE_NO_BACKUP_DIRECTORY,
       "You must define backup directory (-d option). Current value: '" + key + "'"},
      {"crypto without key file", {.work_directory = wd, .crypto_algorithm = "aes"}, "BACKUP",
       KSCodes::KS_MODULE_INTERNAL_ERROR,
       "The key file for the cryptographic algorithm is not specified or doesn't exist (-k option). Current "
       "value: ''"},
      {"key file without crypto is not tested", {.full = true, .work_directory = wd, .archive_name = "n",
       .key_file = "/none"}, "BACKUP", KSCodes::KS_MODULE_NO_ERROR, ""},
      {"incremental needs the reference", {.incr = true, .work_directory = wd, .reference_snapshot = "/none.snap"},
       "BACKUP", KSCodes::KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME, "Unable to unpack reference snapshot file: /none.snap"},
      {"neither -1 nor -2 is tested like incremental", {.work_directory = wd, .archive_name = "n"}, "BACKUP",
       KSCodes::KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME, "Unable to unpack reference snapshot file: "},
      {"full needs no reference", {.full = true, .work_directory = wd, .archive_name = "n",
       .reference_snapshot = "/none.snap"}, "BACKUP", KSCodes::KS_MODULE_NO_ERROR, ""},
      {"archive name", {.incr = true, .work_directory = wd, .reference_snapshot = ref}, "BACKUP",
       KSCodes::KS_MODULE_NO_ARCHIVE_NAME, "You must define archive name (-n option)"},
      {"restore needs the meta file", {.work_directory = wd, .record_id = "7"}, "RESTORE",
       KSCodes::KS_MODULE_NO_REFERENCE_SNAPSHOT_NAME, "You must define meta file (-M option). Current value: ''"},
      {"autonomous restore needs the archive file", {.work_directory = wd, .record_id = "7", .autonomous = true},
       "RESTORE", KSCodes::KS_MODULE_NO_ARCHIVE_NAME,
       "You must define backup archive (-r option). Current value: '7'"},
      {"restore passes", {.work_directory = wd, .record_id = path("record"), .record_meta_file = meta,
       .autonomous = true}, "RESTORE", KSCodes::KS_MODULE_NO_ERROR, ""},
      {"other operations get the common checks only", {.work_directory = wd}, "CHECK_CLIENT",
       KSCodes::KS_MODULE_NO_ERROR, ""},
  };
  for (const Case& c : cases) {
    // A fresh capture per case keeps one case's log lines out of the next.
    LogCapture capture(false);
    EXPECT_EQ(KSModuleArguments(c.fields).check_args(c.operation), c.status) << c.label;
    if (c.message.empty()) {
      EXPECT_TRUE(capture.lines().empty()) << c.label << ": " << capture.text();
    } else {
      // Exactly one line is expected, since a failing check logs only its own failure; ASSERT
      // stops the loop here otherwise.
      ASSERT_EQ(capture.lines().size(), 1u) << c.label << ": " << capture.text();
      EXPECT_TRUE(capture.lines()[0].ends_with(" ERROR: " + c.message)) << c.label << ": " << capture.lines()[0];
    }
  }
}

// An empty record id on RESTORE is logged at ERROR yet leaves the returned status unchanged, so a
// logged line alone does not mean a failed check.
TEST_F(ArgumentChecksTest, EmptyRecordIdIsReportedButNotFinal) {
  LogCapture capture(false);
  EXPECT_EQ(KSModuleArguments({.work_directory = path("wd"), .record_meta_file = path("meta")}).check_args("RESTORE"),
            KSCodes::KS_MODULE_NO_ERROR);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].ends_with(" ERROR: You must define record ID (-r option)"));
}

// The current directory is moved into the tree so relative names resolve inside it. Each record
// passes all BACKUP checks, so start_args_check returns and the resolved work_directory can be
// read afterwards.
TEST_F(ArgumentChecksTest, RelativeWorkDirectoryIsResolvedAgainstTheCurrentDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  struct Case {
    const char* label;
    std::string given;
    std::string resolved;
  };
  const Case cases[] = {
      {"plain name", "wd", path("wd")},
      {"dots and repeated separators", "./wd//../wd/", path("wd")},
      {"absolute stays", path("wd"), path("wd")},
  };
  for (const Case& c : cases) {
    KSModuleArguments arguments({.full = true, .work_directory = c.given, .archive_name = "n"});
    arguments.start_args_check("BACKUP");
    EXPECT_EQ(arguments.work_directory, c.resolved) << c.label;
  }
  // Restoring the previous directory keeps later tests from standing in a tree that TearDown
  // deletes.
  fs::current_path(previous);
}

// EXPECT_EXIT runs the call in a child process and checks its exit code and standard error. The
// pattern escapes the parentheses, and its "\n$" requires the message to end the output.
TEST_F(ArgumentChecksTest, FailedCheckEndsTheProcess) {
  KSModuleArguments arguments({.full = true, .work_directory = path("wd")});
  EXPECT_EXIT(arguments.start_args_check("BACKUP"), testing::ExitedWithCode(KSCodes::KS_MODULE_NO_ARCHIVE_NAME),
              "You must define archive name \\(-n option\\)\n$");
}

}  // namespace
}  // namespace ks
