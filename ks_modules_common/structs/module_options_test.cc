// Module options record: completion step, defaults and the small templates.
#include "ks_modules_common/structs/module_options.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

// Flags of the specific options, in the order the parser holds them.
std::vector<std::string> specific_flags(const KSModuleOptions& options) {
  // A flag counts as present when it parses either with a value or on its own, which covers both
  // options that take a value and plain switches. The result follows the fixed list, so the order
  // is checked through the help text instead.
  std::vector<std::string> flags;
  for (const char* flag : {"-A", "-R", "-c", "-l", "-L", "-C", "-k"}) {
    if (!options.parser.parse({flag, "v"}).error || !options.parser.parse({flag}).error) flags.push_back(flag);
  }
  return flags;
}

// With only the author given, the defaults (browsable, cryptography, no replicas) leave just -C
// and -k; turning browsing off and replicas on adds the rest.
TEST(ModuleOptionsTest, CapabilitiesChooseTheSpecificOptions) {
  struct Case {
    const char* label;
    KSModuleOptionsFields fields;
    std::vector<std::string> flags;
    const char* help_order;  // specific entries as the help lists them
  };
  const Case cases[] = {
      {"author only", {.author = "a"}, {"-C", "-k"}, "-C-k"},
      {"everything",
       {.author = "a", .browsable_supported = false, .replica_supported = true},
       {"-A", "-R", "-c", "-l", "-L", "-C", "-k"},
       "-A-R-c-l-L-C-k"},
      {"nothing", {.author = "a", .cryptography_supported = false}, {}, ""},
  };
  for (const Case& c : cases) {
    const KSModuleOptions options(c.fields);
    EXPECT_EQ(specific_flags(options), c.flags) << c.label;
    KSModuleOptions copy = options;
    const std::string help = copy.parser.help_text();
    std::string order;
    // Each option line of the specific section starts with a newline and two blanks, so the two
    // characters from line + 3 are its flag; for example, "\n  -C ..." gives "-C".
    if (size_t at = help.find("specific arguments:\n"); at != std::string::npos) {
      for (size_t line = help.find("\n  -", at); line != std::string::npos; line = help.find("\n  -", line + 1)) {
        order += help.substr(line + 3, 2);
      }
    }
    EXPECT_EQ(order, c.help_order) << c.label;
  }
}

// A module declaring autonomous support still ends with it off, and the parser takes the author.
TEST(ModuleOptionsTest, AutonomousModeIsAlwaysOff) {
  const KSModuleOptions options({.author = "a", .autonomous_mode_supported = true});
  EXPECT_FALSE(options.autonomous_mode_supported);
  EXPECT_EQ(options.parser.author, "a");
}

// There are nineteen entries: the eighteen declared fields without module_setting_keys, then the
// parser. The key set given as {"b", "a"} renders sorted, and the absent config defaults render as
// None.
TEST(ModuleOptionsTest, DebugFieldsInDeclarationOrderThenParser) {
  const KSModuleOptions options({.author = "a",
                                 .config_file_required_keys = std::set<std::string>{"b", "a"},
                                 .extra_options_defaults_collection =
                                     std::vector<OptionDefault>{{"file_list", {"t", "f"}, "t"}}});
  const std::vector<RecordField> fields = options.debug_fields();
  ASSERT_EQ(fields.size(), 19u);
  EXPECT_EQ(fields.front().name, "author");
  EXPECT_EQ(fields[13].value.str(), "{'a', 'b'}");
  EXPECT_EQ(fields[14].value.str(), "None");
  EXPECT_EQ(fields[15].value.str(),
            "[OptionDefault(option_name='file_list', check_range=['t', 'f'], default_value='t')]");
  EXPECT_EQ(fields[17].name, "ksfd_only_full_backup");
  EXPECT_EQ(fields.back().name, "parser");
}

TEST(ModuleOptionsTest, KeySetRendering) {
  EXPECT_EQ(render_key_set(std::nullopt), "None");
  EXPECT_EQ(render_key_set(std::set<std::string>{}), "None");
  EXPECT_EQ(render_key_set(std::set<std::string>{"admin_login"}), "{'admin_login'}");
}

// An integer default renders without quotes, unlike text values, and an omitted default stays
// null; a new buffer's meta is an empty map that accepts set.
TEST(TemplatesTest, Defaults) {
  const BackupData data{.process_status = 6};
  EXPECT_FALSE(data.backup_list.has_value());
  EXPECT_EQ(data.relative_path, "/");
  const OptionDefault port{"CG_server_port", {}, 106};
  EXPECT_EQ(port.render(), "OptionDefault(option_name='CG_server_port', check_range=[], default_value=106)");
  EXPECT_TRUE((OptionDefault{"k", {}}.default_value.is_null()));
  KSModuleBuffer buffer;
  EXPECT_TRUE(buffer.meta.is_map());
  EXPECT_TRUE(buffer.meta.as_map().empty());
  buffer.meta.set("stubs", true);
  EXPECT_EQ(*buffer.meta.find("stubs"), OptionValue(true));
}

}  // namespace
}  // namespace ks
