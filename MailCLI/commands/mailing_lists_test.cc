// The mailing list commands: their lines and refusals.
#include <string>
#include <vector>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

TEST_F(CommandTableTest, MailingListCommandsSendTheirLines) {
  expect_lines({
      {"list_lists, no domain", [](Server& s) { return s.list_lists(); }, "LISTLISTS"},
      {"list_lists, domain", [](Server& s) { return s.list_lists("d1"); }, "LISTLISTS d1"},
      {"list_lists, empty domain", [](Server& s) { return s.list_lists(""); }, "LISTLISTS "},
      {"get_domain_lists, no domain", [](Server& s) { return s.get_domain_lists(); }, "GETDOMAINLISTS"},
      {"get_domain_lists, domain", [](Server& s) { return s.get_domain_lists("d1"); }, "GETDOMAINLISTS d1"},
      {"get_account_lists", [](Server& s) { return s.get_account_lists("u1@d1"); }, "GETACCOUNTLISTS u1@d1"},
      {"create_list, lower-case for", [](Server& s) { return s.create_list("news@d1", "u1"); },
       "CREATELIST news@d1 for u1"},
      {"rename_list, lower-case into", [](Server& s) { return s.rename_list("news@d1", "info"); },
       "RENAMELIST news@d1 into info"},
      {"delete_list", [](Server& s) { return s.delete_list("news@d1"); }, "DELETELIST news@d1"},
      {"get_list", [](Server& s) { return s.get_list("news@d1"); }, "GETLIST news@d1"},
      {"update_list",
       [](Server& s) {
         return s.update_list("news@d1", Value(Dict{{"Charset", "utf-8"}}));
       },
       "UPDATELIST news@d1 {\"Charset\" = \"utf-8\";}"},
      {"update_list, empty dictionary", [](Server& s) { return s.update_list("news@d1", Value(Dict{})); },
       "UPDATELIST news@d1 {}"},
      {"list, no flags", [](Server& s) { return s.list("news@d1", "subscribe", "a@b.c"); },
       "LIST news@d1 subscribe a@b.c"},
      {"list, silently then confirm",
       [](Server& s) { return s.list("news@d1", "feed", "a@b.c", true, true); },
       "LIST news@d1 feed silently confirm a@b.c"},
      {"list, silently alone", [](Server& s) { return s.list("news@d1", "digest", "a@b.c", true); },
       "LIST news@d1 digest silently a@b.c"},
      {"list, confirm alone", [](Server& s) { return s.list("news@d1", "index", "a@b.c", false, true); },
       "LIST news@d1 index confirm a@b.c"},
      {"list_subscribers", [](Server& s) { return s.list_subscribers("news@d1"); },
       "LISTSUBSCRIBERS news@d1"},
      {"list_subscribers, filter", [](Server& s) { return s.list_subscribers("news@d1", "b.c"); },
       "LISTSUBSCRIBERS news@d1 FILTER b.c"},
      {"list_subscribers, filter and limit 0",
       [](Server& s) { return s.list_subscribers("news@d1", "b.c", 0); },
       "LISTSUBSCRIBERS news@d1 FILTER b.c 0"},
      {"list_subscribers, empty filter and a limit",
       [](Server& s) { return s.list_subscribers("news@d1", "", 10); }, "LISTSUBSCRIBERS news@d1 FILTER  10"},
      {"list_subscribers, a limit without a filter sends neither",
       [](Server& s) { return s.list_subscribers("news@d1", std::nullopt, 10); }, "LISTSUBSCRIBERS news@d1"},
      {"read_subscribers", [](Server& s) { return s.read_subscribers("news@d1"); },
       "READSUBSCRIBERS news@d1"},
      {"read_subscribers, filter and negative limit",
       [](Server& s) { return s.read_subscribers("news@d1", "b.c", -1); },
       "READSUBSCRIBERS news@d1 FILTER b.c -1"},
      {"read_subscribers, a limit without a filter sends neither",
       [](Server& s) { return s.read_subscribers("news@d1", std::nullopt, 10); }, "READSUBSCRIBERS news@d1"},
      {"get_subscriber_info", [](Server& s) { return s.get_subscriber_info("news@d1", "a@b.c"); },
       "GETSUBSCRIBERINFO news@d1 NAME a@b.c"},
      {"set_posting_mode, no mode", [](Server& s) { return s.set_posting_mode("news@d1", "a@b.c"); },
       "SETPOSTINGMODE news@d1 FOR a@b.c"},
      {"set_posting_mode, a count", [](Server& s) { return s.set_posting_mode("news@d1", "a@b.c", 3); },
       "SETPOSTINGMODE news@d1 FOR a@b.c 3"},
      {"process_bounce", [](Server& s) { return s.process_bounce("news@d1", "a@b.c"); },
       "PROCESSBOUNCE news@d1 FOR a@b.c"},
      {"process_bounce, FATAL before FOR",
       [](Server& s) { return s.process_bounce("news@d1", "a@b.c", true); },
       "PROCESSBOUNCE news@d1 FATAL FOR a@b.c"},
  });
}

// Every word the checks let through reaches the line as given.
TEST_F(CommandTableTest, MailingListWordsPassTheirChecks) {
  std::vector<CommandRow> rows;
  for (const char* operation : {"subscribe", "feed", "digest", "index", "null", "banned", "unsubscribe"}) {
    rows.push_back({std::string("list, ") + operation,
                    [operation](Server& s) { return s.list("news@d1", operation, "\"Ann B\" <a@b.c>"); },
                    std::string("LIST news@d1 ") + operation + " \"Ann B\" <a@b.c>"});
  }
  for (const char* mode : {"UNMODERATED", "MODERATEALL", "PROHIBITED", "SPECIAL"}) {
    rows.push_back({std::string("set_posting_mode, ") + mode,
                    [mode](Server& s) { return s.set_posting_mode("news@d1", "a@b.c", mode); },
                    std::string("SETPOSTINGMODE news@d1 FOR a@b.c ") + mode});
  }
  expect_lines(rows);
}

TEST_F(CommandTableTest, MailingListCommandsRefuseBeforeSending) {
  expect_refusals({
      {"list, an operation in another letter case",
       [](Server& s) { return s.list("news@d1", "Subscribe", "a@b.c"); }, typeid(ValueError),
       "Value is out of list"},
      {"list, an empty operation", [](Server& s) { return s.list("news@d1", "", "a@b.c"); },
       typeid(ValueError), "Value is out of list"},
      {"list, an operation with a blank after it",
       [](Server& s) { return s.list("news@d1", "feed ", "a@b.c"); }, typeid(ValueError),
       "Value is out of list"},
      {"set_posting_mode, a mode word in mixed case",
       [](Server& s) { return s.set_posting_mode("news@d1", "a@b.c", "Prohibited"); }, typeid(ValueError),
       "Value is out of list"},
      {"set_posting_mode, a count written as text",
       [](Server& s) { return s.set_posting_mode("news@d1", "a@b.c", "3"); }, typeid(ValueError),
       "Value is out of list"},
      {"set_posting_mode, the empty text",
       [](Server& s) { return s.set_posting_mode("news@d1", "a@b.c", ""); }, typeid(ValueError),
       "Value is out of list"},
      {"a value the writer refuses, in the settings",
       [](Server& s) {
         return s.update_list("news@d1", Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"LF in a subscriber",
       [](Server& s) { return s.list("news@d1", "subscribe", "a@b.c\nDELETELIST news@d1"); },
       typeid(ValueError), std::nullopt},
  });
}

// Flags bind only to bool: a subscriber slipped into a flag's place does not compile.
template <class... Args>
concept CanList = requires(Server& s, Args... args) {
  s.list(args...);
};
static_assert(CanList<const char*, const char*, const char*, bool, bool>);
static_assert(!CanList<const char*, const char*, const char*, const char*>);
static_assert(!CanList<const char*, const char*, const char*, int>);
template <class... Args>
concept CanProcessBounce = requires(Server& s, Args... args) {
  s.process_bounce(args...);
};
static_assert(!CanProcessBounce<const char*, const char*, const char*>);

}  // namespace
}  // namespace mailcli
