// The routing, IP state and intercept commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// A dictionary holding a list, so the intercept rows check that nested lists are written too.
const Value kSettings = Value(Dict{{"Accounts", Value(List{"u1@d1"})}});
// The inner list of one string becomes ("u1@d1") inside the braces, with the pair closed by ";".
constexpr const char* kSettingsText = "{\"Accounts\" = (\"u1@d1\");}";

// The rows cover route with no type and with each of the three accepted types, and get_IP_state
// with temp left out, false and true.
TEST_F(CommandTableTest, RoutingCommandsSendTheirLines) {
  // An empty address still leaves the blank after ROUTE, because the keyword is built with its
  // trailing blank, giving "ROUTE ".
  expect_lines({
      {"route without a type", [](Server& s) { return s.route("u1@d1"); }, "ROUTE u1@d1"},
      {"route, mail", [](Server& s) { return s.route("u1@d1", "mail"); }, "ROUTE u1@d1 mail"},
      {"route, access", [](Server& s) { return s.route("u1@d1", "access"); }, "ROUTE u1@d1 access"},
      {"route, signal", [](Server& s) { return s.route("u1@d1", "signal"); }, "ROUTE u1@d1 signal"},
      {"route, an empty address keeps the keyword's blank", [](Server& s) { return s.route(""); }, "ROUTE "},
      {"get_IP_state", [](Server& s) { return s.get_IP_state("10.0.0.1"); }, "GETIPSTATE 10.0.0.1"},
      {"get_IP_state, temp false", [](Server& s) { return s.get_IP_state("10.0.0.1", false); },
       "GETIPSTATE 10.0.0.1"},
      {"get_IP_state, temp", [](Server& s) { return s.get_IP_state("10.0.0.1", true); },
       "GETIPSTATE 10.0.0.1 TEMP"},
      {"get_server_intercept", [](Server& s) { return s.get_server_intercept(); }, "GETSERVERINTERCEPT"},
      {"set_server_intercept", [](Server& s) { return s.set_server_intercept(kSettings); },
       std::string("SETSERVERINTERCEPT ") + kSettingsText},
      {"set_server_intercept with an empty dictionary",
       [](Server& s) { return s.set_server_intercept(Value(Dict{})); }, "SETSERVERINTERCEPT {}"},
      {"get_cluster_intercept", [](Server& s) { return s.get_cluster_intercept(); }, "GETCLUSTERINTERCEPT"},
      {"set_cluster_intercept", [](Server& s) { return s.set_cluster_intercept(kSettings); },
       std::string("SETCLUSTERINTERCEPT ") + kSettingsText},
  });
}

// The four type rows expect the exact message "Value is out of list" from the type check; the
// other rows expect only the exception type.
TEST_F(CommandTableTest, RoutingCommandsRefuseBeforeSending) {
  // The "Mail" row also has an LF in the address, and expecting the list message there shows the
  // type is checked before the address.
  expect_refusals({
      {"route, a type in capitals", [](Server& s) { return s.route("u1@d1", "MAIL"); }, typeid(ValueError),
       "Value is out of list"},
      {"route, an empty type counts as given", [](Server& s) { return s.route("u1@d1", ""); },
       typeid(ValueError), "Value is out of list"},
      {"route, a word not in the list", [](Server& s) { return s.route("u1@d1", "smtp"); },
       typeid(ValueError), "Value is out of list"},
      {"route, the type is checked before the address", [](Server& s) { return s.route("u1@d1\n", "Mail"); },
       typeid(ValueError), "Value is out of list"},
      {"LF in an address", [](Server& s) { return s.route("u1@d1\nSHUTDOWN"); }, typeid(ValueError),
       std::nullopt},
      {"CR in an IP address", [](Server& s) { return s.get_IP_state("10.0.0.1\r", true); },
       typeid(ValueError), std::nullopt},
      {"a value the writer refuses, in the intercept settings",
       [](Server& s) {
         // An XmlElement under a dictionary key must raise TypeError from the writer, as it does
         // in the rules and router settings.
         return s.set_cluster_intercept(Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
  });
}

// The temp flag binds only to bool.
template <class... Args>
concept CanGetIpState = requires(Server& s, Args... args) {
  // The concept holds only when get_IP_state can be called with the given argument types, so the
  // asserts below check the accepted types at compile time.
  s.get_IP_state(args...);
};
// An address and a bool must compile.
static_assert(CanGetIpState<const char*, bool>);
// A string for temp must not compile, so a stray text argument cannot be taken as the flag.
static_assert(!CanGetIpState<const char*, const char*>);
// An int for temp must not compile either, so Flag takes no integer by implicit conversion.
static_assert(!CanGetIpState<const char*, int>);

}  // namespace
}  // namespace mailcli
