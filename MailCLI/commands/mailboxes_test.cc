// The mailboxes commands: their lines and refusals.
#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// The rows pin the clause order of each command. They also show that account names, filters and
// mailbox names pass through text() unquoted, even when they hold a blank or a slash.
TEST_F(CommandTableTest, MailboxCommandsSendTheirLines) {
  // When a later optional argument is wanted, the earlier ones are skipped with std::nullopt, as
  // in the rows that give only the acting account.
  expect_lines({
      {"list_mailboxes, nothing optional", [](Server& s) { return s.list_mailboxes("u1"); },
       "LISTMAILBOXES u1"},
      {"list_mailboxes, filter and acting account",
       [](Server& s) { return s.list_mailboxes("u1", "INBOX*", "u2"); },
       "LISTMAILBOXES u1 FILTER INBOX* AUTH u2"},
      {"list_mailboxes, empty filter ends the line", [](Server& s) { return s.list_mailboxes("u1", ""); },
       "LISTMAILBOXES u1 FILTER "},
      {"list_mailboxes, acting account alone",
       [](Server& s) { return s.list_mailboxes("u1", std::nullopt, "u2"); }, "LISTMAILBOXES u1 AUTH u2"},
      {"create_mailbox", [](Server& s) { return s.create_mailbox("u1", "Sent"); },
       "CREATEMAILBOX u1 MAILBOX Sent"},
      {"create_mailbox, AUTH before CLASS",
       [](Server& s) { return s.create_mailbox("u1", "Box/Notes", "u2", "IPF.Note"); },
       "CREATEMAILBOX u1 MAILBOX Box/Notes AUTH u2 CLASS IPF.Note"},
      {"create_mailbox, class alone",
       [](Server& s) { return s.create_mailbox("u1", "Sent", std::nullopt, "IPF.Note"); },
       "CREATEMAILBOX u1 MAILBOX Sent CLASS IPF.Note"},
      {"delete_mailbox", [](Server& s) { return s.delete_mailbox("u1", "Old"); },
       "DELETEMAILBOX u1 MAILBOX Old"},
      {"delete_mailbox, nested mailboxes too, acting account",
       [](Server& s) { return s.delete_mailbox("u1", "Old", true, "u2"); },
       "DELETEMAILBOX u1 MAILBOXES Old AUTH u2"},
      {"delete_mailbox, mailboxes false", [](Server& s) { return s.delete_mailbox("u1", "Old", false); },
       "DELETEMAILBOX u1 MAILBOX Old"},
      {"rename_mailbox", [](Server& s) { return s.rename_mailbox("u1", "Old", "New"); },
       "RENAMEMAILBOX u1 MAILBOX Old INTO New"},
      {"rename_mailbox, nested mailboxes too, acting account",
       [](Server& s) { return s.rename_mailbox("u1", "Old", "New", true, "u2"); },
       "RENAMEMAILBOX u1 MAILBOXES Old INTO New AUTH u2"},
      {"get_mailbox_info", [](Server& s) { return s.get_mailbox_info("u1", "INBOX"); },
       "GETMAILBOXINFO u1 MAILBOX INBOX"},
      {"get_mailbox_info, acting account", [](Server& s) { return s.get_mailbox_info("u1", "INBOX", "u2"); },
       "GETMAILBOXINFO u1 MAILBOX INBOX AUTH u2"},
      {"get_mailbox_ACL", [](Server& s) { return s.get_mailbox_ACL("u1", "INBOX"); },
       "GETMAILBOXACL u1 MAILBOX INBOX"},
      {"get_mailbox_ACL, FILTER before AUTH",
       [](Server& s) { return s.get_mailbox_ACL("u1", "INBOX", "anyone", "u2"); },
       "GETMAILBOXACL u1 MAILBOX INBOX FILTER anyone AUTH u2"},
      {"set_mailbox_ACL",
       [](Server& s) {
         // A one-entry dictionary is written as the quoted key, blank-equals-blank, the quoted
         // value and a semicolon, with no blank before the closing brace.
         return s.set_mailbox_ACL("u1", "INBOX", Value(Dict{{"u3", "lrs"}}));
       },
       "SETMAILBOXACL u1 MAILBOX INBOX {\"u3\" = \"lrs\";}"},
      {"set_mailbox_ACL, AUTH before the list",
       [](Server& s) {
         // The two entries come out in the order they were given, u3 before anyone, with no blank
         // between them, so this expected text depends on Dict keeping insertion order.
         return s.set_mailbox_ACL("u1", "INBOX", Value(Dict{{"u3", "lrs"}, {"anyone", "l"}}), "u2");
       },
       "SETMAILBOXACL u1 MAILBOX INBOX AUTH u2 {\"u3\" = \"lrs\";\"anyone\" = \"l\";}"},
      {"set_mailbox_ACL, empty list",
       [](Server& s) { return s.set_mailbox_ACL("u1", "INBOX", Value(Dict{})); },
       "SETMAILBOXACL u1 MAILBOX INBOX {}"},
      {"get_mailbox_rights", [](Server& s) { return s.get_mailbox_rights("u1", "INBOX", "u2"); },
       "GETMAILBOXRIGHTS u1 MAILBOX INBOX AUTH u2"},
      {"set_mailbox_class", [](Server& s) { return s.set_mailbox_class("u1", "Cal", "IPF.Appointment"); },
       "SETMAILBOXCLASS u1 MAILBOX Cal CLASS IPF.Appointment"},
      {"set_mailbox_class, AUTH before CLASS",
       [](Server& s) { return s.set_mailbox_class("u1", "Cal", "IPF.Appointment", "u2"); },
       "SETMAILBOXCLASS u1 MAILBOX Cal AUTH u2 CLASS IPF.Appointment"},
      {"get_mailbox_subscription", [](Server& s) { return s.get_mailbox_subscription("u1"); },
       "GETMAILBOXSUBSCRIPTION u1"},
      {"set_mailbox_subscription",
       [](Server& s) {
         // List items are quoted and separated by a comma and a blank; the blank inside Sent Items
         // stays within its quotes.
         return s.set_mailbox_subscription("u1", Value(List{"INBOX", "Sent Items"}));
       },
       "SETMAILBOXSUBSCRIPTION u1 (\"INBOX\", \"Sent Items\")"},
      {"set_mailbox_subscription, empty list",
       [](Server& s) { return s.set_mailbox_subscription("u1", Value(List{})); },
       "SETMAILBOXSUBSCRIPTION u1 ()"},
      {"get_mailbox_aliases", [](Server& s) { return s.get_mailbox_aliases("u1"); }, "GETMAILBOXALIASES u1"},
      {"set_mailbox_aliases",
       [](Server& s) {
         // Written like any other dictionary; the account before it stays unquoted.
         return s.set_mailbox_aliases("u1", Value(Dict{{"Junk", "Spam"}}));
       },
       "SETMAILBOXALIASES u1 {\"Junk\" = \"Spam\";}"},
      {"set_mailbox_aliases, empty dictionary",
       [](Server& s) { return s.set_mailbox_aliases("u1", Value(Dict{})); }, "SETMAILBOXALIASES u1 {}"},
      {"a mailbox name with a blank goes in unquoted",
       [](Server& s) { return s.get_mailbox_info("u1", "Sent Items"); },
       "GETMAILBOXINFO u1 MAILBOX Sent Items"},
  });
}

// Every row throws before a line is sent. TypeError is expected when the data writer meets an
// XmlElement nested in a dictionary or list. ValueError is expected when a text field holds CR or
// LF.
TEST_F(CommandTableTest, MailboxCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in the access list",
       [](Server& s) {
         // The refused value sits one level down, inside a dictionary entry, so the writer must
         // check nested values and not only the top one.
         return s.set_mailbox_ACL("u1", "INBOX", Value(Dict{{"u3", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in the subscription",
       [](Server& s) { return s.set_mailbox_subscription("u1", Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"LF in a mailbox name", [](Server& s) { return s.delete_mailbox("u1", "Old\nDELETEACCOUNT u1"); },
       typeid(ValueError), std::nullopt},
      {"CR in an acting account", [](Server& s) { return s.list_mailboxes("u1", std::nullopt, "u2\r"); },
       typeid(ValueError), std::nullopt},
  });
}

// A flag binds only to bool: an acting account slipped into the flag's place does not compile.
template <class... Args>
concept CanDeleteMailbox = requires(Server& s, Args... args) {
  // The concept holds only if this call expression compiles with the given argument types. That
  // lets the static_asserts test overload resolution without calling anything.
  s.delete_mailbox(args...);
};
// The full form compiles: two names, a bool flag and the acting account.
static_assert(CanDeleteMailbox<const char*, const char*, bool, const char*>);
// A plain bool parameter would accept the third pointer and read it as true. This assert proves
// that Flag rejects it at compile time.
static_assert(!CanDeleteMailbox<const char*, const char*, const char*>);
// Same check for rename_mailbox, whose flag comes after the new name.
template <class... Args>
concept CanRenameMailbox = requires(Server& s, Args... args) {
  s.rename_mailbox(args...);
};
// Four strings put the acting account where the flag belongs, so this call must also fail to
// compile.
static_assert(!CanRenameMailbox<const char*, const char*, const char*, const char*>);

}  // namespace
}  // namespace mailcli
