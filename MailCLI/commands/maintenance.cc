// Miscellaneous and maintenance commands: server information, logging and tracing switches,
// message queues, the cluster controller and the temporarily blacklisted addresses.
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::list_CLI_commands() { return _operate(CommandLine("LISTCLICOMMANDS").line()); }

CLIResponse Server::noop() { return _operate(CommandLine("NOOP").line()); }

CLIResponse Server::echo(const Value& CLIobject) {
  return _operate(CommandLine("ECHO ").data(CLIobject).line());
}

CLIResponse Server::get_version() { return _operate(CommandLine("GETVERSION").line()); }

CLIResponse Server::get_system_info(std::string_view what) {
  return _operate(CommandLine("GETSYSTEMINFO ").text(what).line());
}

// The command takes no parameter: `what` is accepted for callers that pass one, and dropped.
CLIResponse Server::get_current_time(const Value& /*what*/) {
  return _operate(CommandLine("GETCURRENTTIME").line());
}

CLIResponse Server::set_log_all(std::string_view mode) {
  return _operate(CommandLine("SETLOGALL ").text(mode).line());
}

CLIResponse Server::dump_all_objects() { return _operate(CommandLine("DUMPALLOBJECTS").line()); }

CLIResponse Server::test_loop(Number seconds) {
  return _operate(CommandLine("TESTLOOP ").number(seconds).line());
}

CLIResponse Server::set_trace(std::string_view facility, std::string_view mode) {
  return _operate(CommandLine("SETTRACE ").text(facility).literal(" ").text(mode).line());
}

CLIResponse Server::write_log(std::string_view log_level, std::string_view log_record) {
  return _operate(CommandLine("WRITELOG ").text(log_level).literal(" ").text(log_record).line());
}

CLIResponse Server::release_SMTP_queue(std::string_view queue_name) {
  return _operate(CommandLine("RELEASESMTPQUEUE ").text(queue_name).line());
}

CLIResponse Server::reject_queue_message(std::string_view message_ID,
                                         const std::optional<std::string>& errorText) {
  return _operate(CommandLine("REJECTQUEUEMESSAGE ").text(message_ID).optional(" REPORT ", errorText).line());
}

CLIResponse Server::reject_queue_messages(std::string_view authed_sender,
                                          const std::optional<std::string>& errorText) {
  return _operate(
      CommandLine("REJECTQUEUEMESSAGES SENDER ").text(authed_sender).optional(" REPORT ", errorText).line());
}

CLIResponse Server::get_message_queue_info(std::string_view module_name, std::string_view queue_name) {
  return _operate(
      CommandLine("GETMESSAGEQUEUEINFO ").text(module_name).literal(" QUEUE ").text(queue_name).line());
}

CLIResponse Server::get_current_controller() { return _operate(CommandLine("GETCURRENTCONTROLLER").line()); }

CLIResponse Server::reconnect_cluster_admin() {
  return _operate(CommandLine("RECONNECTCLUSTERADMIN").line());
}

CLIResponse Server::get_temp_client_IPs() { return _operate(CommandLine("GETTEMPCLIENTIPS").line()); }

CLIResponse Server::report_failed_login_adress(std::string_view address) {
  return _operate(CommandLine("REPORTFAILEDLOGINADDRESS ").text(address).line());
}

// Zero seconds takes the address off the list; any other number, negative ones included, is
// sent as the time-out for the server to judge.
CLIResponse Server::temp_blacklist_IP(std::string_view address, Number seconds) {
  CommandLine line("TEMPBLACKLISTIP ");
  line.text(address);
  if (seconds.value() == 0) {
    line.literal(" DELETE");
  } else {
    line.literal(" TIMEOUT ").number(seconds);
  }
  return _operate(line.line());
}

CLIResponse Server::get_temp_blacklisted_IPs() {
  return _operate(CommandLine("GETTEMPBLACKLISTEDIPS").line());
}

CLIResponse Server::set_temp_blacklisted_IPs(std::string_view addresses) {
  return _operate(CommandLine("SETTEMPBLACKLISTEDIPS ").text(addresses).line());
}

}  // namespace mailcli
