// Alerts of a domain, of an account, of the server and of the cluster.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// optional writes the blank and the domain only when a domain is given. An empty domain still
// writes the blank, giving "GETDOMAINALERTS ", and no domain gives the bare keyword.
CLIResponse Server::get_domain_alerts(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETDOMAINALERTS").optional(" ", domain_name).line());
}

// A given domain goes between the keyword and the alerts. The literal blank is always written, so
// without a domain the data follows the keyword after a single blank.
CLIResponse Server::set_domain_alerts(const Value& new_alerts,
                                      const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("SETDOMAINALERTS").optional(" ", domain_name).literal(" ").data(new_alerts).line());
}

// Both texts are written unquoted, so any quoting the server needs comes from the caller. A line
// break in either text is refused before sending.
CLIResponse Server::post_domain_alert(std::string_view domain_name, std::string_view new_alert) {
  return _operate(
      CommandLine("POSTDOMAINALERT ").text(domain_name).literal(" ALERT ").text(new_alert).line());
}

CLIResponse Server::remove_domain_alert(std::string_view domain_name, std::string_view time_stamp) {
  return _operate(
      CommandLine("REMOVEDOMAINALERT ").text(domain_name).literal(" ALERT ").text(time_stamp).line());
}

CLIResponse Server::get_account_alerts(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTALERTS ").text(account_name).line());
}

// The account level takes its alerts already written by the caller.
CLIResponse Server::set_account_alerts(std::string_view account_name, std::string_view new_alerts) {
  // The alerts text skips the writer, so the caller's quoting passes through unchanged, and an
  // empty text still leaves the blank after the account name.
  return _operate(CommandLine("SETACCOUNTALERTS ").text(account_name).literal(" ").text(new_alerts).line());
}

CLIResponse Server::post_account_alert(std::string_view account_name, std::string_view new_alert) {
  return _operate(
      CommandLine("POSTACCOUNTALERT ").text(account_name).literal(" ALERT ").text(new_alert).line());
}

CLIResponse Server::remove_account_alert(std::string_view account_name, std::string_view time_stamp) {
  return _operate(
      CommandLine("REMOVEACCOUNTALERT ").text(account_name).literal(" ALERT ").text(time_stamp).line());
}

CLIResponse Server::get_server_alerts() { return _operate(CommandLine("GETSERVERALERTS").line()); }

// data runs the writer on the value, so an unwritable value throws TypeError and nothing is sent.
CLIResponse Server::set_server_alerts(const Value& new_alerts) {
  return _operate(CommandLine("SETSERVERALERTS ").data(new_alerts).line());
}

// The server and cluster levels write the alert or time stamp straight after the keyword.
CLIResponse Server::post_server_alert(std::string_view new_alert) {
  return _operate(CommandLine("POSTSERVERALERT ").text(new_alert).line());
}

CLIResponse Server::remove_server_alert(std::string_view time_stamp) {
  return _operate(CommandLine("REMOVESERVERALERT ").text(time_stamp).line());
}

CLIResponse Server::get_cluster_alerts() { return _operate(CommandLine("GETCLUSTERALERTS").line()); }

CLIResponse Server::set_cluster_alerts(const Value& new_alerts) {
  return _operate(CommandLine("SETCLUSTERALERTS ").data(new_alerts).line());
}

CLIResponse Server::post_cluster_alert(std::string_view new_alert) {
  return _operate(CommandLine("POSTCLUSTERALERT ").text(new_alert).line());
}

CLIResponse Server::remove_cluster_alert(std::string_view time_stamp) {
  return _operate(CommandLine("REMOVECLUSTERALERT ").text(time_stamp).line());
}

}  // namespace mailcli
