/*
 * Tests the declared-defaults check and the restriction-list steps: entry parsing, text-prefix
 * matching, and the whole check against a list file in a scratch directory. Table cases compare
 * maps before and after custom_checks. Death tests cover the runs that end the process with the
 * backup error or with a refused list.
 */
#include "ks_modules_common/utils/module_utils.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(CustomChecks, DeclaredDefaults) {
  struct Case {
    const char* label;
    OptionValue::Map before;
    std::vector<OptionDefault> declared;
    OptionValue::Map after;
  };
  // Worked cases for the order of tests in custom_checks, falsity first and then the range. {"k":
  // "1"} with range {1, 2} becomes 2 because a text never equals a number. In the last case, the
  // first declaration adds "a", and the second replaces it with "b" because "a" is outside {"b"}.
  const Case cases[] = {
      {"absent key is added", {}, {{"port", {}, 106}}, {{"port", 106}}},
      {"false value replaced", {{"port", 0}}, {{"port", {}, 106}}, {{"port", 106}}},
      {"empty text replaced", {{"k", ""}}, {{"k", {}, "d"}}, {{"k", "d"}}},
      {"null default still set", {}, {{"k", {}, nullptr}}, {{"k", nullptr}}},
      {"true value kept without range", {{"k", "x"}}, {{"k", {}, "d"}}, {{"k", "x"}}},
      {"value in range kept", {{"k", "t"}}, {{"k", {"t", "f"}, "f"}}, {{"k", "t"}}},
      {"value outside range replaced", {{"k", "x"}}, {{"k", {"t", "f"}, "f"}}, {{"k", "f"}}},
      {"text never equals a number", {{"k", "1"}}, {{"k", {1, 2}, 2}}, {{"k", 2}}},
      {"true flag is outside a text range", {{"file_list", true}}, {{"file_list", {"t", "f"}, "t"}},
       {{"file_list", "t"}}},
      {"empty range replaces only a false flag", {{"last", true}}, {{"last", {}, "x"}}, {{"last", true}}},
      {"later declaration sees the earlier result", {},
       {{"k", {}, "a"}, {"k", {"b"}, "b"}}, {{"k", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OptionValue options(c.before);
    custom_checks(options, c.declared);
    EXPECT_EQ(options, OptionValue(c.after));
  }
  // Without a declaration list, even a false value stays as it is.
  OptionValue untouched(OptionValue::Map{{"k", ""}});
  custom_checks(untouched, std::nullopt);
  EXPECT_EQ(untouched, OptionValue(OptionValue::Map{{"k", ""}}));
}

TEST(LocalRestrictions, EntriesOfAListText) {
  // Trimming removes the tab and carriage return around /data/b, and the indented comment is
  // dropped once trimmed. The remark after /data/c stays in that entry.
  EXPECT_EQ(parse_restriction_entries("  /data/a \n\n# comment\n\t/data/b\t\r\n  #indented comment\n"
                                      "/data/c # remark\n"),
            (Strings{"/data/a", "/data/b", "/data/c # remark"}));
  EXPECT_EQ(parse_restriction_entries("# only\n\n   \n"), Strings{});
}

TEST(LocalRestrictions, TextPrefixMatching) {
  struct Case {
    const char* label;
    Strings resources;
    Strings entries;
    Strings excluded;
  };
  // Matching is by text prefix, so "/data/a" excludes "/data/abc" although they are different
  // directories.
  const Case cases[] = {
      {"entry is a text prefix", {"/data/abc"}, {"/data/a"}, {"/data/abc"}},
      {"entries below the resource", {"/data"}, {"/data/x", "/data/y"}, {"/data/x", "/data/y"}},
      {"equal entry excludes the resource once", {"/data/a"}, {"/data/a"}, {"/data/a"}},
      {"entry with trailing slash", {"/data/a"}, {"/data/a/"}, {"/data/a/"}},
      {"covered twice appears twice", {"/data/a/b"}, {"/data", "/data/a"}, {"/data/a/b", "/data/a/b"}},
      {"no relation", {"/mail"}, {"/data"}, {}},
      {"several resources", {"/a", "/b/c"}, {"/a/x", "/b"}, {"/a/x", "/b/c"}},
      {"no resources", {}, {"/a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(match_restrictions(c.resources, c.entries), c.excluded);
  }
}

TEST(LocalRestrictions, ListFile) {
  fixtures::ScratchDir dir;
  std::string list = dir / "restriction.list";
  // With no list file yet, nothing is excluded.
  EXPECT_EQ(check_local_restrictions({"/data"}, list), Strings{});
  fixtures::write_file(list, "# host rules\n/data/x\n");
  EXPECT_EQ(check_local_restrictions({"/data"}, list), Strings{"/data/x"});
  // Both resources match the entry: /data adds the entry through the second branch, and /data/x
  // adds itself through the first. /data is still left, so the run goes on.
  EXPECT_EQ(check_local_restrictions({"/data", "/data/x"}, list), (Strings{"/data/x", "/data/x"}));
  EXPECT_EQ(check_local_restrictions({}, list), Strings{});
  // The only resource lies under /data/x, so every resource is excluded and the run ends with the
  // backup error, status 6 in these settings.
  EXPECT_EXIT((void)check_local_restrictions({"/data/x/y"}, list), ::testing::ExitedWithCode(6),
              ::testing::HasSubstr(
                  "ERROR: The backup was interrupted. Copying of the specified resources is not allowed"));
}

TEST(LocalRestrictions, ListThatIsNoBoundedRegularFileIsRefused) {
  fixtures::ScratchDir dir;
  const std::string fifo = dir / "fifo.list";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir / "zero.list";
  fs::create_symlink("/dev/zero", zero);
  const std::string large = dir / "large.list";
  fixtures::write_file(large, "/data/x\n");
  // Grows the file to 5 × 1024 × 1024 = 5242880 bytes, past the 4194304-byte cap, without writing
  // that many lines.
  fs::resize_file(large, 5 * 1024 * 1024);
  struct Case {
    const char* label;
    std::string path;
    const char* reason;
  };
  // Each path must be refused before it is read: the pipe has no writer, and /dev/zero never
  // reaches end of file.
  const Case cases[] = {
      {"directory", dir.path(), "it is not a regular file"},
      {"named pipe without a writer", fifo, "it is not a regular file"},
      {"link to an endless device", zero, "it is not a regular file"},
      {"too large", large, "it is larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT((void)check_local_restrictions({"/data"}, c.path),
                ::testing::ExitedWithCode(KSCodes::KS_MODULE_ERROR_WRONG_OPERATION),
                ::testing::HasSubstr("ERROR: Unable to read the local restriction list '" + c.path + "': " + c.reason))
        << c.label;
  }
}

}  // namespace
}  // namespace ks
