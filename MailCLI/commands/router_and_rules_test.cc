// The rules, router and server settings commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// One rule (priority and name) and its CLI text.
const Value kRules = Value(List{Value(List{5, "r1"})});
// The integer 5 is written with a leading # and the string in double quotes; each rule is a
// parenthesized list inside the outer list.
constexpr const char* kRulesText = "((#5, \"r1\"))";
// One key mapped to one string, shared by every settings row in this file.
const Value kSettings = Value(Dict{{"Relay", "Enabled"}});
// Key and value are both quoted, joined by " = ", and the pair is closed by ";" inside braces.
constexpr const char* kSettingsText = "{\"Relay\" = \"Enabled\";}";
// A router table as the caller gives it: already quoted, lines joined by the \e escape.
constexpr const char* kTable = "\"<a@d1> = b@d2\\e<*@d3> = d4\"";

// Joins a keyword, which carries its own trailing blank, to the expected written argument, so
// after("SETROUTERTABLE ", kTable) is that keyword followed by the quoted table.
std::string after(const char* words, const char* written) { return std::string(words) + written; }

// Every set row here shares kRules, so the rows differ only in keyword and each must give the same
// written list after it.
TEST_F(CommandTableTest, RulesCommandsSendTheirLines) {
  expect_lines({
      {"get_server_mail_rules", [](Server& s) { return s.get_server_mail_rules(); }, "GETSERVERMAILRULES"},
      {"set_server_mail_rules", [](Server& s) { return s.set_server_mail_rules(kRules); },
       after("SETSERVERMAILRULES ", kRulesText)},
      {"set_server_mail_rules with an empty list",
       [](Server& s) { return s.set_server_mail_rules(Value(List{})); }, "SETSERVERMAILRULES ()"},
      {"get_cluster_mail_rules", [](Server& s) { return s.get_cluster_mail_rules(); }, "GETCLUSTERMAILRULES"},
      {"set_cluster_mail_rules", [](Server& s) { return s.set_cluster_mail_rules(kRules); },
       after("SETCLUSTERMAILRULES ", kRulesText)},
      {"get_server_signal_rules", [](Server& s) { return s.get_server_signal_rules(); },
       "GETSERVERSIGNALRULES"},
      {"set_server_signal_rules", [](Server& s) { return s.set_server_signal_rules(kRules); },
       after("SETSERVERSIGNALRULES ", kRulesText)},
      {"get_cluster_signal_rules", [](Server& s) { return s.get_cluster_signal_rules(); },
       "GETCLUSTERSIGNALRULES"},
      {"set_cluster_signal_rules", [](Server& s) { return s.set_cluster_signal_rules(kRules); },
       after("SETCLUSTERSIGNALRULES ", kRulesText)},
  });
}

// The router table rows show that set_router_table adds nothing: the quoted table and an unquoted
// one both go out exactly as passed, and the escape in kTable stays as the two characters
// backslash and e.
TEST_F(CommandTableTest, RouterAndServerSettingsCommandsSendTheirLines) {
  // Settings rows reuse kSettings for server, router and cluster router commands, so one expected
  // text checks data writing for all of them.
  expect_lines({
      {"get_router_table", [](Server& s) { return s.get_router_table(); }, "GETROUTERTABLE"},
      {"set_router_table, the quoted table goes in byte for byte",
       [](Server& s) { return s.set_router_table(kTable); }, after("SETROUTERTABLE ", kTable)},
      {"set_router_table, a table without quotes is sent without quotes",
       [](Server& s) { return s.set_router_table("<a@d1> = b@d2"); }, "SETROUTERTABLE <a@d1> = b@d2"},
      {"get_cluster_router_table", [](Server& s) { return s.get_cluster_router_table(); },
       "GETCLUSTERROUTERTABLE"},
      {"set_cluster_router_table", [](Server& s) { return s.set_cluster_router_table(kTable); },
       after("SETCLUSTERROUTERTABLE ", kTable)},
      {"get_router_settings", [](Server& s) { return s.get_router_settings(); }, "GETROUTERSETTINGS"},
      {"set_router_settings", [](Server& s) { return s.set_router_settings(kSettings); },
       after("SETROUTERSETTINGS ", kSettingsText)},
      {"get_cluster_router_settings", [](Server& s) { return s.get_cluster_router_settings(); },
       "GETCLUSTERROUTERSETTINGS"},
      {"set_cluster_router_settings", [](Server& s) { return s.set_cluster_router_settings(kSettings); },
       after("SETCLUSTERROUTERSETTINGS ", kSettingsText)},
      {"get_server_settings", [](Server& s) { return s.get_server_settings(); }, "GETSERVERSETTINGS"},
      {"update_server_settings", [](Server& s) { return s.update_server_settings(kSettings); },
       after("UPDATESERVERSETTINGS ", kSettingsText)},
      {"update_server_settings with an empty dictionary",
       [](Server& s) { return s.update_server_settings(Value(Dict{})); }, "UPDATESERVERSETTINGS {}"},
  });
}

// TypeError comes from a value the writer refuses, even one nested in a list or under a dictionary
// key, while ValueError comes from a CR or LF in raw table text.
TEST_F(CommandTableTest, RulesAndRouterCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in the rules",
       [](Server& s) { return s.set_cluster_signal_rules(Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in the settings",
       [](Server& s) {
         // The XmlElement sits one level down, under the key "x", so the refusal must reach nested
         // values and not only the top-level one.
         return s.set_router_settings(Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"a raw LF in a router table", [](Server& s) { return s.set_router_table("\"<a> = b\n<c> = d\""); },
       typeid(ValueError), std::nullopt},
      {"a CR in a cluster router table",
       [](Server& s) { return s.set_cluster_router_table("\"<a> = b\r\""); }, typeid(ValueError),
       std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
