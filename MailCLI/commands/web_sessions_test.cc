// The web and XIMSS session commands: their lines and refusals.
#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// These rows fix the clause order of every session command and show how empty and absent optionals
// differ.
TEST_F(CommandTableTest, SessionCommandsSendTheirLines) {
  // The empty-original-address row shows that an empty string is sent together with its FOR word,
  // unlike std::nullopt.
  expect_lines({
      {"create_web_user_session, required only",
       [](Server& s) { return s.create_web_user_session("u1@d1", "10.0.0.5"); },
       "CREATEWEBUSERSESSION u1@d1 ADDRESS 10.0.0.5"},
      {"create_web_user_session, FOR, mode word, SKIN in that order",
       [](Server& s) { return s.create_web_user_session("u1@d1", "10.0.0.5", "192.168.1.9", "Blue", "WML"); },
       "CREATEWEBUSERSESSION u1@d1 ADDRESS 10.0.0.5 FOR 192.168.1.9 WML SKIN Blue"},
      {"create_web_user_session, empty original address alone",
       [](Server& s) { return s.create_web_user_session("u1@d1", "10.0.0.5", ""); },
       "CREATEWEBUSERSESSION u1@d1 ADDRESS 10.0.0.5 FOR "},
      {"create_web_user_session, IMode alone",
       [](Server& s) {
         // The mode is the fifth argument, so the skin and original address are passed as
         // std::nullopt to reach it, and only the bare mode word appears.
         return s.create_web_user_session("u1@d1", "10.0.0.5", std::nullopt, std::nullopt, "IMode");
       },
       "CREATEWEBUSERSESSION u1@d1 ADDRESS 10.0.0.5 IMode"},
      {"create_web_user_session, skin alone",
       [](Server& s) { return s.create_web_user_session("u1@d1", "10.0.0.5", std::nullopt, "Blue"); },
       "CREATEWEBUSERSESSION u1@d1 ADDRESS 10.0.0.5 SKIN Blue"},
      {"create_XIMSS_session", [](Server& s) { return s.create_XIMSS_session("u1@d1", "10.0.0.5"); },
       "CREATEXIMSSSESSION u1@d1 ADDRESS 10.0.0.5"},
      {"create_XIMSS_session, original address",
       [](Server& s) { return s.create_XIMSS_session("u1@d1", "10.0.0.5", "192.168.1.9"); },
       "CREATEXIMSSSESSION u1@d1 ADDRESS 10.0.0.5 FOR 192.168.1.9"},
      {"find_account_session, account only", [](Server& s) { return s.find_account_session("u1@d1"); },
       "FINDACCOUNTSESSION u1@d1"},
      {"find_account_session, every filter",
       [](Server& s) {
         // With every filter given, the expected line follows session_filters' fixed order:
         // ADDRESS, FOR, PROTOCOL, TRANSPORT, CLIENT.
         return s.find_account_session("u1@d1", "10.0.0.5", "192.168.1.9", "HTTP", "HTTPS", "Mobile");
       },
       "FINDACCOUNTSESSION u1@d1 ADDRESS 10.0.0.5 FOR 192.168.1.9 PROTOCOL HTTP TRANSPORT HTTPS CLIENT "
       "Mobile"},
      {"find_account_session, a proxied address without an address sends neither",
       [](Server& s) { return s.find_account_session("u1@d1", std::nullopt, "192.168.1.9"); },
       "FINDACCOUNTSESSION u1@d1"},
      {"find_account_session, address without a proxied address",
       [](Server& s) { return s.find_account_session("u1@d1", "10.0.0.5"); },
       "FINDACCOUNTSESSION u1@d1 ADDRESS 10.0.0.5"},
      {"find_account_session, transport alone",
       [](Server& s) {
         // A transport given alone, with the three earlier filters as std::nullopt, shows that
         // later filters do not depend on earlier ones the way FOR depends on ADDRESS.
         return s.find_account_session("u1@d1", std::nullopt, std::nullopt, std::nullopt, "HTTPS");
       },
       "FINDACCOUNTSESSION u1@d1 TRANSPORT HTTPS"},
      {"list_account_sessions, account only", [](Server& s) { return s.list_account_sessions("u1@d1"); },
       "LISTACCOUNTSESSIONS u1@d1"},
      {"list_account_sessions, every filter",
       [](Server& s) {
         // The list command shares the filter helper, so its full line has the same layout as the
         // find command's.
         return s.list_account_sessions("u1@d1", "10.0.0.5", "192.168.1.9", "XIMSS", "TCP", "App");
       },
       "LISTACCOUNTSESSIONS u1@d1 ADDRESS 10.0.0.5 FOR 192.168.1.9 PROTOCOL XIMSS TRANSPORT TCP CLIENT App"},
      {"list_account_sessions, a proxied address without an address sends neither",
       [](Server& s) { return s.list_account_sessions("u1@d1", std::nullopt, "192.168.1.9", "XIMSS"); },
       "LISTACCOUNTSESSIONS u1@d1 PROTOCOL XIMSS"},
      {"get_account_session", [](Server& s) { return s.get_account_session("S-17"); }, "GETSESSION S-17"},
      {"get_account_session, domain", [](Server& s) { return s.get_account_session("S-17", "d1"); },
       "GETSESSION S-17 DOMAIN d1"},
      {"kill_account_session", [](Server& s) { return s.kill_account_session("S-17"); }, "KILLSESSION S-17"},
      {"kill_account_session, domain", [](Server& s) { return s.kill_account_session("S-17", "d1"); },
       "KILLSESSION S-17 DOMAIN d1"},
      {"bless_account_session", [](Server& s) { return s.bless_account_session("S-17"); },
       "BLESSSESSION S-17"},
      {"bless_account_session, PASSWORD before DOMAIN",
       [](Server& s) { return s.bless_account_session("S-17", "493021", "d1"); },
       "BLESSSESSION S-17 PASSWORD 493021 DOMAIN d1"},
      {"bless_account_session, domain without a secret",
       [](Server& s) { return s.bless_account_session("S-17", std::nullopt, "d1"); },
       "BLESSSESSION S-17 DOMAIN d1"},
  });
}

// Every row here is refused with ValueError, either by the mode list check or by the CR and LF
// check on text.
TEST_F(CommandTableTest, SessionCommandsRefuseBeforeSending) {
  // The LF and CR rows cover an optional secret and an optional proxied address, which pass the
  // same text check as the required arguments.
  expect_refusals({
      {"create_web_user_session, a mode in another letter case",
       [](Server& s) {
         // Lower case "wml" fails although "WML" is accepted, because the list match is
         // case-sensitive.
         return s.create_web_user_session("u1@d1", "10.0.0.5", std::nullopt, std::nullopt, "wml");
       },
       typeid(ValueError), "Value is out of list"},
      {"create_web_user_session, the empty mode",
       [](Server& s) {
         // An empty mode counts as given, so it is checked against the list and refused instead of
         // being left out.
         return s.create_web_user_session("u1@d1", "10.0.0.5", std::nullopt, std::nullopt, "");
       },
       typeid(ValueError), "Value is out of list"},
      {"create_web_user_session, a bad mode refused before a bad address is looked at",
       [](Server& s) {
         // Both the mode and the address are bad here. The expected message is the list one, which
         // pins down that the mode check runs before the address is written.
         return s.create_web_user_session("u1@d1", "10.0.0.5\n", std::nullopt, std::nullopt, "Imode");
       },
       typeid(ValueError), "Value is out of list"},
      {"LF in a one-time code", [](Server& s) { return s.bless_account_session("S-17", "4930\n21"); },
       typeid(ValueError), std::nullopt},
      {"CR in a proxied address",
       [](Server& s) { return s.find_account_session("u1@d1", "10.0.0.5", "1.2.3.4\r"); }, typeid(ValueError),
       std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
