// The account commands (rights, info, preferences, ACL, presence): their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"
#include "tools/cli_server.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// A preferences dictionary and its CLI text, for the rows that only carry one through.
const Value kPrefs = Value(Dict{{"TimeZone", "HostOS"}});
// The writer's text for a dictionary: braces around it, key and text value each quoted, joined by
// " = " and ended by ";".
constexpr const char* kPrefsText = "{\"TimeZone\" = \"HostOS\";}";
// An access control list and its CLI text.
const Value kACL = Value(Dict{{"u2", "+lr"}});
// The same dictionary form, for an access list that maps u2 to "+lr".
constexpr const char* kACLText = "{\"u2\" = \"+lr\";}";

TEST_F(CommandTableTest, AccountRightsInfoAndPreferencesSendTheirLines) {
  // get_account_info always sends the blank after the name. An empty key name still sends "Key ".
  // A key list given as a null Value counts as left out, so a key name next to it is accepted and
  // sent alone.
  expect_lines({
      {"get_account_rights", [](Server& s) { return s.get_account_rights("u1@d1"); },
       "GETACCOUNTRIGHTS u1@d1"},
      {"get_account_info, no key: the blank after the name stays",
       [](Server& s) { return s.get_account_info("u1"); }, "GETACCOUNTINFO u1 "},
      {"get_account_info, key name", [](Server& s) { return s.get_account_info("u1", "LastLogin"); },
       "GETACCOUNTINFO u1 Key LastLogin"},
      {"get_account_info, empty key name still sends Key",
       [](Server& s) { return s.get_account_info("u1", ""); }, "GETACCOUNTINFO u1 Key "},
      {"get_account_info, key list",
       [](Server& s) { return s.get_account_info("*", std::nullopt, Value(List{"LastLogin", "Name"})); },
       "GETACCOUNTINFO * (\"LastLogin\", \"Name\")"},
      {"get_account_info, key list given as a null value counts as left out",
       [](Server& s) { return s.get_account_info("u1", "Name", Value()); }, "GETACCOUNTINFO u1 Key Name"},
      {"get_account_info, empty key list",
       [](Server& s) { return s.get_account_info("u1", std::nullopt, Value(List{})); },
       "GETACCOUNTINFO u1 ()"},
      {"get_account_prefs", [](Server& s) { return s.get_account_prefs("u1"); }, "GETACCOUNTPREFS u1"},
      {"update_account_prefs", [](Server& s) { return s.update_account_prefs("u1", kPrefs); },
       std::string("UPDATEACCOUNTPREFS u1 ") + kPrefsText},
      {"set_account_prefs", [](Server& s) { return s.set_account_prefs("u1", kPrefs); },
       std::string("SETACCOUNTPREFS u1 ") + kPrefsText},
      {"set_account_prefs with an empty dictionary",
       [](Server& s) { return s.set_account_prefs("u1", Value(Dict{})); }, "SETACCOUNTPREFS u1 {}"},
      {"get_account_effective_prefs", [](Server& s) { return s.get_account_effective_prefs("u1"); },
       "GETACCOUNTEFFECTIVEPREFS u1"},
      {"kill_account_sessions", [](Server& s) { return s.kill_account_sessions("u1"); },
       "KILLACCOUNTSESSIONS u1"},
      {"set_account_settings", [](Server& s) { return s.set_account_settings("u1", kPrefs); },
       std::string("SETACCOUNTSETTINGS u1 ") + kPrefsText},
      {"get_account_presence", [](Server& s) { return s.get_account_presence("u1"); },
       "GETACCOUNTPRESENCE u1"},
      {"a name with a blank goes in unchanged", [](Server& s) { return s.get_account_presence("u 1"); },
       "GETACCOUNTPRESENCE u 1"},
  });
}

TEST_F(CommandTableTest, AccountACLCommandsPlaceTheirAuthClause) {
  // With an empty AUTH name, set_account_ACL sends the blank after the name, then "AUTH ",
  // nothing, and a blank before the list. That gives the two blanks in "SETACCOUNTACL * AUTH  {}".
  // get_account_ACL and account_ACL_rights still send the clause, ending in "AUTH ".
  expect_lines({
      {"get_account_ACL, no AUTH", [](Server& s) { return s.get_account_ACL("u1"); }, "GETACCOUNTACL u1"},
      {"get_account_ACL, AUTH", [](Server& s) { return s.get_account_ACL("u1", "a1"); },
       "GETACCOUNTACL u1 AUTH a1"},
      {"get_account_ACL, empty AUTH name still sends the clause",
       [](Server& s) { return s.get_account_ACL("u1", ""); }, "GETACCOUNTACL u1 AUTH "},
      {"set_account_ACL, no AUTH: one blank before the list",
       [](Server& s) { return s.set_account_ACL("u1", kACL); }, std::string("SETACCOUNTACL u1 ") + kACLText},
      {"set_account_ACL, AUTH goes before the list", [](Server& s) { return s.set_account_ACL("u1", kACL, "a1"); },
       std::string("SETACCOUNTACL u1 AUTH a1 ") + kACLText},
      {"set_account_ACL, empty AUTH name", [](Server& s) { return s.set_account_ACL("*", Value(Dict{}), ""); },
       "SETACCOUNTACL * AUTH  {}"},
      {"account_ACL_rights", [](Server& s) { return s.account_ACL_rights("u1", "a1"); },
       "GETACCOUNTACLRIGHTS u1 AUTH a1"},
      {"account_ACL_rights, empty AUTH name still sends the clause",
       [](Server& s) { return s.account_ACL_rights("u1", ""); }, "GETACCOUNTACLRIGHTS u1 AUTH "},
  });
}

TEST_F(CommandTableTest, AccountDetailCommandsRefuseBeforeSending) {
  // The exact message of the both-keys refusal, shared by the three rows that give both keys.
  const std::string both_keys = "You can not use \"key_name\" and \"key_list\" parameters at the same time";
  // The both-keys check counts presence, not content, so an empty name with an empty list is still
  // both. It also runs before the account name is checked, so a name holding LF gets
  // AttributeError, not ValueError. The TypeError rows show that an element nested in a list or
  // dictionary is refused before anything is sent.
  expect_refusals({
      {"get_account_info with both keys",
       [](Server& s) { return s.get_account_info("u1", "Name", Value(List{"LastLogin"})); },
       typeid(AttributeError), both_keys},
      {"get_account_info with both keys empty: given all the same",
       [](Server& s) { return s.get_account_info("u1", "", Value(List{})); }, typeid(AttributeError),
       both_keys},
      {"the key check comes before the account name is looked at",
       [](Server& s) { return s.get_account_info("u1\nKILLACCOUNTSESSIONS u2", "", Value(List{})); },
       typeid(AttributeError), both_keys},
      {"a value the writer refuses, in the key list",
       [](Server& s) { return s.get_account_info("u1", std::nullopt, Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in the ACL",
       [](Server& s) { return s.set_account_ACL("u1", Value(Dict{{"u2", Value(XmlElement{})}}), "a1"); },
       typeid(TypeError), std::nullopt},
      {"LF in an account name", [](Server& s) { return s.get_account_rights("u1\nKILLACCOUNTSESSIONS u2"); },
       typeid(ValueError), std::nullopt},
      {"CR in a key name", [](Server& s) { return s.get_account_info("u1", "Name\r"); }, typeid(ValueError),
       std::nullopt},
      {"LF in an AUTH name", [](Server& s) { return s.set_account_ACL("u1", kACL, "a1\n"); },
       typeid(ValueError), std::nullopt},
      {"NUL in a required AUTH name", [](Server& s) { return s.account_ACL_rights("u1", std::string("a\0b", 3)); },
       typeid(ValueError), std::nullopt},
  });
}

// An account without a presence status is answered with the bare null word, and an info
// element stored as a number with the bare number: each comes back as that value.
TEST(AccountDetailReplies, BareTypedValuesComeBackAsTheValue) {
  stand_in::ServerScript script;
  // "#NULL#" is the bare null word; the body compares equal to a default Value.
  script.replies.push_back(stand_in::ScriptedReply::raw("200 #NULL#\r\n"));
  // "#5" is a bare number and is read back as Value(5).
  script.replies.push_back(stand_in::ScriptedReply::raw("200 #5\r\n"));
  stand_in::CliServer stand_in(std::move(script));
  stand_in.start();
  Server server("127.0.0.1", stand_in.port());
  server.connect();
  server.login("admin", "pw");

  EXPECT_EQ(server.get_account_presence("u1").body, Value());
  EXPECT_EQ(server.get_account_info("u1", "LoginCount").body, Value(5));
  server.disconnect();
  stand_in.stop();
}

}  // namespace
}  // namespace mailcli
