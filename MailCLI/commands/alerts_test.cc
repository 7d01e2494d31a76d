// The alerts commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// An alert set and its CLI text.
const Value kAlerts = Value(Dict{{"20240105101500", "Maintenance at noon"}});
// The exact text the writer must produce for kAlerts; rows compare whole lines, so any change to
// the writer's quoting or separators shows up here.
constexpr const char* kAlertsText = "{\"20240105101500\" = \"Maintenance at noon\";}";

TEST_F(CommandTableTest, AlertCommandsSendTheirLines) {
  // Builds an expected line from a head that already ends in its blank, followed by the written
  // alerts.
  const auto with_alerts = [](const char* before) { return std::string(before) + kAlertsText; };
  // The domain rows cover three cases of the optional domain: absent writes nothing, given writes
  // a blank and the name, and empty writes the blank alone. Texts passed to the post and remove
  // calls go out as given, quotes included. The server and cluster post calls have no ALERT word.
  expect_lines({
      {"get_domain_alerts, no domain", [](Server& s) { return s.get_domain_alerts(); }, "GETDOMAINALERTS"},
      {"get_domain_alerts, domain", [](Server& s) { return s.get_domain_alerts("d1"); },
       "GETDOMAINALERTS d1"},
      {"get_domain_alerts, empty domain", [](Server& s) { return s.get_domain_alerts(""); },
       "GETDOMAINALERTS "},
      {"set_domain_alerts, no domain", [](Server& s) { return s.set_domain_alerts(kAlerts); },
       with_alerts("SETDOMAINALERTS ")},
      {"set_domain_alerts, domain between the word and the alerts",
       [](Server& s) { return s.set_domain_alerts(kAlerts, "d1"); }, with_alerts("SETDOMAINALERTS d1 ")},
      {"set_domain_alerts, empty set", [](Server& s) { return s.set_domain_alerts(Value(Dict{})); },
       "SETDOMAINALERTS {}"},
      {"post_domain_alert", [](Server& s) { return s.post_domain_alert("d1", "\"Mail is back\""); },
       "POSTDOMAINALERT d1 ALERT \"Mail is back\""},
      {"remove_domain_alert", [](Server& s) { return s.remove_domain_alert("d1", "20240105101500"); },
       "REMOVEDOMAINALERT d1 ALERT 20240105101500"},
      {"get_account_alerts", [](Server& s) { return s.get_account_alerts("u1@d1"); },
       "GETACCOUNTALERTS u1@d1"},
      {"set_account_alerts, the caller's text unchanged",
       [](Server& s) { return s.set_account_alerts("u1@d1", kAlertsText); },
       with_alerts("SETACCOUNTALERTS u1@d1 ")},
      {"set_account_alerts, empty text leaves the blank",
       [](Server& s) { return s.set_account_alerts("u1@d1", ""); }, "SETACCOUNTALERTS u1@d1 "},
      {"post_account_alert", [](Server& s) { return s.post_account_alert("u1@d1", "Quota"); },
       "POSTACCOUNTALERT u1@d1 ALERT Quota"},
      {"remove_account_alert", [](Server& s) { return s.remove_account_alert("u1@d1", "20240105101500"); },
       "REMOVEACCOUNTALERT u1@d1 ALERT 20240105101500"},
      {"get_server_alerts", [](Server& s) { return s.get_server_alerts(); }, "GETSERVERALERTS"},
      {"set_server_alerts", [](Server& s) { return s.set_server_alerts(kAlerts); },
       with_alerts("SETSERVERALERTS ")},
      {"set_server_alerts, empty set", [](Server& s) { return s.set_server_alerts(Value(Dict{})); },
       "SETSERVERALERTS {}"},
      {"post_server_alert, no ALERT word, blanks unquoted",
       [](Server& s) { return s.post_server_alert("Mail is back"); }, "POSTSERVERALERT Mail is back"},
      {"remove_server_alert", [](Server& s) { return s.remove_server_alert("20240105101500"); },
       "REMOVESERVERALERT 20240105101500"},
      {"get_cluster_alerts", [](Server& s) { return s.get_cluster_alerts(); }, "GETCLUSTERALERTS"},
      {"set_cluster_alerts", [](Server& s) { return s.set_cluster_alerts(kAlerts); },
       with_alerts("SETCLUSTERALERTS ")},
      {"post_cluster_alert", [](Server& s) { return s.post_cluster_alert("\"Mail is back\""); },
       "POSTCLUSTERALERT \"Mail is back\""},
      {"remove_cluster_alert", [](Server& s) { return s.remove_cluster_alert("20240105101500"); },
       "REMOVECLUSTERALERT 20240105101500"},
  });
}

// Each refusal happens before sending. An XmlElement inside the alerts fails in the writer with
// TypeError, and a CR or LF in a raw text fails with ValueError, even in set_account_alerts, whose
// text skips the writer.
TEST_F(CommandTableTest, AlertCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in domain alerts",
       [](Server& s) {
         // The domain here is valid, so the failure can only come from the writer.
         return s.set_domain_alerts(Value(Dict{{"t", Value(XmlElement{})}}), "d1");
       },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in cluster alerts",
       [](Server& s) {
         return s.set_cluster_alerts(Value(Dict{{"t", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"LF in the account's raw alert text",
       [](Server& s) { return s.set_account_alerts("u1", "{}\nDELETEACCOUNT u1"); }, typeid(ValueError),
       std::nullopt},
      {"CR in an alert", [](Server& s) { return s.post_server_alert("hello\r"); }, typeid(ValueError),
       std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
