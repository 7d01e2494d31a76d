// The directory unit and access rights commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// Settings with one entry; the next line is the text the writer must produce for them.
const Value kSettings = Value(Dict{{"Mode", "Local"}});
constexpr const char* kSettingsText = "{\"Mode\" = \"Local\";}";
// A list holding one dictionary, so the expected text nests braces inside parentheses.
const Value kRights = Value(List{Value(Dict{{"Name", "r1"}})});
constexpr const char* kRightsText = "({\"Name\" = \"r1\";})";

// Joins the words before the data with the written data to give the whole expected line; the words
// must end in their own blank.
std::string after(const char* words, const char* written) { return std::string(words) + written; }

// The rows fix where each flag lands. SHARED and REMOTE go between the unit name and the mount
// point, in that order for any mix. SHARED goes at the end for delete and get, and before the
// settings for set.
TEST_F(CommandTableTest, DirectoryUnitCommandsSendTheirLines) {
  expect_lines({
      {"list_directory_units", [](Server& s) { return s.list_directory_units(); }, "LISTDIRECTORYUNITS"},
      {"list_directory_units, shared", [](Server& s) { return s.list_directory_units(true); },
       "LISTDIRECTORYUNITS SHARED"},
      {"create_directory_unit, no flags", [](Server& s) { return s.create_directory_unit("unit1", "o=d1"); },
       "CREATEDIRECTORYUNIT unit1 o=d1"},
      {"create_directory_unit, both flags: SHARED then REMOTE",
       [](Server& s) { return s.create_directory_unit("unit1", "o=d1", true, true); },
       "CREATEDIRECTORYUNIT unit1 SHARED REMOTE o=d1"},
      {"create_directory_unit, shared alone",
       [](Server& s) { return s.create_directory_unit("unit1", "o=d1", true); },
       "CREATEDIRECTORYUNIT unit1 SHARED o=d1"},
      {"create_directory_unit, remote alone",
       [](Server& s) { return s.create_directory_unit("unit1", "o=d1", false, true); },
       "CREATEDIRECTORYUNIT unit1 REMOTE o=d1"},
      {"relocate_directory_unit", [](Server& s) { return s.relocate_directory_unit("unit1", "o=d2"); },
       "RELOCATEDIRECTORYUNIT unit1 o=d2"},
      {"relocate_directory_unit, shared",
       [](Server& s) { return s.relocate_directory_unit("unit1", "o=d2", true); },
       "RELOCATEDIRECTORYUNIT unit1 SHARED o=d2"},
      {"delete_directory_unit", [](Server& s) { return s.delete_directory_unit("unit1"); },
       "DELETEDIRECTORYUNIT unit1"},
      {"delete_directory_unit, shared", [](Server& s) { return s.delete_directory_unit("unit1", true); },
       "DELETEDIRECTORYUNIT unit1 SHARED"},
      {"get_directory_unit", [](Server& s) { return s.get_directory_unit("unit1"); },
       "GETDIRECTORYUNIT unit1"},
      {"get_directory_unit, shared", [](Server& s) { return s.get_directory_unit("unit1", true); },
       "GETDIRECTORYUNIT unit1 SHARED"},
      {"set_directory_unit", [](Server& s) { return s.set_directory_unit("unit1", kSettings); },
       after("SETDIRECTORYUNIT unit1 ", kSettingsText)},
      {"set_directory_unit, an empty dictionary",
       [](Server& s) { return s.set_directory_unit("unit1", Value(Dict{})); }, "SETDIRECTORYUNIT unit1 {}"},
      {"set_directory_unit, shared before the settings",
       [](Server& s) { return s.set_directory_unit("unit1", kSettings, true); },
       after("SETDIRECTORYUNIT unit1 SHARED ", kSettingsText)},
  });
}

// Access rights put SHARED straight after the keyword's blank, and an empty list is written as ().
TEST_F(CommandTableTest, DirectoryAccessRightsCommandsSendTheirLines) {
  expect_lines({
      {"get_directory_access_rights", [](Server& s) { return s.get_directory_access_rights(); },
       "GETDIRECTORYACCESSRIGHTS"},
      {"get_directory_access_rights, shared", [](Server& s) { return s.get_directory_access_rights(true); },
       "GETDIRECTORYACCESSRIGHTS SHARED"},
      {"set_directory_access_rights", [](Server& s) { return s.set_directory_access_rights(kRights); },
       after("SETDIRECTORYACCESSRIGHTS ", kRightsText)},
      {"set_directory_access_rights, shared: the word after the keyword's blank",
       [](Server& s) { return s.set_directory_access_rights(Value(List{}), true); },
       "SETDIRECTORYACCESSRIGHTS SHARED ()"},
  });
}

// Unwritable values fail in the writer with TypeError. A CR or LF in a unit name or a mount point
// fails with ValueError, even when flags are also set; either way nothing is sent.
TEST_F(CommandTableTest, DirectoryCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in unit settings",
       [](Server& s) {
         return s.set_directory_unit("unit1", Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in access rights",
       [](Server& s) { return s.set_directory_access_rights(Value(List{Value(XmlElement{})}), true); },
       typeid(TypeError), std::nullopt},
      {"LF in a unit name", [](Server& s) { return s.delete_directory_unit("unit1\nSHUTDOWN"); },
       typeid(ValueError), std::nullopt},
      {"CR in a mount point",
       [](Server& s) { return s.create_directory_unit("unit1", "o=d1\r", true, true); }, typeid(ValueError),
       std::nullopt},
  });
}

// Flags bind only to bool: a mount point slipped into a flag's place does not compile.
template <class... Args>
concept CanCreateDirectoryUnit = requires(Server& s, Args... args) {
  s.create_directory_unit(args...);
};
// Two bools after the two texts compile.
static_assert(CanCreateDirectoryUnit<const char*, const char*, bool, bool>);
// A bool where the mount point belongs, or a text where a flag belongs, does not compile.
static_assert(!CanCreateDirectoryUnit<const char*, bool, const char*>);
static_assert(!CanCreateDirectoryUnit<const char*, const char*, const char*>);

}  // namespace
}  // namespace mailcli
