// The account commands (creation, settings, passwords, rules, records): their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

using stand_in::ScriptedReply;

// A one-entry settings dictionary shared by several rows; kSettingsText on the next line is the
// exact text the writer must produce for it, so a row using both checks the writer's quoting, its
// " = " between key and value and the ";" closing each pair.
const Value kSettings = Value(Dict{{"MaxAccountSize", "10M"}});
constexpr const char* kSettingsText = "{\"MaxAccountSize\" = \"10M\";}";

// Joins a command head and already written data into one expected line:
// with("UPDATEACCOUNTSETTINGS u1 ", kSettingsText) gives the keyword, the name, one blank and the
// braced settings text. The head must carry its own trailing blank, since nothing is added between
// the two parts.
std::string with(const char* head, const char* data) { return std::string(head) + data; }

// The rows pin the order of CREATEACCOUNT's pieces: name, type, the LEGACY word when the flag is
// true, a PATH clause whenever storage is given, then the settings. An empty storage still writes
// "PATH " with nothing after it, a missing piece adds nothing, and a call with only a name writes
// the type MultiMailbox. The name may be text, an integer or a Value.
TEST_F(CommandTableTest, AccountCreationSendsTheTypeThenFlagPathAndSettings) {
  // Each row gives a case label, a call on the Server and the whole command line that call is
  // expected to send.
  expect_lines({
      {"create_account, name only: the default type follows",
       [](Server& s) { return s.create_account("u1"); }, "CREATEACCOUNT u1 MultiMailbox"},
      {"create_account, every piece",
       [](Server& s) { return s.create_account("u1", "TextMailbox", true, "s1", Value(Dict{})); },
       "CREATEACCOUNT u1 TextMailbox LEGACY PATH s1 {}"},
      {"create_account, nothing after the type",
       [](Server& s) { return s.create_account("u1@d1", "CGrade", false, std::nullopt, std::nullopt); },
       "CREATEACCOUNT u1@d1 CGrade"},
      {"create_account, empty storage still sends PATH",
       [](Server& s) { return s.create_account("u1", "SlicedMailbox", false, ""); },
       "CREATEACCOUNT u1 SlicedMailbox PATH "},
      {"create_account, settings only",
       [](Server& s) { return s.create_account("u1", "AGrade", false, {}, kSettings); },
       with("CREATEACCOUNT u1 AGrade ", kSettingsText)},
      {"create_account, an integer name", [](Server& s) { return s.create_account(42, "BGrade"); },
       "CREATEACCOUNT 42 BGrade"},
      {"create_account, a text value as name",
       [](Server& s) { return s.create_account(Value("u2"), "MailDirMailbox"); },
       "CREATEACCOUNT u2 MailDirMailbox"},
      {"rename_account: lower-case into", [](Server& s) { return s.rename_account("u1", "u2"); },
       "RENAMEACCOUNT u1 into u2"},
      {"rename_account with storage", [](Server& s) { return s.rename_account("u1", "u2", "s1"); },
       "RENAMEACCOUNT u1 into u2 PATH s1"},
      {"delete_account", [](Server& s) { return s.delete_account("u1"); }, "DELETEACCOUNT u1"},
      {"delete_account, empty name", [](Server& s) { return s.delete_account(""); }, "DELETEACCOUNT "},
      {"set_account_type, sent unchecked", [](Server& s) { return s.set_account_type("u1", "agrade"); },
       "SETACCOUNTTYPE u1 agrade"},
  });
}

// The account name is written as given, so "*" reaches the server unchanged. get_account_setting
// sends GETACCOUNTONESETTING, a word not built from the method's name.
TEST_F(CommandTableTest, AccountSettingsSendTheirLines) {
  expect_lines({
      {"get_account_settings of the logged-in account", [](Server& s) { return s.get_account_settings("*"); },
       "GETACCOUNTSETTINGS *"},
      {"update_account_settings, empty dictionary",
       [](Server& s) { return s.update_account_settings("u1", Value(Dict{})); },
       "UPDATEACCOUNTSETTINGS u1 {}"},
      {"update_account_settings", [](Server& s) { return s.update_account_settings("u1", kSettings); },
       with("UPDATEACCOUNTSETTINGS u1 ", kSettingsText)},
      {"get_account_effective_settings", [](Server& s) { return s.get_account_effective_settings("u1"); },
       "GETACCOUNTEFFECTIVESETTINGS u1"},
      {"get_account_setting: its own command word",
       [](Server& s) { return s.get_account_setting("u1", "k1"); }, "GETACCOUNTONESETTING u1 k1"},
  });
}

// SETACCOUNTPASSWORD writes PASSWORD and the password, then a method or a tag as a bare word, then
// CHECK only when check is true; a call with no check gives no CHECK. The password is not quoted,
// so an empty one followed by a tag leaves two blanks in a row. The identity text is likewise sent
// with its blanks and angle brackets as they are.
TEST_F(CommandTableTest, PasswordsAndIdentitiesSendTheirLines) {
  expect_lines({
      {"set_account_password: the password ends the line",
       [](Server& s) { return s.set_account_password("u1", "pw"); }, "SETACCOUNTPASSWORD u1 PASSWORD pw"},
      {"set_account_password, check false",
       [](Server& s) { return s.set_account_password("u1", "pw", false); },
       "SETACCOUNTPASSWORD u1 PASSWORD pw"},
      {"set_account_password, method as a bare word",
       [](Server& s) { return s.set_account_password("u1", "pw", false, "SIP"); },
       "SETACCOUNTPASSWORD u1 PASSWORD pw SIP"},
      {"set_account_password, tag and check",
       [](Server& s) { return s.set_account_password("u1", "pw", true, std::nullopt, "t1"); },
       "SETACCOUNTPASSWORD u1 PASSWORD pw t1 CHECK"},
      {"set_account_password, method and check",
       [](Server& s) { return s.set_account_password("u1", "pw", true, "RADIUS"); },
       "SETACCOUNTPASSWORD u1 PASSWORD pw RADIUS CHECK"},
      {"set_account_password, empty password with a tag: two blanks",
       [](Server& s) { return s.set_account_password("u1", "", false, std::nullopt, "t1"); },
       "SETACCOUNTPASSWORD u1 PASSWORD  t1"},
      {"set_account_password, empty password alone",
       [](Server& s) { return s.set_account_password("u1", ""); }, "SETACCOUNTPASSWORD u1 PASSWORD "},
      {"verify_account_password", [](Server& s) { return s.verify_account_password("u1", "pw"); },
       "VERIFYACCOUNTPASSWORD u1 PASSWORD pw"},
      {"verify_account_identity, blanks and angle brackets unchanged",
       [](Server& s) { return s.verify_account_identity("u1", "Jon Doe <jd@d1>"); },
       "VERIFYACCOUNTIDENTITY u1 FOR Jon Doe <jd@d1>"},
  });
}

// Data arguments go through the writer: lists in parentheses with ", " between items, texts
// quoted, integers led by '#', and dictionaries in braces with each pair closed by ';' and no
// blank between pairs. For the update_*_rule calls the kind of value chooses the form: a text
// sends DELETE and the rule name, while a list is written as data with no extra word.
TEST_F(CommandTableTest, AccountListsRulesAndRecordsSendTheirLines) {
  expect_lines({
      {"get_account_aliases", [](Server& s) { return s.get_account_aliases("u1"); }, "GETACCOUNTALIASES u1"},
      {"set_account_aliases, empty list",
       [](Server& s) { return s.set_account_aliases("u1", Value(List{})); }, "SETACCOUNTALIASES u1 ()"},
      {"get_account_telnums", [](Server& s) { return s.get_account_telnums("u1"); }, "GETACCOUNTTELNUMS u1"},
      {"set_account_telnums",
       [](Server& s) {
         return s.set_account_telnums("u1", Value(List{"555", "556"}));
       },
       "SETACCOUNTTELNUMS u1 (\"555\", \"556\")"},
      {"modify_account_telnums",
       [](Server& s) {
         return s.modify_account_telnums("u1", Value(Dict{{"op", "add"}, {"telnum", "555"}}));
       },
       "MODIFYACCOUNTTELNUMS u1 {\"op\" = \"add\";\"telnum\" = \"555\";}"},
      {"get_account_mail_rules", [](Server& s) { return s.get_account_mail_rules("u1"); },
       "GETACCOUNTMAILRULES u1"},
      {"set_account_mail_rules", [](Server& s) { return s.set_account_mail_rules("u1", Value(List{})); },
       "SETACCOUNTMAILRULES u1 ()"},
      {"get_account_signal_rules", [](Server& s) { return s.get_account_signal_rules("u1"); },
       "GETACCOUNTSIGNALRULES u1"},
      {"set_account_signal_rules",
       [](Server& s) {
         // A list inside a list is written in its own parentheses, so one rule gives two opening
         // parentheses in a row.
         return s.set_account_signal_rules("u1", Value(List{Value(List{5, "r1"})}));
       },
       "SETACCOUNTSIGNALRULES u1 ((#5, \"r1\"))"},
      {"update_account_mail_rule, a text removes",
       [](Server& s) { return s.update_account_mail_rule("u1", "r1"); },
       "UPDATEACCOUNTMAILRULE u1 DELETE r1"},
      {"update_account_mail_rule, a list is stored",
       [](Server& s) {
         return s.update_account_mail_rule("u1", Value(List{5, "r1"}));
       },
       "UPDATEACCOUNTMAILRULE u1 (#5, \"r1\")"},
      {"update_account_mail_rule, an empty list",
       [](Server& s) { return s.update_account_mail_rule("u1", Value(List{})); },
       "UPDATEACCOUNTMAILRULE u1 ()"},
      {"update_account_signal_rule, a text removes",
       [](Server& s) { return s.update_account_signal_rule("u1", "r1"); },
       "UPDATEACCOUNTSIGNALRULE u1 DELETE r1"},
      {"update_account_signal_rule, a list is stored",
       [](Server& s) {
         return s.update_account_signal_rule("u1", Value(List{5, "r1"}));
       },
       "UPDATEACCOUNTSIGNALRULE u1 (#5, \"r1\")"},
      {"get_account_RPOPs", [](Server& s) { return s.get_account_RPOPs("u1"); }, "GETACCOUNTRPOPS u1"},
      {"set_account_RPOPs", [](Server& s) { return s.set_account_RPOPs("u1", Value(Dict{})); },
       "SETACCOUNTRPOPS u1 {}"},
      {"get_account_RSIPs", [](Server& s) { return s.get_account_RSIPs("u1"); }, "GETACCOUNTRSIPS u1"},
      {"set_account_RSIPs", [](Server& s) { return s.set_account_RSIPs("u1", kSettings); },
       with("SETACCOUNTRSIPS u1 ", kSettingsText)},
      {"update_scheduled_task",
       [](Server& s) {
         return s.update_scheduled_task("u1", Value(Dict{{"id", "t1"}, {"when", "now"}}));
       },
       "UPDATESCHEDULEDTASK u1 {\"id\" = \"t1\";\"when\" = \"now\";}"},
  });
}

// Every row expects the call to throw the given exception type before any line is sent; rows with
// std::nullopt name no message to match.
TEST_F(CommandTableTest, AccountCommandsRefuseBeforeSending) {
  const std::string out_of_list = "Value is out of list";
  // Method and tag are refused together on presence alone: the row with two empty texts fails too,
  // and setting check makes no difference.
  const std::string both = "You can not use \"method\" and \"tag\" parameters at the same time";
  // The rule argument must be a text or a list; a dictionary, an integer, null and a boolean all
  // fail with this message.
  const std::string kind = "Only string or list is allowed";
  // An XmlElement inside a dictionary is a value the data writer refuses with TypeError, as the
  // row with a valid type shows.
  const Value unwritable = Value(Dict{{"x", Value(XmlElement{})}});
  // create_account checks the type against a fixed list, case by case ("multimailbox" and "Multi"
  // both fail), and it does so before writing the name or the settings. That is why an unwritable
  // value gives ValueError rather than TypeError when the type is also wrong. A CR or LF in any
  // argument, whether plain text, a tag or a Value used as a name, fails with ValueError, and the
  // message names the command word.
  expect_refusals({
      {"create_account, type in lower case", [](Server& s) { return s.create_account("u1", "multimailbox"); },
       typeid(ValueError), out_of_list},
      {"create_account, empty type", [](Server& s) { return s.create_account("u1", ""); }, typeid(ValueError),
       out_of_list},
      {"create_account, null type", [](Server& s) { return s.create_account("u1", std::nullopt); },
       typeid(ValueError), out_of_list},
      {"create_account, the type is checked before the writer runs",
       [&](Server& s) { return s.create_account("u1", "Multi", false, {}, unwritable); }, typeid(ValueError),
       out_of_list},
      {"create_account, the type is checked before a name the writer refuses",
       [](Server& s) { return s.create_account(Value(XmlElement{}), "Multi"); }, typeid(ValueError),
       out_of_list},
      {"create_account, a value the writer refuses",
       [&](Server& s) { return s.create_account("u1", "MultiMailbox", false, {}, unwritable); },
       typeid(TypeError), std::nullopt},
      {"set_account_password, method and tag",
       [](Server& s) { return s.set_account_password("u1", "pw", false, "SIP", "t1"); },
       typeid(AttributeError), both},
      {"set_account_password, method and tag, with check, empty texts",
       [](Server& s) { return s.set_account_password("u1", "pw", true, "", ""); }, typeid(AttributeError),
       both},
      {"update_account_mail_rule, a dictionary",
       [](Server& s) { return s.update_account_mail_rule("u1", Value(Dict{})); }, typeid(TypeError), kind},
      {"update_account_mail_rule, an integer", [](Server& s) { return s.update_account_mail_rule("u1", 5); },
       typeid(TypeError), kind},
      {"update_account_mail_rule, null", [](Server& s) { return s.update_account_mail_rule("u1", Value()); },
       typeid(TypeError), kind},
      {"update_account_signal_rule, a boolean",
       [](Server& s) { return s.update_account_signal_rule("u1", Value(true)); }, typeid(TypeError), kind},
      {"LF in a password", [](Server& s) { return s.set_account_password("u1", "pw\nDELETEACCOUNT u2"); },
       typeid(ValueError),
       "SETACCOUNTPASSWORD: a command argument holds a line break or NUL, which would start a second "
       "command"},
      {"CR in a password to verify", [](Server& s) { return s.verify_account_password("u1", "pw\r"); },
       typeid(ValueError), std::nullopt},
      {"LF in a tag", [](Server& s) { return s.set_account_password("u1", "pw", false, {}, "t\n"); },
       typeid(ValueError), std::nullopt},
      {"LF in a rule name", [](Server& s) { return s.update_account_mail_rule("u1", "r1\n"); },
       typeid(ValueError), std::nullopt},
      {"LF in an account name given as a value", [](Server& s) { return s.create_account(Value("u1\nX")); },
       typeid(ValueError), std::nullopt},
  });
}

// get_account_setting returns the reply body as parsed: a reply of #NULL# gives a null value and
// #12 gives the integer 12.
TEST_F(CommandTableTest, BareSettingValuesAreReturnedAsTheyAre) {
  // Each raw reply, code 200 followed by the value, is queued before the call so that the call
  // reads it.
  stand_in_server().push_reply(ScriptedReply::raw("200 #NULL#\r\n"));
  EXPECT_TRUE(server().get_account_setting("u1", "k1").body.is_null());
  stand_in_server().push_reply(ScriptedReply::raw("200 #12\r\n"));
  EXPECT_EQ(server().get_account_setting("u1", "k2").body, Value(12));
}

// Flags bind only to bool: a text in the flag's place does not compile (without this,
// set_account_password("u1", "pw", "SIP") would set the main password with CHECK).
template <class... Args>
concept CanSetPassword = requires(Server& s, Args... args) {
  s.set_account_password(args...);
};
// A bool in the third place lets a method text follow in the fourth.
static_assert(CanSetPassword<const char*, const char*, bool, const char*>);
// A text in the flag's place is refused at compile time; the next line shows the same for a
// std::string.
static_assert(!CanSetPassword<const char*, const char*, const char*>);
static_assert(!CanSetPassword<const char*, const char*, std::string>);
template <class... Args>
concept CanCreateAccount = requires(Server& s, Args... args) {
  s.create_account(args...);
};
// The same holds for create_account: the legacy flag must be a bool before the storage text may
// follow.
static_assert(CanCreateAccount<const char*, const char*, bool, const char*>);
static_assert(!CanCreateAccount<const char*, const char*, const char*>);
// Neither a bool nor a double is accepted as the account name, while text, integers and Values
// are, as the creation rows show.
static_assert(!CanCreateAccount<bool>);
static_assert(!CanCreateAccount<double>);

}  // namespace
}  // namespace mailcli
