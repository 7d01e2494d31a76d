// The real-time task, node and dataset commands: their lines and refusals.
#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// The start_PBX_task rows cover each clause combination: neither optional value, both (ENTRY
// always before PARAM), PARAM alone with std::nullopt for the entry, and an empty entry that still
// writes "ENTRY " because an empty string is a given value.
TEST_F(CommandTableTest, TaskAndDatasetCommandsSendTheirLines) {
  // Parameter text is expected in the line byte for byte, inner quotes and braces included, as in
  // "{lang = \"en\";}". The empty dataset row expects the blank after the account name to stay,
  // giving "DATASET u1@d1 ".
  expect_lines({
      {"start_PBX_task, required only", [](Server& s) { return s.start_PBX_task("u1@d1", "ivr"); },
       "STARTPBXTASK u1@d1 PROGRAM ivr"},
      {"start_PBX_task, ENTRY before PARAM",
       [](Server& s) { return s.start_PBX_task("u1@d1", "ivr", "Main", "{lang = \"en\";}"); },
       "STARTPBXTASK u1@d1 PROGRAM ivr ENTRY Main PARAM {lang = \"en\";}"},
      {"start_PBX_task, a parameter without an entry",
       [](Server& s) { return s.start_PBX_task("u1@d1", "ivr", std::nullopt, "#5"); },
       "STARTPBXTASK u1@d1 PROGRAM ivr PARAM #5"},
      {"start_PBX_task, empty entry", [](Server& s) { return s.start_PBX_task("u1@d1", "ivr", ""); },
       "STARTPBXTASK u1@d1 PROGRAM ivr ENTRY "},
      {"send_task_event", [](Server& s) { return s.send_task_event("T-42", "hangup"); },
       "SENDTASKEVENT T-42 EVENT hangup"},
      {"send_task_event, a parameter", [](Server& s) { return s.send_task_event("T-42", "dtmf", "\"5\""); },
       "SENDTASKEVENT T-42 EVENT dtmf PARAM \"5\""},
      {"kill_node", [](Server& s) { return s.kill_node("T-42"); }, "KILLNODE T-42"},
      {"read_node_status", [](Server& s) { return s.read_node_status("T-42"); }, "READNODESTATUS T-42"},
      {"remove_account_subset", [](Server& s) { return s.remove_account_subset("u1@d1", "contacts"); },
       "REMOVEACCOUNTSUBSET u1@d1 SUBSET contacts"},
      {"dataset", [](Server& s) { return s.dataset("u1@d1", "{what = listSubsets;}"); },
       "DATASET u1@d1 {what = listSubsets;}"},
      {"dataset, empty parameters leave the blank", [](Server& s) { return s.dataset("u1@d1", ""); },
       "DATASET u1@d1 "},
      {"roster", [](Server& s) { return s.roster("u1@d1", "{what = List;}"); },
       "ROSTER u1@d1 {what = List;}"},
      {"balance", [](Server& s) { return s.balance("u1@d1", "{op = list;}"); }, "BALANCE u1@d1 {op = list;}"},
  });
}

// Raw parameters are not checked as dictionaries, yet any CR or LF in them must still be refused,
// expected here as ValueError with no particular message.
TEST_F(CommandTableTest, TaskAndDatasetCommandsRefuseBeforeSending) {
  // The LF row appends a whole KILLNODE command to roster's parameters, so passing it through
  // would send a second command line.
  expect_refusals({
      {"LF in raw parameters", [](Server& s) { return s.roster("u1@d1", "{}\nKILLNODE T-1"); },
       typeid(ValueError), std::nullopt},
      {"CR in a raw task parameter",
       [](Server& s) { return s.start_PBX_task("u1@d1", "ivr", "Main", "#5\r"); }, typeid(ValueError),
       std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
