// The statistics commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// Each row pairs a description, a call on a Server and the exact command line that call is
// expected to produce.
TEST_F(CommandTableTest, StatisticsElementCommandsSendTheirLines) {
  // The empty-ID row shows that text("") leaves the blank from the command-word literal in place,
  // so the expected line ends in a space. The three set_stat_element rows show where the optional
  // type word lands relative to the value.
  expect_lines({
      {"get_stat_element", [](Server& s) { return s.get_stat_element("SMTP.Sent"); },
       "GETSTATELEMENT SMTP.Sent"},
      {"set_stat_element without a type, one blank between the values",
       [](Server& s) { return s.set_stat_element("Custom.N", "5"); }, "SETSTATELEMENT Custom.N 5"},
      {"set_stat_element, INC between the values",
       [](Server& s) { return s.set_stat_element("Custom.N", "5", "INC"); }, "SETSTATELEMENT Custom.N INC 5"},
      {"set_stat_element, SET", [](Server& s) { return s.set_stat_element("Custom.N", "5", "SET"); },
       "SETSTATELEMENT Custom.N SET 5"},
      {"get_next_stat_name", [](Server& s) { return s.get_next_stat_name("SMTP.Sent"); },
       "GETNEXTSTATNAME SMTP.Sent"},
      {"get_next_stat_name, an empty ID keeps the blank", [](Server& s) { return s.get_next_stat_name(""); },
       "GETNEXTSTATNAME "},
      {"get_dialog_info", [](Server& s) { return s.get_dialog_info("17"); }, "GETDIALOGINFO 17"},
      {"shutdown", [](Server& s) { return s.shutdown(); }, "SHUTDOWN"},
  });
}

// This covers the four statistics commands that share the optional KEY clause, each called with
// and without a key.
TEST_F(CommandTableTest, AccountAndDomainStatisticsSendTheirLines) {
  // The empty-key row shows that an empty std::string counts as present: KEY is still written with
  // nothing after it. A std::nullopt key drops the clause entirely.
  expect_lines({
      {"get_account_stat without a key", [](Server& s) { return s.get_account_stat("u1@d1"); },
       "GETACCOUNTSTAT u1@d1"},
      {"get_account_stat with a key",
       [](Server& s) { return s.get_account_stat("u1@d1", "MessagesReceived"); },
       "GETACCOUNTSTAT u1@d1 KEY MessagesReceived"},
      {"get_account_stat, an empty key still sends KEY",
       [](Server& s) { return s.get_account_stat("u1@d1", ""); }, "GETACCOUNTSTAT u1@d1 KEY "},
      {"reset_account_stat without a key", [](Server& s) { return s.reset_account_stat("u1@d1"); },
       "RESETACCOUNTSTAT u1@d1"},
      {"reset_account_stat with a key", [](Server& s) { return s.reset_account_stat("u1@d1", "Logins"); },
       "RESETACCOUNTSTAT u1@d1 KEY Logins"},
      {"get_domain_stat without a key", [](Server& s) { return s.get_domain_stat("d1"); },
       "GETDOMAINSTAT d1"},
      {"get_domain_stat with a key", [](Server& s) { return s.get_domain_stat("d1", "Accounts"); },
       "GETDOMAINSTAT d1 KEY Accounts"},
      {"reset_domain_stat without a key", [](Server& s) { return s.reset_domain_stat("d1"); },
       "RESETDOMAINSTAT d1"},
      {"reset_domain_stat with a key", [](Server& s) { return s.reset_domain_stat("d1", "Accounts"); },
       "RESETDOMAINSTAT d1 KEY Accounts"},
  });
}

// Refusal rows give the expected exception type and, where it matters, the expected message. A row
// with std::nullopt in place of a message names no message to expect.
TEST_F(CommandTableTest, StatisticsCommandsRefuseBeforeSending) {
  // The list check is exact and treats an empty type as given, so "inc" and "" fail just like
  // "ADD". The last two rows show that CR and LF are refused both in a required value and in an
  // optional key name, so a value such as "5\nSHUTDOWN" is refused with ValueError.
  expect_refusals({
      {"set_stat_element, a type in lower case",
       [](Server& s) { return s.set_stat_element("Custom.N", "5", "inc"); }, typeid(ValueError),
       "Value is out of list"},
      {"set_stat_element, an empty type counts as given",
       [](Server& s) { return s.set_stat_element("Custom.N", "5", ""); }, typeid(ValueError),
       "Value is out of list"},
      {"set_stat_element, a word not in the list",
       [](Server& s) { return s.set_stat_element("Custom.N", "5", "ADD"); }, typeid(ValueError),
       "Value is out of list"},
      {"LF in a value", [](Server& s) { return s.set_stat_element("Custom.N", "5\nSHUTDOWN"); },
       typeid(ValueError), std::nullopt},
      {"CR in a key name", [](Server& s) { return s.get_domain_stat("d1", "Accounts\r"); },
       typeid(ValueError), std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
