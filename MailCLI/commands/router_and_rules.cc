// Server-wide and cluster-wide rules, router tables, router settings and other server settings.
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// Get commands take no argument and send the bare keyword with no trailing blank.
CLIResponse Server::get_server_mail_rules() { return _operate(CommandLine("GETSERVERMAILRULES").line()); }

// The new rules go through data, which writes the Value in CLI form: the tests expect a list
// holding one rule of 5 and "r1" to come out as ((#5, "r1")), an empty list as (), and an
// XmlElement anywhere inside to raise TypeError.
CLIResponse Server::set_server_mail_rules(const Value& new_rules) {
  return _operate(CommandLine("SETSERVERMAILRULES ").data(new_rules).line());
}

CLIResponse Server::get_cluster_mail_rules() { return _operate(CommandLine("GETCLUSTERMAILRULES").line()); }

CLIResponse Server::set_cluster_mail_rules(const Value& new_rules) {
  return _operate(CommandLine("SETCLUSTERMAILRULES ").data(new_rules).line());
}

CLIResponse Server::get_server_signal_rules() { return _operate(CommandLine("GETSERVERSIGNALRULES").line()); }

CLIResponse Server::set_server_signal_rules(const Value& new_rules) {
  return _operate(CommandLine("SETSERVERSIGNALRULES ").data(new_rules).line());
}

CLIResponse Server::get_cluster_signal_rules() {
  return _operate(CommandLine("GETCLUSTERSIGNALRULES").line());
}

CLIResponse Server::set_cluster_signal_rules(const Value& new_rules) {
  return _operate(CommandLine("SETCLUSTERSIGNALRULES ").data(new_rules).line());
}

CLIResponse Server::get_router_table() { return _operate(CommandLine("GETROUTERTABLE").line()); }

// The table comes already in CLI string form, quotes included: it goes in as given.
CLIResponse Server::set_router_table(std::string_view new_table) {
  // The table goes through text, so the only check on it is that a CR or LF is refused with
  // ValueError; a table given without quotes is sent without them.
  return _operate(CommandLine("SETROUTERTABLE ").text(new_table).line());
}

CLIResponse Server::get_cluster_router_table() {
  return _operate(CommandLine("GETCLUSTERROUTERTABLE").line());
}

CLIResponse Server::set_cluster_router_table(std::string_view new_table) {
  // Same rule as set_router_table: the caller's quoted text is sent byte for byte after the
  // keyword.
  return _operate(CommandLine("SETCLUSTERROUTERTABLE ").text(new_table).line());
}

CLIResponse Server::get_router_settings() { return _operate(CommandLine("GETROUTERSETTINGS").line()); }

// Settings are written by data as well, so a dictionary mapping "Relay" to "Enabled" becomes
// {"Relay" = "Enabled";} and an empty Dict becomes {}.
CLIResponse Server::set_router_settings(const Value& new_settings) {
  return _operate(CommandLine("SETROUTERSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_cluster_router_settings() {
  return _operate(CommandLine("GETCLUSTERROUTERSETTINGS").line());
}

CLIResponse Server::set_cluster_router_settings(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERROUTERSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_server_settings() { return _operate(CommandLine("GETSERVERSETTINGS").line()); }

// Uses the same data writing as the router settings, under an UPDATE keyword; the tests expect an
// empty dictionary to send "UPDATESERVERSETTINGS {}".
CLIResponse Server::update_server_settings(const Value& new_settings) {
  return _operate(CommandLine("UPDATESERVERSETTINGS ").data(new_settings).line());
}

}  // namespace mailcli
