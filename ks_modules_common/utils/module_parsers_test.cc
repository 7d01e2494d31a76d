/*
 * Tests the two settings readers: the extra-options string, for its standard keys, item rules,
 * declared defaults and warnings, and the YAML configuration file, for typed values, required
 * keys, exits and warnings. Extra-option cases compare the parsed map against the table defaults
 * with each case's own entries laid over them, then pass the same string and map to the warning
 * reader. Configuration cases share a fixture that rewrites one file in a scratch directory. Death
 * tests cover the runs that end the process, and a log capture covers the warnings.
 */
#include "ks_modules_common/utils/module_parsers.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

using Expected = std::vector<std::pair<std::string, OptionValue>>;

// Mirrors kestrune_extra_options in table order, with text keys as strings and the three flags as
// bools at their table defaults, so a run with no overrides must show exactly these kinds and
// values.
const Expected kTableDefaults = {
    {"ksd_hash_algorithm", "sha1"}, {"ksd_hash_length", "512"}, {"ksd_block_size", "16384"},
    {"granular_restore", "no"},     {"without_deployment_restore", "yes"},
    {"file_list", false},           {"numeric_owner", false},   {"last", true},
};

// Only the listed keys are checked, so extra keys in the map pass. The kind is compared as well as
// the value, so a text such as "t" where a bool is expected shows up as a kind mismatch.
void expect_entries(const OptionValue& options, const Expected& expected) {
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const OptionValue* found = options.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind(), value.kind());
    EXPECT_EQ(*found, value);
  }
}

TEST(ExtraOptions, StandardKeysAndItemRules) {
  struct Case {
    const char* label;
    const char* param_string;
    Expected expected;  // checked on top of the table defaults that are not overridden
  };
  // Examples traced through the item rules: "user_inboxes:a:b|c" splits at the first colon into
  // the key user_inboxes and the value "a:b|c". ":x" has an empty key and is dropped. "LAST:t" is
  // an unknown key kept as the text "t", while the standard last keeps its default true.
  const Case cases[] = {
      {"no string gives the table defaults", "", {}},
      {"commas only", ",,,", {}},
      {"flag t", "last:t", {{"last", true}}},
      {"flag true", "file_list:true", {{"file_list", true}}},
      {"flag True in another case is false", "last:True", {{"last", false}}},
      {"flag T in another case is false", "file_list:T", {{"file_list", false}}},
      {"flag yes is false", "last:yes", {{"last", false}}},
      {"flag 1 is false", "numeric_owner:1", {{"numeric_owner", false}}},
      {"empty flag takes the default", "last:", {{"last", true}}},
      {"flag without colon takes the default", "last", {{"last", true}}},
      {"disallowed hash length", "ksd_hash_length:128", {{"ksd_hash_length", "512"}}},
      {"allowed hash length", "ksd_hash_length:256", {{"ksd_hash_length", "256"}}},
      {"allowed values are case-sensitive", "granular_restore:YES", {{"granular_restore", "no"}}},
      {"free text key keeps its value", "ksd_block_size:4096", {{"ksd_block_size", "4096"}}},
      {"later item wins", "ksd_block_size:1,ksd_block_size:2", {{"ksd_block_size", "2"}}},
      {"later empty item wins and takes the default", "ksd_block_size:1,ksd_block_size:",
       {{"ksd_block_size", "16384"}}},
      {"first colon ends the key", "user_inboxes:a:b|c", {{"user_inboxes", "a:b|c"}}},
      {"empty key is skipped", ":x,,file_slicing:f", {{"file_slicing", "f"}}},
      {"key in another case passes through", "LAST:t", {{"LAST", "t"}, {"last", true}}},
      {"unknown key without colon has an empty value", "extra", {{"extra", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OptionValue options = extra_options_parser(c.param_string);
    Expected expected = kTableDefaults;
    // Lays the case's entries over the defaults: a key already listed has its value replaced and
    // any other key is appended, so an overridden standard key is checked once, with its new
    // value.
    for (const auto& [key, value] : c.expected) {
      bool replaced = false;
      for (auto& entry : expected)
        if (entry.first == key) entry.second = value, replaced = true;
      if (!replaced) expected.emplace_back(key, value);
    }
    expect_entries(options, expected);
    // No item, not even ":x", may leave an entry under the empty key.
    EXPECT_FALSE(options.contains(""));
  }
}

TEST(ExtraOptions, DeclaredDefaultsOverrideTheTable) {
  // A declared range of texts for a flag replaces its outcome whatever the string says.
  std::vector<OptionDefault> declared = {
      {"file_list", {"t", "f"}, "t"},
      {"file_slicing", {"t", "f"}, "f"},
  };
  // file_list ends as "t" in every run here because the table makes it a bool, and a bool never
  // equals a text in the range {"t", "f"}, so true is replaced as well as false. file_slicing
  // takes "f" both when it is absent and when "x" falls outside its range.
  for (const char* param : {"", "file_list:f", "file_list:t", "file_slicing:x"}) {
    SCOPED_TRACE(param);
    auto options = extra_options_parser(param, declared);
    expect_entries(options, {{"file_list", "t"}, {"file_slicing", "f"}});
  }
  // A value inside the declared range survives, which shows that the replacements above come from
  // the range and not from merely declaring the key.
  auto kept = extra_options_parser("file_slicing:t", declared);
  expect_entries(kept, {{"file_slicing", "t"}});
}

TEST(ExtraOptions, WarningsNameTheKeyTheValueAndWhatIsUsed) {
  // A module like the mail module: two declared keys and two settings it takes back.
  const std::vector<OptionDefault> declared = {{"file_slicing", {"t", "f"}, "f"}, {"file_list", {"t", "f"}, "t"}};
  const std::set<std::string> settings = {"user_mailbox_path", "user_inboxes"};
  // The exact warning texts; each case lists them in the order of the items that cause them.
  auto refused = [](const char* key, const char* value, const char* used) {
    return std::string("The extra option '") + key + "' does not take the value '" + value + "': '" + used +
           "' is used instead";
  };
  auto unknown = [](const char* key, const char* value) {
    return std::string("Ignoring the unknown extra option '") + key + "' with the value '" + value + "'";
  };
  struct Case {
    const char* label;
    const char* param_string;
    std::vector<std::string> warnings;
  };
  // Trace of "the later item counts": file_slicing:t replaces file_slicing:x, so the x draws no
  // warning, and last:no replaces last:t and clears the flag with 'f' named as used. In "declared
  // flag cleared", file_list:false is a clean clear for the table flag, but the declaration turns
  // it into "t", so the warning names "t".
  const Case cases[] = {
      {"nothing given", "", {}},
      {"valid declared, standard and setting values",
       "file_slicing:t,file_list:t,last:true,ksd_hash_length:256,ksd_block_size:4096,"
       "without_deployment_restore:no,user_mailbox_path:/m/u.macnt,user_inboxes:u.macnt|u.macnt/INBOX.mslc",
       {}},
      {"empty values ask for the default", "file_slicing:,last,granular_restore:,user_inboxes:", {}},
      {"declared value outside its range", "file_slicing:true", {refused("file_slicing", "true", "f")}},
      {"declared value in another case", "file_slicing:T", {refused("file_slicing", "T", "f")}},
      {"declared flag set", "file_list:true", {}},
      {"declared flag in another case", "file_list:TRUE", {refused("file_list", "TRUE", "t")}},
      {"declared flag cleared, which the module does not take", "file_list:false", {refused("file_list", "false", "t")}},
      {"declared flag given no truth value", "file_list:no", {refused("file_list", "no", "t")}},
      {"standard flag", "last:yes", {refused("last", "yes", "f")}},
      {"standard text outside its values", "ksd_hash_length:128", {refused("ksd_hash_length", "128", "512")}},
      {"misspelt key", "file_slicng:t", {unknown("file_slicng", "t")}},
      {"key in another case", "LAST:t", {unknown("LAST", "t")}},
      {"unknown key without a value", "extra", {unknown("extra", "")}},
      {"the later item counts", "file_slicing:x,file_slicing:t,last:t,last:no", {refused("last", "no", "f")}},
      {"one warning per item, in item order", "zz:1,granular_restore:YES",
       {unknown("zz", "1"), refused("granular_restore", "YES", "no")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The warnings read the used value from the map the parser built with the same declarations,
    // as extra_option_warnings requires.
    OptionValue options = extra_options_parser(c.param_string, declared);
    EXPECT_EQ(extra_option_warnings(c.param_string, options, declared, settings), c.warnings);
  }
}

// Exactly "t" and "true" set a flag and exactly "f" and "false" clear it without a word; an
// empty value takes the flag's default; any other text, letter case aside, clears it with a
// warning that says so.
TEST(ExtraOptions, FlagValuesAndTheirWarnings) {
  // kDefault stands for the flag's own table default, which is true for last and false for the
  // other two flags.
  enum class Truth { kTrue, kFalse, kDefault };
  struct Case {
    const char* value;
    Truth truth;
    bool warned;
  };
  const Case cases[] = {
      {"t", Truth::kTrue, false},      {"true", Truth::kTrue, false},   {"f", Truth::kFalse, false},
      {"false", Truth::kFalse, false}, {"True", Truth::kFalse, true},   {"T", Truth::kFalse, true},
      {"TRUE", Truth::kFalse, true},   {"yes", Truth::kFalse, true},    {"1", Truth::kFalse, true},
      {"", Truth::kDefault, false},    {"tRuE", Truth::kFalse, true},   {"F", Truth::kFalse, true},
      {"FALSE", Truth::kFalse, true},  {"False", Truth::kFalse, true},  {"no", Truth::kFalse, true},
      {"0", Truth::kFalse, true},      {"tru", Truth::kFalse, true},    {"truee", Truth::kFalse, true},
      {"fa", Truth::kFalse, true},     {"t\xc3\xa9", Truth::kFalse, true},
  };
  struct Flag {
    const char* key;
    bool default_truth;
  };
  // Each value is tried on all three standard flags, so both a true and a false default are
  // covered.
  for (const Flag flag : {Flag{"file_list", false}, Flag{"numeric_owner", false}, Flag{"last", true}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(flag.key) + ":" + c.value);
      const std::string param = std::string(flag.key) + ":" + c.value;
      const OptionValue options = extra_options_parser(param);
      // For example, "last:" expects true, "file_list:" expects false and "last:True" expects
      // false.
      const bool truth = c.truth == Truth::kDefault ? flag.default_truth : c.truth == Truth::kTrue;
      expect_entries(options, {{flag.key, truth}});
      std::vector<std::string> expected;
      if (c.warned) {
        // A refused flag text always clears the flag, so the expected warning names 'f' as the
        // value used.
        expected.push_back(std::string("The extra option '") + flag.key + "' does not take the value '" + c.value +
                           "': 'f' is used instead");
      }
      // With no declarations and no setting keys, only the standard table decides.
      EXPECT_EQ(extra_option_warnings(param, options, std::nullopt, {}), expected);
    }
  }
}

// Gives each test its own scratch directory holding one configuration path; write replaces that
// file's content and returns the path.
class ConfigFile : public ::testing::Test {
 protected:
  std::string write(std::string_view text) {
    fixtures::write_file(path_, text);
    return path_;
  }
  fixtures::ScratchDir dir_;
  // Declared after dir_, and members are initialised in declaration order, so the directory
  // already exists when this path is built from it.
  std::string path_ = dir_ / "module.conf";
};

// The required keys used by the exit tests; the error text lists them in set order.
const std::set<std::string> kRequired = {"admin_login", "admin_password"};

TEST_F(ConfigFile, TypedValuesAndDeclaredDefaults) {
  // CG_server_port is 0, which counts as false, so the declared default 106 replaces it.
  write("admin_login: postmaster\nadmin_password: 0123\nCG_server_port: 0\n");
  std::vector<OptionDefault> declared = {{"CG_server_port", {}, 106}, {"script", {}, "/etc/init.d/x"}};
  auto config = config_options_parser(path_, kRequired, declared);
  // The unquoted 0123 is read as a YAML octal number, 1×64 + 2×8 + 3 = 83, while source keeps the
  // text as written.
  EXPECT_EQ(*config.find("admin_password"), OptionValue(83));
  EXPECT_EQ(config.find("admin_password")->source, "0123");
  EXPECT_EQ(*config.find("CG_server_port"), OptionValue(106));
  EXPECT_EQ(*config.find("script"), OptionValue("/etc/init.d/x"));
}

TEST_F(ConfigFile, RequiredKeysThroughAnAnchorAndAMerge) {
  // The anchored mapping is merged into the top level through the << key. The explicit
  // admin_login: root wins over the merged value, and the merge key itself leaves no entry.
  write("defaults: &access\n  admin_login: postmaster\n  admin_password: secret\n<<: *access\nadmin_login: root\n");
  auto config = config_options_parser(path_, kRequired);
  EXPECT_EQ(*config.find("admin_login"), OptionValue("root"));
  EXPECT_EQ(*config.find("admin_password"), OptionValue("secret"));
  EXPECT_EQ(config.find("<<"), nullptr);
}

TEST_F(ConfigFile, RequiredKeyFalseOrAbsentEndsWithStatusTwo) {
  struct Case {
    const char* label;
    const char* text;
  };
  // Each text leaves admin_password false or absent. The false values are YAML words such as no,
  // Off and false, zero numbers, an empty text, list or map, and null written as nothing or ~. The
  // last three cases fail to parse or are not a mapping, which gives the empty map and so misses
  // both keys.
  const Case cases[] = {
      {"no", "admin_login: a\nadmin_password: no\n"},
      {"Off", "admin_login: a\nadmin_password: Off\n"},
      {"false", "admin_login: a\nadmin_password: false\n"},
      {"zero", "admin_login: a\nadmin_password: 0\n"},
      {"zero float", "admin_login: a\nadmin_password: 0.0\n"},
      {"empty text", "admin_login: a\nadmin_password: ''\n"},
      {"empty list", "admin_login: a\nadmin_password: []\n"},
      {"empty map", "admin_login: a\nadmin_password: {}\n"},
      {"no value", "admin_login: a\nadmin_password:\n"},
      {"tilde", "admin_login: a\nadmin_password: ~\n"},
      {"absent", "admin_login: a\n"},
      {"empty file", ""},
      {"yaml error", "admin_login: a\n admin_password: b\n"},
      {"top level is a list", "- admin_login\n- admin_password\n"},
      {"top level is a scalar", "admin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(c.text);
    // The test expects status 2 and an error message that names the file.
    std::string message = "Check the configuration file '" + path_ + "', the necessary information is missing.";
    EXPECT_EXIT((void)config_options_parser(path_, kRequired), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr(message));
  }
}

TEST_F(ConfigFile, DeclaredDefaultNeverSatisfiesARequiredKey) {
  // The password is only declared with a default; required keys are tested before defaults are
  // applied, so the run still ends.
  write("admin_login: a\n");
  std::vector<OptionDefault> declared = {{"admin_password", {}, "secret"}};
  EXPECT_EXIT((void)config_options_parser(path_, kRequired, declared), ::testing::ExitedWithCode(2),
              ::testing::HasSubstr("the necessary information is missing."));
}

TEST_F(ConfigFile, MissingFile) {
  std::string missing = dir_ / "absent.conf";
  // With required keys, a missing file ends the run, and the error lists the whole set of required
  // keys.
  EXPECT_EXIT((void)config_options_parser(missing, kRequired), ::testing::ExitedWithCode(2),
              ::testing::HasSubstr("ERROR: There are no values for the required parameters "
                                   "'{'admin_login', 'admin_password'}' of the configuration file."));
  LogCapture capture;
  // Without required keys, the same missing file gives one warning line and a map holding only the
  // declared default.
  auto config = config_options_parser(missing, std::nullopt, std::vector<OptionDefault>{{"port", {}, 106}});
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].ends_with("WARNING: The module's configuration file '" + missing +
                                           "' was not found."));
  EXPECT_EQ(config, OptionValue(OptionValue::Map{{"port", 106}}));
}

TEST_F(ConfigFile, WhatIsNoRegularFileIsReadAsNoneAndSaidSo) {
  // A named pipe, a link to a device, the scratch directory itself and /dev/null are each no
  // regular file.
  const std::string fifo = dir_ / "fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device_link = dir_ / "device.conf";
  std::filesystem::create_symlink("/dev/null", device_link);
  for (const std::string& path : {dir_.path(), fifo, device_link, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    {
      LogCapture capture;
      // An empty required set, unlike an absent one, is passed here and must not end the run,
      // since only a non-empty set is tested.
      auto config = config_options_parser(path, std::set<std::string>{}, std::vector<OptionDefault>{{"port", {}, 106}});
      EXPECT_EQ(config, OptionValue(OptionValue::Map{{"port", 106}}));
      ASSERT_EQ(capture.lines().size(), 1u);
      EXPECT_TRUE(capture.lines()[0].ends_with("WARNING: The module's configuration file '" + path +
                                               "' is not a regular file."))
          << capture.lines()[0];
    }
    // The same paths with required keys end the run just as a missing file does.
    EXPECT_EXIT((void)config_options_parser(path, kRequired), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("ERROR: There are no values for the required parameters "
                                     "'{'admin_login', 'admin_password'}' of the configuration file."));
  }
}

TEST_F(ConfigFile, UnparsableWithoutRequiredKeysWarnsAndGivesDefaults) {
  struct Case {
    const char* label;
    const char* text;
    const char* reason_part;
  };
  // Three ways to fail the parse; reason_part is a fragment that the logged reason must contain,
  // not the whole reason.
  const Case cases[] = {
      {"syntax", "a: [1\n", "line"},
      {"two documents", "a: 1\n---\na: 2\n", "single document"},
      {"top level list", "- a\n", "not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(c.text);
    LogCapture capture;
    auto config = config_options_parser(path_, std::nullopt, std::vector<OptionDefault>{{"a", {}, 5}});
    EXPECT_EQ(config, OptionValue(OptionValue::Map{{"a", 5}}));
    // The warning is searched for in the whole captured text, so the exact number of lines is not
    // pinned.
    ASSERT_GE(capture.lines().size(), 1u);
    std::string text = capture.text();
    EXPECT_NE(text.find("WARNING: Unable to parse '" + path_ + "'. Reason: "), std::string::npos);
    EXPECT_NE(text.find(c.reason_part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ks
