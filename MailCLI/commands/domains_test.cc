// The server defaults, domains, telephone numbers, certificates commands: lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// A settings dictionary and its CLI text, for the rows that only carry one through.
const Value kSettings = Value(Dict{{"MailToAll", "Disabled"}});
// The form shown is braces, quoted key and value joined by " = ", and the entry closed by a
// semicolon.
constexpr const char* kSettingsText = "{\"MailToAll\" = \"Disabled\";}";

// Each row is a label, a call on the Server, and the exact line that call is expected to produce;
// the UPDATE and SET rows all carry the same kSettings through.
TEST_F(CommandTableTest, ServerAndClusterDefaultsSendTheirLines) {
  // Joins keyword and settings text with one blank, matching the trailing blank that the keyword
  // literals in domains.cc carry before data().
  const auto with_settings = [](const char* keyword) { return std::string(keyword) + " " + kSettingsText; };
  // The empty-dictionary and empty-list rows show that empty data is still written, as {} and (),
  // and never dropped.
  expect_lines({
      {"main_domain_name", [](Server& s) { return s.main_domain_name(); }, "MAINDOMAINNAME"},
      {"get_domain_defaults", [](Server& s) { return s.get_domain_defaults(); }, "GETDOMAINDEFAULTS"},
      {"update_domain_defaults", [](Server& s) { return s.update_domain_defaults(kSettings); },
       with_settings("UPDATEDOMAINDEFAULTS")},
      {"update_domain_defaults with an empty dictionary",
       [](Server& s) { return s.update_domain_defaults(Value(Dict{})); }, "UPDATEDOMAINDEFAULTS {}"},
      {"set_domain_defaults", [](Server& s) { return s.set_domain_defaults(kSettings); },
       with_settings("SETDOMAINDEFAULTS")},
      {"get_cluster_domain_defaults", [](Server& s) { return s.get_cluster_domain_defaults(); },
       "GETCLUSTERDOMAINDEFAULTS"},
      {"update_cluster_domain_defaults",
       [](Server& s) { return s.update_cluster_domain_defaults(kSettings); },
       with_settings("UPDATECLUSTERDOMAINDEFAULTS")},
      {"set_cluster_domain_defaults", [](Server& s) { return s.set_cluster_domain_defaults(kSettings); },
       with_settings("SETCLUSTERDOMAINDEFAULTS")},
      {"get_server_account_defaults", [](Server& s) { return s.get_server_account_defaults(); },
       "GETSERVERACCOUNTDEFAULTS"},
      {"update_server_account_defaults",
       [](Server& s) { return s.update_server_account_defaults(kSettings); },
       with_settings("UPDATESERVERACCOUNTDEFAULTS")},
      {"set_server_account_defaults", [](Server& s) { return s.set_server_account_defaults(kSettings); },
       with_settings("SETSERVERACCOUNTDEFAULTS")},
      {"get_cluster_account_defaults", [](Server& s) { return s.get_cluster_account_defaults(); },
       "GETCLUSTERACCOUNTDEFAULTS"},
      {"update_cluster_account_defaults",
       [](Server& s) { return s.update_cluster_account_defaults(kSettings); },
       with_settings("UPDATECLUSTERACCOUNTDEFAULTS")},
      {"set_cluster_account_defaults", [](Server& s) { return s.set_cluster_account_defaults(kSettings); },
       with_settings("SETCLUSTERACCOUNTDEFAULTS")},
      {"get_server_account_prefs", [](Server& s) { return s.get_server_account_prefs(); },
       "GETSERVERACCOUNTPREFS"},
      {"update_server_account_prefs", [](Server& s) { return s.update_server_account_prefs(kSettings); },
       with_settings("UPDATESERVERACCOUNTPREFS")},
      {"set_server_account_prefs", [](Server& s) { return s.set_server_account_prefs(kSettings); },
       with_settings("SETSERVERACCOUNTPREFS")},
      {"get_cluster_account_prefs", [](Server& s) { return s.get_cluster_account_prefs(); },
       "GETCLUSTERACCOUNTPREFS"},
      {"update_cluster_account_prefs", [](Server& s) { return s.update_cluster_account_prefs(kSettings); },
       with_settings("UPDATECLUSTERACCOUNTPREFS")},
      {"set_cluster_account_prefs", [](Server& s) { return s.set_cluster_account_prefs(kSettings); },
       with_settings("SETCLUSTERACCOUNTPREFS")},
      {"get_server_trusted_certs", [](Server& s) { return s.get_server_trusted_certs(); },
       "GETSERVERTRUSTEDCERTS"},
      {"set_server_trusted_certs, a certificate given as text goes quoted",
       [](Server& s) { return s.set_server_trusted_certs(Value(List{"MIIB a"})); },
       "SETSERVERTRUSTEDCERTS (\"MIIB a\")"},
      {"set_server_trusted_certs with an empty list",
       [](Server& s) { return s.set_server_trusted_certs(Value(List{})); }, "SETSERVERTRUSTEDCERTS ()"},
      {"get_cluster_trusted_certs", [](Server& s) { return s.get_cluster_trusted_certs(); },
       "GETCLUSTERTRUSTEDCERTS"},
      {"set_cluster_trusted_certs",
       [](Server& s) {
         // Several text items are each quoted and separated by a comma and a blank inside the
         // parentheses.
         return s.set_cluster_trusted_certs(Value(List{"c1", "c2"}));
       },
       "SETCLUSTERTRUSTEDCERTS (\"c1\", \"c2\")"},
      {"get_directory_integration", [](Server& s) { return s.get_directory_integration(); },
       "GETDIRECTORYINTEGRATION"},
      {"set_directory_integration", [](Server& s) { return s.set_directory_integration(kSettings); },
       with_settings("SETDIRECTORYINTEGRATION")},
      {"get_cluster_directory_integration", [](Server& s) { return s.get_cluster_directory_integration(); },
       "GETCLUSTERDIRECTORYINTEGRATION"},
      {"set_cluster_directory_integration",
       [](Server& s) { return s.set_cluster_directory_integration(kSettings); },
       with_settings("SETCLUSTERDIRECTORYINTEGRATION")},
  });
}

// Traces create_domain's clause order and the two ways an optional behaves: std::nullopt storage
// adds no PATH, while an empty storage string adds PATH and its blank.
TEST_F(CommandTableTest, DomainCommandsSendTheirLines) {
  // A false SHARED flag with absent storage gives just "CREATEDOMAIN d1 {}"; a null Value as
  // directory settings drops the clause like an absent one. Names are not quoted, so "d 1" goes
  // out with its blank.
  expect_lines({
      {"create_domain, name only", [](Server& s) { return s.create_domain("d1"); }, "CREATEDOMAIN d1"},
      {"create_domain, every piece: flag, then PATH, then settings",
       [](Server& s) { return s.create_domain("d1", true, "s1", kSettings); },
       std::string("CREATEDOMAIN d1 SHARED PATH s1 ") + kSettingsText},
      {"create_domain, shared false adds nothing",
       [](Server& s) { return s.create_domain("d1", false, std::nullopt, Value(Dict{})); },
       "CREATEDOMAIN d1 {}"},
      {"create_domain, empty storage still sends PATH",
       [](Server& s) { return s.create_domain("d1", false, ""); }, "CREATEDOMAIN d1 PATH "},
      {"create_domain, empty storage before settings",
       [](Server& s) { return s.create_domain("d1", true, "", Value(Dict{})); },
       "CREATEDOMAIN d1 SHARED PATH  {}"},
      {"rename_domain", [](Server& s) { return s.rename_domain("d1", "d2"); }, "RENAMEDOMAIN d1 INTO d2"},
      {"rename_domain with storage", [](Server& s) { return s.rename_domain("d1", "d2", "s1"); },
       "RENAMEDOMAIN d1 INTO d2 PATH s1"},
      {"delete_domain", [](Server& s) { return s.delete_domain("d1"); }, "DELETEDOMAIN d1"},
      {"delete_domain, force false", [](Server& s) { return s.delete_domain("d1", false); },
       "DELETEDOMAIN d1"},
      {"delete_domain, force", [](Server& s) { return s.delete_domain("d1", true); },
       "DELETEDOMAIN d1 FORCE"},
      {"create_directory_domain", [](Server& s) { return s.create_directory_domain("d1"); },
       "CREATEDIRECTORYDOMAIN d1"},
      {"create_directory_domain with an empty dictionary",
       [](Server& s) { return s.create_directory_domain("d1", Value(Dict{})); },
       "CREATEDIRECTORYDOMAIN d1 {}"},
      {"create_directory_domain, settings given as a null value add nothing",
       [](Server& s) { return s.create_directory_domain("d1", Value()); }, "CREATEDIRECTORYDOMAIN d1"},
      {"reload_directory_domains", [](Server& s) { return s.reload_directory_domains(); },
       "RELOADDIRECTORYDOMAINS"},
      {"a name with a blank goes in unchanged", [](Server& s) { return s.delete_domain("d 1"); },
       "DELETEDOMAIN d 1"},
  });
}

// The filter clause, when given, sits between the keyword and the limit and ends with its own
// blank, so an empty filter leaves two blanks before the limit; 0 and -1 go out unchanged.
TEST_F(CommandTableTest, TelephoneNumberListingsPutTheFilterBeforeTheLimit) {
  expect_lines({
      {"list_server_telnums, limit only", [](Server& s) { return s.list_server_telnums(10); },
       "LISTSERVERTELNUMS 10"},
      {"list_server_telnums, filter", [](Server& s) { return s.list_server_telnums(10, "55"); },
       "LISTSERVERTELNUMS FILTER 55 10"},
      {"list_server_telnums, empty filter", [](Server& s) { return s.list_server_telnums(10, ""); },
       "LISTSERVERTELNUMS FILTER  10"},
      {"list_server_telnums, limit 0", [](Server& s) { return s.list_server_telnums(0); },
       "LISTSERVERTELNUMS 0"},
      {"list_server_telnums, negative limit", [](Server& s) { return s.list_server_telnums(-1); },
       "LISTSERVERTELNUMS -1"},
      {"list_cluster_telnums, limit only", [](Server& s) { return s.list_cluster_telnums(10); },
       "LISTCLUSTERTELNUMS 10"},
      {"list_cluster_telnums, filter", [](Server& s) { return s.list_cluster_telnums(10, "55"); },
       "LISTCLUSTERTELNUMS FILTER 55 10"},
  });
}

// The rows cover the writer refusing a value, in required and in optional settings, and CR or LF
// in each kind of text argument: a name, a storage name and a filter.
TEST_F(CommandTableTest, DomainCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in the settings",
       [](Server& s) {
         // The unrenderable value sits inside a dictionary entry, so the writer's check reaches
         // nested values and not only the top level.
         return s.update_domain_defaults(Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in optional settings",
       [](Server& s) { return s.create_domain("d1", true, "s1", Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"LF in a domain name", [](Server& s) { return s.create_domain("d1\nDELETEDOMAIN d2"); },
       typeid(ValueError), std::nullopt},
      {"CR in a storage name", [](Server& s) { return s.rename_domain("d1", "d2", "s1\r"); },
       typeid(ValueError), std::nullopt},
      {"LF in a filter", [](Server& s) { return s.list_cluster_telnums(5, "5\n"); }, typeid(ValueError),
       std::nullopt},
  });
}

// A flag binds only to bool: a storage name slipped into the flag's place does not compile.
template <class... Args>
concept CanCreateDomain = requires(Server& s, Args... args) {
  // Holds only when create_domain accepts these arguments, letting the asserts check how the Flag
  // parameter binds without making a call.
  s.create_domain(args...);
};
// Name, bool flag and storage text is a valid call.
static_assert(CanCreateDomain<const char*, bool, const char*>);
// Storage text as the second argument is rejected rather than being converted to a true flag.
static_assert(!CanCreateDomain<const char*, const char*>);
template <class... Args>
concept CanDeleteDomain = requires(Server& s, Args... args) {
  // The same probe for delete_domain and its FORCE flag.
  s.delete_domain(args...);
};
// Text in FORCE's place does not compile.
static_assert(!CanDeleteDomain<const char*, const char*>);
// Nor does an int, so 0 or 1 cannot stand in for the flag.
static_assert(!CanDeleteDomain<const char*, int>);

}  // namespace
}  // namespace mailcli
