// The groups, forwarders, named tasks and account rights commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// A settings dictionary and its CLI text, for the rows that only carry one through.
const Value kSettings = Value(Dict{{"RealName", "Sales"}});
// Written form of kSettings, used to build the expected lines by concatenation: braces, the quoted
// key, " = ", the quoted value and a closing semicolon.
constexpr const char* kSettingsText = "{\"RealName\" = \"Sales\";}";

// The group rows pin down spacing. create_group puts its settings straight after the name with no
// blank, while set_group puts one blank before them. Settings given as a null Value add nothing,
// but an empty Dict still writes {}. An empty domain string is not the same as no domain: it keeps
// the blank after the keyword.
TEST_F(CommandTableTest, GroupCommandsSendTheirLines) {
  // Each row gives a label, a call made on the Server, and the exact command line that call is
  // expected to produce.
  expect_lines({
      {"list_groups, no domain: the bare keyword", [](Server& s) { return s.list_groups(); }, "LISTGROUPS"},
      {"list_groups, empty domain: a trailing blank", [](Server& s) { return s.list_groups(""); }, "LISTGROUPS "},
      {"list_groups, domain", [](Server& s) { return s.list_groups("d1"); }, "LISTGROUPS d1"},
      {"create_group, no settings", [](Server& s) { return s.create_group("g1@d1"); }, "CREATEGROUP g1@d1"},
      {"create_group, settings right after the name",
       [](Server& s) { return s.create_group("g1", kSettings); },
       std::string("CREATEGROUP g1") + kSettingsText},
      {"create_group, settings given as a null value add nothing",
       [](Server& s) { return s.create_group("g1", Value()); }, "CREATEGROUP g1"},
      {"create_group, empty settings", [](Server& s) { return s.create_group("g1", Value(Dict{})); },
       "CREATEGROUP g1{}"},
      {"rename_group, lower-case into", [](Server& s) { return s.rename_group("g1", "g2@d1"); },
       "RENAMEGROUP g1 into g2@d1"},
      {"delete_group", [](Server& s) { return s.delete_group("g1"); }, "DELETEGROUP g1"},
      {"get_group", [](Server& s) { return s.get_group("g1"); }, "GETGROUP g1"},
      {"set_group, one blank before the settings", [](Server& s) { return s.set_group("g1", kSettings); },
       std::string("SETGROUP g1 ") + kSettingsText},
  });
}

// The case of clause words differs by command: forwarders rename with INTO, groups with into.
// find_forwarders takes its domain as plain text rather than as an optional, so an empty domain
// leaves two blanks between the keyword and the address.
TEST_F(CommandTableTest, ForwarderCommandsSendTheirLines) {
  expect_lines({
      {"list_forwarders, no domain", [](Server& s) { return s.list_forwarders(); }, "LISTFORWARDERS"},
      {"list_forwarders, empty domain", [](Server& s) { return s.list_forwarders(""); }, "LISTFORWARDERS "},
      {"list_forwarders, domain", [](Server& s) { return s.list_forwarders("d1"); }, "LISTFORWARDERS d1"},
      {"create_forwarder", [](Server& s) { return s.create_forwarder("f1", "u1@d2"); },
       "CREATEFORWARDER f1 TO u1@d2"},
      {"rename_forwarder, capital INTO", [](Server& s) { return s.rename_forwarder("f1", "f2"); },
       "RENAMEFORWARDER f1 INTO f2"},
      {"delete_forwarder", [](Server& s) { return s.delete_forwarder("f1"); }, "DELETEFORWARDER f1"},
      {"get_forwarder", [](Server& s) { return s.get_forwarder("f1@d1"); }, "GETFORWARDER f1@d1"},
      {"find_forwarders, one blank and no word between", [](Server& s) { return s.find_forwarders("d1", "u1@d2"); },
       "FINDFORWARDERS d1 u1@d2"},
      {"find_forwarders, empty domain: two blanks", [](Server& s) { return s.find_forwarders("", "u1@d2"); },
       "FINDFORWARDERS  u1@d2"},
  });
}

// A new named task names its owner after FOR. Account rights go out as a parenthesised list of
// quoted strings, separated by a comma and a blank. An empty List writes () rather than being
// dropped. Blanks inside a name are neither quoted nor refused.
TEST_F(CommandTableTest, NamedTaskAndAccountRightsCommandsSendTheirLines) {
  expect_lines({
      {"list_domain_named_tasks, no domain", [](Server& s) { return s.list_domain_named_tasks(); },
       "LISTDOMAINNAMEDTASKS"},
      {"list_domain_named_tasks, empty domain", [](Server& s) { return s.list_domain_named_tasks(""); },
       "LISTDOMAINNAMEDTASKS "},
      {"list_domain_named_tasks, domain", [](Server& s) { return s.list_domain_named_tasks("d1"); },
       "LISTDOMAINNAMEDTASKS d1"},
      {"list_account_named_tasks", [](Server& s) { return s.list_account_named_tasks("u1@d1"); },
       "LISTACCOUNTNAMEDTASKS u1@d1"},
      {"create_named_task", [](Server& s) { return s.create_named_task("t1@d1", "u1"); },
       "CREATENAMEDTASK t1@d1 FOR u1"},
      {"rename_named_task, lower-case into", [](Server& s) { return s.rename_named_task("t1", "t2"); },
       "RENAMENAMEDTASK t1 into t2"},
      {"delete_named_task", [](Server& s) { return s.delete_named_task("t1"); }, "DELETENAMEDTASK t1"},
      {"get_named_task", [](Server& s) { return s.get_named_task("t1"); }, "GETNAMEDTASK t1"},
      {"update_named_task", [](Server& s) { return s.update_named_task("t1", kSettings); },
       std::string("UPDATENAMEDTASK t1 ") + kSettingsText},
      {"set_account_rights", [](Server& s) { return s.set_account_rights("u1@d1", Value(List{"Domain", "Mail"})); },
       "SETACCOUNTRIGHTS u1@d1 (\"Domain\", \"Mail\")"},
      {"set_account_rights, empty list removes every right",
       [](Server& s) { return s.set_account_rights("u1", Value(List{})); }, "SETACCOUNTRIGHTS u1 ()"},
      {"a name with a blank goes in unchanged", [](Server& s) { return s.delete_named_task("t 1"); },
       "DELETENAMEDTASK t 1"},
  });
}

// In each row the call is expected to throw before any line is sent. TypeError is expected when
// the data writer meets a value it cannot write, even when that value is nested inside a
// dictionary or list. ValueError is expected when a name, an address or an optional domain holds
// CR or LF, because a line break would end the command early and let the rest read as a second
// command.
TEST_F(CommandTableTest, GroupForwarderAndTaskCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in optional group settings",
       [](Server& s) { return s.create_group("g1", Value(Dict{{"x", Value(XmlElement{})}})); },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in the rights",
       [](Server& s) { return s.set_account_rights("u1", Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"LF in a group name", [](Server& s) { return s.delete_group("g1\nDELETEGROUP g2"); }, typeid(ValueError),
       std::nullopt},
      {"CR in a forwarding address", [](Server& s) { return s.create_forwarder("f1", "u1@d2\r"); },
       typeid(ValueError), std::nullopt},
      {"LF in an optional domain", [](Server& s) { return s.list_domain_named_tasks("d1\n"); },
       typeid(ValueError), std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
