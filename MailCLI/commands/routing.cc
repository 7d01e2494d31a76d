// Address routing, the type of a network address, and the lawful intercept settings.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::route(std::string_view address, const std::optional<std::string>& type) {
  // The type is checked before the line is built, so a bad type is reported as "Value is out of
  // list" even when the address also holds an LF. The match is case-sensitive and "" counts as
  // given, so "MAIL" and "" are refused, while std::nullopt skips the check.
  check_in_list_if_given(type, {"mail", "access", "signal"});
  // The type follows after one blank only when given, as in "ROUTE u1@d1 mail".
  return _operate(CommandLine("ROUTE ").text(address).optional(" ", type).line());
}

CLIResponse Server::get_IP_state(std::string_view ip_address, Flag temp) {
  // " TEMP" is appended only when temp is true; left out and false give the same line.
  return _operate(CommandLine("GETIPSTATE ").text(ip_address).flag(" TEMP", temp).line());
}

CLIResponse Server::get_server_intercept() { return _operate(CommandLine("GETSERVERINTERCEPT").line()); }

CLIResponse Server::set_server_intercept(const Value& new_settings) {
  return _operate(CommandLine("SETSERVERINTERCEPT ").data(new_settings).line());
}

CLIResponse Server::get_cluster_intercept() { return _operate(CommandLine("GETCLUSTERINTERCEPT").line()); }

CLIResponse Server::set_cluster_intercept(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERINTERCEPT ").data(new_settings).line());
}

}  // namespace mailcli
