/*
 * Tests how KSModuleFilePaths derives the paths of a run, using fixture tars and argument sets
 * written into a scratch work directory. The member-name rule is checked as a plain function. The
 * meta lookup reads real tar files, so each case first writes its tar through snap_tar and then
 * calls get_meta_file_name on that path. NinePaths builds arguments and options for each case,
 * constructs the paths and compares every debug_fields() value as text against an expected list in
 * which WD is expanded to the fixture's work directory. RestDirectory checks rest_directory_path
 * without touching disk, then checks how define_rest_directory reuses a directory and how it
 * fails.
 */
#include "ks_modules_common/structs/module_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using fixtures::FixtureMember;
using Type = FixtureMember::Type;

// Each case traces the rule of last component minus final extension: "a.b.meta" loses only ".meta"
// to give "a.b", and the leading dots of ".meta" and "..x.meta" start no extension, so they stay
// in the name.
TEST(MetaMemberName, ArchiveNameOfAMember) {
  struct Case {
    const char* member;
    const char* name;
  };
  const Case cases[] = {
      {"full1.snap_dir/full1.meta", "full1"},
      {"sub/x.meta", "x"},
      {".meta", ".meta"},
      {"dir/.meta", ".meta"},
      {"a.b.meta", "a.b"},
      {"d/..x.meta", "..x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(archive_name_of_meta_member(c.member), c.name);
  }
}

// dir_ is declared before wd_, so it is initialized first and wd_ can be built from it; the
// constructor body then creates wd_ on disk before any test writes a tar there.
class PathsFixture : public ::testing::Test {
 protected:
  PathsFixture() { fs::create_directories(wd_); }

  // Returns the full path so the result can be handed straight to the code under test;
  // MetaFileLookup reuses the name x.snap for every case.
  std::string snap_tar(const std::string& file, const std::vector<FixtureMember>& members) {
    std::string path = wd_ + "/" + file;
    fixtures::write_fixture_tar(path, members);
    return path;
  }

  fixtures::ScratchDir dir_;
  std::string wd_ = dir_ / "wd";
};

TEST_F(PathsFixture, MetaFileLookup) {
  struct Case {
    const char* label;
    std::vector<FixtureMember> members;
    const char* name;
  };
  // The first case copies a backup's layout. The second shows that member order in the tar decides
  // between two metas, not name order. The last shows that the directory member "d.meta/" is
  // passed over in favour of the file inside it.
  const Case cases[] = {
      {"as a backup writes it", {{"y.snap_dir/", Type::directory, ""}, {"y.snap_dir/y.meta", Type::file, ""}}, "y"},
      {"first of two metas", {{"b/first.meta", Type::file, ""}, {"a/second.meta", Type::file, ""}}, "first"},
      {"nested", {{"a/b/c/deep.meta", Type::file, ""}}, "deep"},
      {"directory named like a meta is skipped", {{"d.meta/", Type::directory, ""}, {"d.meta/e.meta", Type::file, ""}},
       "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(KSModuleFilePaths::get_meta_file_name(snap_tar("x.snap", c.members)), c.name);
  }
  // A tar with no .meta member ends the process instead of returning, so EXPECT_EXIT runs the call
  // in a child process and checks both the exit status and the message naming the tar.
  std::string none = snap_tar("none.snap", {{"x.snap_dir/x.data", Type::file, ""}});
  EXPECT_EXIT((void)KSModuleFilePaths::get_meta_file_name(none), ::testing::ExitedWithCode(12),
              ::testing::HasSubstr("ERROR: Module could not find the meta-file inside the snap archive '" + none + "'"));
  // A file that is not a tar is a read failure, which is reported by exception rather than by
  // exiting.
  std::string junk = wd_ + "/junk.snap";
  fixtures::write_file(junk, "not a tar");
  EXPECT_THROW((void)KSModuleFilePaths::get_meta_file_name(junk), std::runtime_error);
}

TEST_F(PathsFixture, MetaLookupDebugLine) {
  std::string tar = snap_tar("x.snap", {{"y.snap_dir/", Type::directory, ""}, {"y.snap_dir/y.meta", Type::file, ""}});
  // The lookup must end its log output with every member in tar order, followed by the member it
  // chose.
  LogCapture capture(true);
  (void)KSModuleFilePaths::get_meta_file_name(tar);
  EXPECT_TRUE(capture.text().ends_with("Snap file content: ['y.snap_dir/', 'y.snap_dir/y.meta']\n"
                                       " Meta file: 'y.snap_dir/y.meta'\n"))
      << capture.text();
}

// One NinePaths scenario: the operation string plus the designated-initializer fields from which
// the arguments and options are built.
struct PathsCase {
  const char* label;
  std::string operation;
  KSModuleArgumentsFields arguments;
  KSModuleOptionsFields options;
  // The nine fields, in order, with "WD" standing for the work directory.
  std::vector<std::string> expected;
};

// Replaces every "WD" with wd. The next search starts after the inserted text, so a work directory
// that itself contains "WD" is not expanded again. For example, "WD/n.ksfd" with wd "/t/wd" gives
// "/t/wd/n.ksfd".
std::string expand(std::string text, const std::string& wd) {
  for (auto at = text.find("WD"); at != std::string::npos; at = text.find("WD", at + wd.size()))
    text.replace(at, 2, wd);
  return text;
}

TEST_F(PathsFixture, NinePaths) {
  // m_tar stands in the role of the -M snapshot of a restore and s_tar the -s reference of an
  // incremental; their meta members supply the names y and r seen in the expected paths.
  std::string m_tar = snap_tar("handed.snap", {{"y.snap_dir/y.meta", Type::file, ""}});
  std::string s_tar = snap_tar("ref_file.snap", {{"r.snap_dir/r.meta", Type::file, ""}});
  // Without a reference tar the reference name is empty, so the reference paths collapse to
  // WD/.snap_dir and WD/.snap_dir/.meta.
  const std::vector<std::string> backup_full = {
      "", "WD/n.ksfd", "WD/n.signature", "WD/n.snap", "WD/n.snap_dir", "WD/n.snap_dir/n.meta",
      "WD/.snap_dir", "WD/.snap_dir/.meta", "WD/n.snap_dir/leveldb"};
  // A missing -s file is not opened; its stem "gone" is taken from the file name instead. A
  // restore ignores archive_name in favour of the -M tar's meta name, and with
  // rest_directory_supported all nine paths move under WD/rec42.rest.
  std::vector<PathsCase> cases = {
      {"full backup without -s", "BACKUP", {.full = true, .work_directory = wd_, .archive_name = "n"},
       {.author = "a"}, backup_full},
      {"incremental backup reads the reference name from the tar", "BACKUP",
       {.incr = true, .work_directory = wd_, .archive_name = "n", .reference_snapshot = s_tar},
       {.author = "a"},
       {"", "WD/n.ksfd", "WD/n.signature", "WD/n.snap", "WD/n.snap_dir", "WD/n.snap_dir/n.meta",
        "WD/r.snap_dir", "WD/r.snap_dir/r.meta", "WD/n.snap_dir/leveldb"}},
      {"-1 and -2 without -s opens nothing", "BACKUP",
       {.full = true, .incr = true, .work_directory = wd_, .archive_name = "n"}, {.author = "a"}, backup_full},
      {"a missing -s is left to the unpack step", "BACKUP",
       {.incr = true, .work_directory = wd_, .archive_name = "n", .reference_snapshot = wd_ + "/gone.snap"},
       {.author = "a"},
       {"", "WD/n.ksfd", "WD/n.signature", "WD/n.snap", "WD/n.snap_dir", "WD/n.snap_dir/n.meta",
        "WD/gone.snap_dir", "WD/gone.snap_dir/gone.meta", "WD/n.snap_dir/leveldb"}},
      {"restore takes the name from the -M tar", "RESTORE",
       {.work_directory = wd_, .archive_name = "ignored", .record_id = "rec", .record_meta_file = m_tar},
       {.author = "a"},
       {"", "WD/y.ksfd", "WD/y.signature", "WD/y.snap", "WD/y.snap_dir", "WD/y.snap_dir/y.meta",
        "WD/.snap_dir", "WD/.snap_dir/.meta", "WD/y.snap_dir/leveldb"}},
      {"restore with -2 looks into both tars", "RESTORE",
       {.incr = true, .work_directory = wd_, .reference_snapshot = s_tar, .record_id = "rec",
        .record_meta_file = m_tar},
       {.author = "a"},
       {"", "WD/y.ksfd", "WD/y.signature", "WD/y.snap", "WD/y.snap_dir", "WD/y.snap_dir/y.meta",
        "WD/r.snap_dir", "WD/r.snap_dir/r.meta", "WD/y.snap_dir/leveldb"}},
      {"custom backup directory moves only the archive", "BACKUP",
       {.full = true, .work_directory = wd_, .archive_name = "n"},
       {.author = "a", .custom_backup_directory = "/backups"},
       {"", "/backups/n.ksfd", "WD/n.signature", "WD/n.snap", "WD/n.snap_dir", "WD/n.snap_dir/n.meta",
        "WD/.snap_dir", "WD/.snap_dir/.meta", "WD/n.snap_dir/leveldb"}},
      {"restore inside the rest directory", "RESTORE",
       {.work_directory = wd_, .record_id = "rec42", .record_meta_file = m_tar},
       {.author = "a", .rest_directory_supported = true},
       {"WD/rec42.rest", "WD/rec42.rest/y.ksfd", "WD/rec42.rest/y.signature", "WD/rec42.rest/y.snap",
        "WD/rec42.rest/y.snap_dir", "WD/rec42.rest/y.snap_dir/y.meta", "WD/rec42.rest/.snap_dir",
        "WD/rec42.rest/.snap_dir/.meta", "WD/rec42.rest/y.snap_dir/leveldb"}},
      {"backup of a rest-directory module creates nothing", "BACKUP",
       {.full = true, .work_directory = wd_, .archive_name = "n"},
       {.author = "a", .rest_directory_supported = true}, backup_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KSModuleArguments arguments(c.arguments);
    KSModuleOptions options(c.options);
    KSModuleFilePaths paths(arguments, options, c.operation);
    std::vector<std::string> got;
    // debug_fields() yields the nine fields in declaration order, so one vector comparison checks
    // every path and its position.
    for (const auto& field : paths.debug_fields()) got.push_back(field.value.as_text());
    std::vector<std::string> expected;
    for (const auto& text : c.expected) expected.push_back(expand(text, wd_));
    EXPECT_EQ(got, expected);
    // A non-empty rest_directory must already exist, created by the constructor itself.
    if (!paths.rest_directory.empty()) {
      EXPECT_TRUE(fs::is_directory(paths.rest_directory));
    }
  }
  // No case may leave a stem-less ".rest" directly under the work directory, as a backup of a
  // rest-directory module would if it created one.
  EXPECT_FALSE(fs::exists(wd_ + "/.rest"));
}

TEST_F(PathsFixture, RestDirectory) {
  struct Case {
    const char* label;
    KSModuleArgumentsFields arguments;
    std::string expected;
  };
  // -i takes precedence over the record id, and an absolute -i replaces the work directory.
  // Autonomous ids lose their directory and ".ksfd" and keep their last six characters:
  // "archive123456" gives "123456", "2026_full_archive" gives "rchive", and the shorter "ab" is
  // used whole.
  const Case cases[] = {
      {"record id", {.record_id = "rec"}, "WD/rec.rest"},
      {"-i wins over the record id", {.archive_to_patch = "full1", .record_id = "rec"}, "WD/full1.rest"},
      {"absolute -i leaves the work directory", {.archive_to_patch = "/elsewhere/full1"}, "/elsewhere/full1.rest"},
      {"autonomous short id used whole", {.record_id = "ab.ksfd", .autonomous = true}, "WD/ab.rest"},
      {"autonomous long id keeps six characters", {.record_id = "archive123456.ksfd", .autonomous = true},
       "WD/123456.rest"},
      {"autonomous path keeps only its base name", {.record_id = "/backups/full1.ksfd", .autonomous = true},
       "WD/full1.rest"},
      {"autonomous long path", {.record_id = "/var/backups/x/2026_full_archive.ksfd", .autonomous = true},
       "WD/rchive.rest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KSModuleArgumentsFields fields = c.arguments;
    // Each case gets the fixture's work directory, so its expectation can use WD.
    fields.work_directory = wd_;
    EXPECT_EQ(rest_directory_path(KSModuleArguments(fields)), expand(c.expected, wd_));
  }
  KSModuleArguments existing({.work_directory = wd_, .record_id = "rec"});
  // The kept file shows that an existing rest directory is returned as it is, with its contents
  // left in place.
  fixtures::write_file(wd_ + "/rec.rest/kept", "x");
  EXPECT_EQ(KSModuleFilePaths::define_rest_directory(existing), wd_ + "/rec.rest");
  EXPECT_TRUE(fs::exists(wd_ + "/rec.rest/kept")) << "an existing rest directory is reused as it is";
  // Only one level is created, so a missing work directory makes creation fail with
  // std::runtime_error.
  KSModuleArguments no_parent({.work_directory = wd_ + "/missing", .record_id = "rec"});
  EXPECT_THROW((void)KSModuleFilePaths::define_rest_directory(no_parent), std::runtime_error);
}

}  // namespace
}  // namespace ks
