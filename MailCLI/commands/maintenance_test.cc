// The miscellaneous and maintenance commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

TEST_F(CommandTableTest, ServerInformationCommandsSendTheirLines) {
  expect_lines({
      {"list_CLI_commands", [](Server& s) { return s.list_CLI_commands(); }, "LISTCLICOMMANDS"},
      {"noop", [](Server& s) { return s.noop(); }, "NOOP"},
      {"echo, a list",
       [](Server& s) {
         return s.echo(Value(List{"a b", 5}));
       },
       "ECHO (\"a b\", #5)"},
      {"echo, an empty text is two quote marks", [](Server& s) { return s.echo(Value("")); }, "ECHO \"\""},
      {"get_version", [](Server& s) { return s.get_version(); }, "GETVERSION"},
      {"get_system_info", [](Server& s) { return s.get_system_info("serverOS"); }, "GETSYSTEMINFO serverOS"},
      {"get_current_time never sends its argument", [](Server& s) { return s.get_current_time("serverOS"); },
       "GETCURRENTTIME"},
      {"get_current_time, whatever the argument's kind",
       [](Server& s) { return s.get_current_time(Value(List{"x"})); }, "GETCURRENTTIME"},
      {"set_log_all", [](Server& s) { return s.set_log_all("ON"); }, "SETLOGALL ON"},
      {"dump_all_objects", [](Server& s) { return s.dump_all_objects(); }, "DUMPALLOBJECTS"},
      {"test_loop", [](Server& s) { return s.test_loop(5); }, "TESTLOOP 5"},
      {"test_loop, 0 seconds", [](Server& s) { return s.test_loop(0); }, "TESTLOOP 0"},
      {"set_trace", [](Server& s) { return s.set_trace("FileIO", "OFF"); }, "SETTRACE FileIO OFF"},
      {"write_log, the record goes in unquoted", [](Server& s) { return s.write_log("2", "backup done"); },
       "WRITELOG 2 backup done"},
  });
}

TEST_F(CommandTableTest, QueueAndClusterCommandsSendTheirLines) {
  expect_lines({
      {"release_SMTP_queue", [](Server& s) { return s.release_SMTP_queue("d2.example"); },
       "RELEASESMTPQUEUE d2.example"},
      {"reject_queue_message without a report", [](Server& s) { return s.reject_queue_message("1234"); },
       "REJECTQUEUEMESSAGE 1234"},
      {"reject_queue_message with a report",
       [](Server& s) { return s.reject_queue_message("1234", "\"no\""); },
       "REJECTQUEUEMESSAGE 1234 REPORT \"no\""},
      {"reject_queue_message, an empty report still sends REPORT",
       [](Server& s) { return s.reject_queue_message("1234", ""); }, "REJECTQUEUEMESSAGE 1234 REPORT "},
      {"reject_queue_messages without a report", [](Server& s) { return s.reject_queue_messages("u1@d1"); },
       "REJECTQUEUEMESSAGES SENDER u1@d1"},
      {"reject_queue_messages with a report",
       [](Server& s) { return s.reject_queue_messages("u1@d1", "spam"); },
       "REJECTQUEUEMESSAGES SENDER u1@d1 REPORT spam"},
      {"get_message_queue_info", [](Server& s) { return s.get_message_queue_info("SMTP", "d2.example"); },
       "GETMESSAGEQUEUEINFO SMTP QUEUE d2.example"},
      {"get_message_queue_info, an empty queue name",
       [](Server& s) { return s.get_message_queue_info("SMTP", ""); }, "GETMESSAGEQUEUEINFO SMTP QUEUE "},
      {"get_current_controller", [](Server& s) { return s.get_current_controller(); },
       "GETCURRENTCONTROLLER"},
      {"reconnect_cluster_admin", [](Server& s) { return s.reconnect_cluster_admin(); },
       "RECONNECTCLUSTERADMIN"},
  });
}

TEST_F(CommandTableTest, AddressCommandsSendTheirLines) {
  expect_lines({
      {"get_temp_client_IPs", [](Server& s) { return s.get_temp_client_IPs(); }, "GETTEMPCLIENTIPS"},
      {"report_failed_login_adress", [](Server& s) { return s.report_failed_login_adress("10.0.0.1"); },
       "REPORTFAILEDLOGINADDRESS 10.0.0.1"},
      {"temp_blacklist_IP, 0 seconds deletes", [](Server& s) { return s.temp_blacklist_IP("10.0.0.1", 0); },
       "TEMPBLACKLISTIP 10.0.0.1 DELETE"},
      {"temp_blacklist_IP, a time-out", [](Server& s) { return s.temp_blacklist_IP("10.0.0.1", 600); },
       "TEMPBLACKLISTIP 10.0.0.1 TIMEOUT 600"},
      {"temp_blacklist_IP, a negative time-out is sent as given",
       [](Server& s) { return s.temp_blacklist_IP("10.0.0.1", -5); }, "TEMPBLACKLISTIP 10.0.0.1 TIMEOUT -5"},
      {"get_temp_blacklisted_IPs", [](Server& s) { return s.get_temp_blacklisted_IPs(); },
       "GETTEMPBLACKLISTEDIPS"},
      {"set_temp_blacklisted_IPs",
       [](Server& s) { return s.set_temp_blacklisted_IPs("10.0.0.1-300,10.0.0.2"); },
       "SETTEMPBLACKLISTEDIPS 10.0.0.1-300,10.0.0.2"},
  });
}

TEST_F(CommandTableTest, MaintenanceCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, echoed", [](Server& s) { return s.echo(Value(XmlElement{})); },
       typeid(TypeError), std::nullopt},
      {"LF in a log record", [](Server& s) { return s.write_log("2", "done\nSHUTDOWN"); }, typeid(ValueError),
       std::nullopt},
      {"CR in a report text", [](Server& s) { return s.reject_queue_messages("u1@d1", "spam\r"); },
       typeid(ValueError), std::nullopt},
      {"LF in an address to blacklist", [](Server& s) { return s.temp_blacklist_IP("10.0.0.1\n", 0); },
       typeid(ValueError), std::nullopt},
  });
}

// Numbers of seconds take integers only: no bool, no fraction.
template <class... Args>
concept CanTempBlacklist = requires(Server& s, Args... args) {
  s.temp_blacklist_IP(args...);
};
static_assert(CanTempBlacklist<const char*, int>);
static_assert(!CanTempBlacklist<const char*, bool>);
static_assert(!CanTempBlacklist<const char*, double>);
static_assert(!CanTempBlacklist<const char*, const char*>);

}  // namespace
}  // namespace mailcli
