// Debug printer: rendering of a record and the one DEBUG record it logs.
#include "ks_modules_common/utils/debug_printer.h"

#include <gtest/gtest.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/structs/module_arguments.h"

namespace ks {
namespace {

TEST(DebugPrinterTest, Rendering) {
  struct Case { const char* label; std::vector<RecordField> fields; const char* expected; };
  const Case cases[] = {
      {"all empty texts", {{"a", ""}, {"b", ""}}, "Collection of R:\n[]"},
      {"false, zero, none and empty list are shown",
       {{"f", false}, {"z", 0}, {"n", OptionValue()}, {"l", OptionValue::list()}, {"e", ""}},
       "Collection of R:\n[f: 'False',\nz: '0',\nn: 'None',\nl: '[]',\n]"},
      {"texts unescaped, lists quoted inside",
       {{"t", "it's\nx"}, {"l", OptionValue::list({"a", 2})}},
       "Collection of R:\n[t: 'it's\nx',\nl: '['a', 2]',\n]"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_debug_record("R", c.fields), c.expected) << c.label;
}

TEST(DebugPrinterTest, ArgumentsOfAFullBackup) {
  // Setting full makes type_of_backup render as '1' at the end, where default arguments give
  // 'None'.
  const KSModuleArguments arguments({.full = true, .resource = "dom/user.macnt"});
  const std::string text = render_debug_record(KSModuleArguments::kDisplayName, arguments.debug_fields());
  // Only the start and the end are compared, so the fields from show_restore_values to
  // check_local_restrictions can change without breaking the test.
  EXPECT_TRUE(text.starts_with("Collection of Kestrune Module Arguments:\n[full: 'True',\nincr: 'False',\n"
                               "check_client: 'False',\nresource: 'dom/user.macnt',\nshow_restore_values: "))
      << text;
  EXPECT_TRUE(text.ends_with("check_local_restrictions: 'False',\ntype_of_backup: '1',\n]")) << text;
}

TEST(DebugPrinterTest, LogsOneDebugRecordOnlyInDebugMode) {
  const KSModuleArguments arguments;
  {
    // With debug logging off, the DEBUG record is dropped and nothing is captured.
    LogCapture capture(false);
    print_debug_variables(arguments);
    EXPECT_TRUE(capture.lines().empty());
  }
  LogCapture capture(true);
  print_debug_variables(arguments);
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string& line = capture.lines()[0];
  // The record's prefix names the file, method and line where KS_LOG_DEBUG ran, here
  // print_debug_variables in debug_printer.
  EXPECT_NE(line.find(" DEBUG: [file: debug_printer, method: print_debug_variables, line_num: "), std::string::npos)
      << line;
  EXPECT_NE(line.find("]: Collection of Kestrune Module Arguments:\n[full: 'False',\n"), std::string::npos);
  EXPECT_TRUE(line.ends_with("type_of_backup: 'None',\n]")) << line;
}

}  // namespace
}  // namespace ks
