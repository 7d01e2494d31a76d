// The domain settings, storage, aliases, rules and objects commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// A one-entry settings dictionary reused by each row that only carries settings through;
// kSettingsText below is the exact text those rows expect the writer to produce for it.
const Value kSettings = Value(Dict{{"MailToAll", "Disabled"}});
// Braces around the entry, key and value both quoted, joined by " = " and closed by a semicolon.
constexpr const char* kSettingsText = "{\"MailToAll\" = \"Disabled\";}";
// A list holding one two-element list, a number then text, used by both the mail and the signal
// rule setters.
const Value kRules = Value(List{Value(List{5, "r1"})});
// Expected text for kRules: nested parentheses, the number written with a leading #, the text
// quoted.
constexpr const char* kRulesText = "((#5, \"r1\"))";

// Builds an expected line from a prefix that already ends in its blank (keyword, or keyword plus
// domain) and the data text, e.g. with("SETACCOUNTTEMPLATE ", kSettingsText).
std::string with(const char* head, const char* data) { return std::string(head) + data; }

// SHARED lands between the keyword and PATH, and only a true flag adds it:
// list_domain_storage(false) sends the same bare keyword as the call with no argument.
TEST_F(CommandTableTest, StorageMountPointsSendTheirLines) {
  expect_lines({
      {"create_domain_storage", [](Server& s) { return s.create_domain_storage("s1"); },
       "CREATEDOMAINSTORAGE PATH s1"},
      {"create_domain_storage, shared: the word and its blank before PATH",
       [](Server& s) { return s.create_domain_storage("s1", true); }, "CREATEDOMAINSTORAGE SHARED PATH s1"},
      {"list_domain_storage", [](Server& s) { return s.list_domain_storage(); }, "LISTDOMAINSTORAGE"},
      {"list_domain_storage, shared false", [](Server& s) { return s.list_domain_storage(false); },
       "LISTDOMAINSTORAGE"},
      {"list_domain_storage, shared", [](Server& s) { return s.list_domain_storage(true); },
       "LISTDOMAINSTORAGE SHARED"},
      {"create_account_storage", [](Server& s) { return s.create_account_storage("d1", "s1"); },
       "CREATEACCOUNTSTORAGE d1 PATH s1"},
      {"list_account_storage", [](Server& s) { return s.list_account_storage("d1"); },
       "LISTACCOUNTSTORAGE d1"},
  });
}

// A domain left out is not the same as an empty one: the default sends the keyword alone, while ""
// still adds the separating blank, leaving a trailing blank or, before data, two blanks in a row.
TEST_F(CommandTableTest, DomainNameLeftOutNamesNoDomain) {
  // For the data commands the keyword's own blank stays even with no domain, so the data never
  // touches the keyword: "UPDATEDOMAINSETTINGS " and then the dictionary.
  expect_lines({
      {"get_domain_settings", [](Server& s) { return s.get_domain_settings(); }, "GETDOMAINSETTINGS"},
      {"get_domain_settings, d1", [](Server& s) { return s.get_domain_settings("d1"); },
       "GETDOMAINSETTINGS d1"},
      {"get_domain_settings, empty name", [](Server& s) { return s.get_domain_settings(""); },
       "GETDOMAINSETTINGS "},
      {"get_domain_effective_settings", [](Server& s) { return s.get_domain_effective_settings("d1"); },
       "GETDOMAINEFFECTIVESETTINGS d1"},
      {"get_account_defaults", [](Server& s) { return s.get_account_defaults(); }, "GETACCOUNTDEFAULTS"},
      {"get_account_default_prefs", [](Server& s) { return s.get_account_default_prefs("d1"); },
       "GETACCOUNTDEFAULTPREFS d1"},
      {"get_account_template", [](Server& s) { return s.get_account_template(); }, "GETACCOUNTTEMPLATE"},
      {"list_admin_domains", [](Server& s) { return s.list_admin_domains("d1"); }, "LISTADMINDOMAINS d1"},

      {"update_domain_settings, no domain: the keyword's blank, then the data",
       [](Server& s) { return s.update_domain_settings(kSettings); },
       with("UPDATEDOMAINSETTINGS ", kSettingsText)},
      {"update_domain_settings, d1", [](Server& s) { return s.update_domain_settings(kSettings, "d1"); },
       with("UPDATEDOMAINSETTINGS d1 ", kSettingsText)},
      {"update_domain_settings, empty domain: two blanks",
       [](Server& s) { return s.update_domain_settings(Value(Dict{}), ""); }, "UPDATEDOMAINSETTINGS  {}"},
      {"update_account_defaults", [](Server& s) { return s.update_account_defaults(kSettings, "d1"); },
       with("UPDATEACCOUNTDEFAULTS d1 ", kSettingsText)},
      {"update_account_default_prefs", [](Server& s) { return s.update_account_default_prefs(kSettings); },
       with("UPDATEACCOUNTDEFAULTPREFS ", kSettingsText)},
      {"set_account_default_prefs", [](Server& s) { return s.set_account_default_prefs(kSettings, "d1"); },
       with("SETACCOUNTDEFAULTPREFS d1 ", kSettingsText)},
      {"update_account_template", [](Server& s) { return s.update_account_template(kSettings, "d1"); },
       with("UPDATEACCOUNTTEMPLATE d1 ", kSettingsText)},
      {"update_account_template, no domain",
       [](Server& s) { return s.update_account_template(Value(Dict{})); }, "UPDATEACCOUNTTEMPLATE {}"},
      {"set_account_defaults", [](Server& s) { return s.set_account_defaults(kSettings, "d1"); },
       with("SETACCOUNTDEFAULTS d1 ", kSettingsText)},
      {"set_account_template", [](Server& s) { return s.set_account_template(kSettings); },
       with("SETACCOUNTTEMPLATE ", kSettingsText)},
  });
}

// Here the domain is required; empty lists and dictionaries still go out as () and {} rather than
// being dropped.
TEST_F(CommandTableTest, DomainAliasesRulesAndRecordsSendTheirLines) {
  expect_lines({
      {"get_domain_aliases", [](Server& s) { return s.get_domain_aliases("d1"); }, "GETDOMAINALIASES d1"},
      {"set_domain_aliases, empty list", [](Server& s) { return s.set_domain_aliases("d1", Value(List{})); },
       "SETDOMAINALIASES d1 ()"},
      {"get_domain_mail_rules", [](Server& s) { return s.get_domain_mail_rules("d1"); },
       "GETDOMAINMAILRULES d1"},
      {"set_domain_mail_rules", [](Server& s) { return s.set_domain_mail_rules("d1", kRules); },
       with("SETDOMAINMAILRULES d1 ", kRulesText)},
      {"get_domain_signal_rules", [](Server& s) { return s.get_domain_signal_rules("d1"); },
       "GETDOMAINSIGNALRULES d1"},
      {"set_domain_signal_rules", [](Server& s) { return s.set_domain_signal_rules("d1", kRules); },
       with("SETDOMAINSIGNALRULES d1 ", kRulesText)},
      {"set_domain_settings, empty dictionary",
       [](Server& s) { return s.set_domain_settings("d1", Value(Dict{})); }, "SETDOMAINSETTINGS d1 {}"},
      {"insert_directory_records", [](Server& s) { return s.insert_directory_records("d1"); },
       "INSERTDIRECTORYRECORDS d1"},
      {"delete_directory_records", [](Server& s) { return s.delete_directory_records("d1"); },
       "DELETEDIRECTORYRECORDS d1"},
      {"suspend_domain", [](Server& s) { return s.suspend_domain("d1"); }, "SUSPENDDOMAIN d1"},
      {"resume_domain", [](Server& s) { return s.resume_domain("d1"); }, "RESUMEDOMAIN d1"},
  });
}

// Clause order is fixed: FILTER and its text, the limit, then ACCOUNTS, ALIASES and FORWARDERS for
// each true flag in that order, then COOKIE.
TEST_F(CommandTableTest, DomainObjectAndTelephoneListingsKeepTheirClauseOrder) {
  // Traced: ("d1", 0, false, false, true, "", "") gives FILTER, a blank for the empty filter, 0,
  // FORWARDERS, and COOKIE followed by a lone trailing blank; the limit, even -1, goes out as
  // written.
  expect_lines({
      {"list_domain_objects, required only", [](Server& s) { return s.list_domain_objects("d1", 10); },
       "LISTDOMAINOBJECTS d1 10"},
      {"list_domain_objects, every piece",
       [](Server& s) { return s.list_domain_objects("d1", 10, true, true, true, "a", "c1"); },
       "LISTDOMAINOBJECTS d1 FILTER a 10 ACCOUNTS ALIASES FORWARDERS COOKIE c1"},
      {"list_domain_objects, one kind", [](Server& s) { return s.list_domain_objects("d1", 5, false, true); },
       "LISTDOMAINOBJECTS d1 5 ALIASES"},
      {"list_domain_objects, empty filter and cookie",
       [](Server& s) { return s.list_domain_objects("d1", 0, false, false, true, "", ""); },
       "LISTDOMAINOBJECTS d1 FILTER  0 FORWARDERS COOKIE "},
      {"list_domain_objects, negative limit", [](Server& s) { return s.list_domain_objects("d1", -1); },
       "LISTDOMAINOBJECTS d1 -1"},
      {"list_domain_telnums", [](Server& s) { return s.list_domain_telnums("d1", 10); },
       "LISTDOMAINTELNUMS d1 10"},
      {"list_domain_telnums, filter", [](Server& s) { return s.list_domain_telnums("d1", 0, "55"); },
       "LISTDOMAINTELNUMS d1 FILTER 55 0"},
  });
}

// Each row expects the call to throw the named error type; in the LF row the line feed would
// otherwise end the line early and start a second command.
TEST_F(CommandTableTest, DomainSettingsCommandsRefuseBeforeSending) {
  // In the cookie row the filter is passed as {}, an empty optional, so no FILTER clause is built
  // and the CR in the cookie alone causes the ValueError.
  expect_refusals({
      {"a value the writer refuses",
       [](Server& s) { return s.set_domain_aliases("d1", Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"LF in an optional domain before the data",
       [](Server& s) { return s.update_account_template(kSettings, "d1\nRESUMEDOMAIN d2"); },
       typeid(ValueError), std::nullopt},
      {"CR in a cookie",
       [](Server& s) { return s.list_domain_objects("d1", 1, true, false, false, {}, "c\r"); },
       typeid(ValueError), std::nullopt},
  });
}

// Flags bind only to bool: a filter passed where a kind flag stands does not compile.
template <class... Args>
concept CanListObjects = requires(Server& s, Args... args) {
  // Holds only when list_domain_objects accepts exactly this argument list, so the asserts below
  // probe its parameters at compile time without calling anything.
  s.list_domain_objects(args...);
};
// The full form, with three bool kind flags and a text filter, compiles.
static_assert(CanListObjects<const char*, int, bool, bool, bool, const char*>);
// Text in the first flag's place is rejected even though const char* would normally convert to
// bool.
static_assert(!CanListObjects<const char*, int, const char*>);
// A bool is not accepted as the limit.
static_assert(!CanListObjects<const char*, bool>);
// Nor is a double, so a fractional limit cannot slip in by conversion.
static_assert(!CanListObjects<const char*, double>);

}  // namespace
}  // namespace mailcli
