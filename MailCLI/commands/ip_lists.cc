// The server's IP address lists, server-wide and cluster-wide. A new list is a plain text that
// the writer quotes (the router tables, by contrast, come already quoted).
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// Sends the keyword alone; every getter in this file likewise builds its line from the keyword
// only.
CLIResponse Server::refresh_OS_data() { return _operate(CommandLine("REFRESHOSDATA").line()); }

CLIResponse Server::get_LAN_IPs() { return _operate(CommandLine("GETLANIPS").line()); }

// Each setter sends the whole list as one string. The keyword carries its own trailing blank, so
// the written value follows after exactly one blank.
CLIResponse Server::set_LAN_IPs(std::string_view new_addresses) {
  // Wrapping the view in a Value sends it through the data writer instead of text(). The list is
  // therefore quoted and escaped: a quote mark gets a backslash and a line feed becomes
  // backslash-n, so the command stays on one line.
  return _operate(CommandLine("SETLANIPS ").data(Value(new_addresses)).line());
}

// Cluster-wide counterpart of get_LAN_IPs. Each get/set pair in this file has a cluster pair whose
// keyword inserts CLUSTER after GET or SET.
CLIResponse Server::get_cluster_LAN_IPs() { return _operate(CommandLine("GETCLUSTERLANIPS").line()); }

CLIResponse Server::set_cluster_LAN_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERLANIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_client_IPs() { return _operate(CommandLine("GETCLIENTIPS").line()); }

CLIResponse Server::set_client_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLIENTIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_cluster_client_IPs() { return _operate(CommandLine("GETCLUSTERCLIENTIPS").line()); }

CLIResponse Server::set_cluster_client_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERCLIENTIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_black_listed_IPs() { return _operate(CommandLine("GETBLACKLISTEDIPS").line()); }

CLIResponse Server::set_black_listed_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETBLACKLISTEDIPS ").data(Value(new_addresses)).line());
}

// Split over two lines only for width; the line sent is still the keyword alone.
CLIResponse Server::get_cluster_black_listed_IPs() {
  return _operate(CommandLine("GETCLUSTERBLACKLISTEDIPS").line());
}

// Same shape as set_black_listed_IPs: the list is passed whole, nothing here checks its entries,
// and the server receives it as one quoted string.
CLIResponse Server::set_cluster_black_listed_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERBLACKLISTEDIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_white_hole_IPs() { return _operate(CommandLine("GETWHITEHOLEIPS").line()); }

CLIResponse Server::set_white_hole_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETWHITEHOLEIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_cluster_white_hole_IPs() {
  return _operate(CommandLine("GETCLUSTERWHITEHOLEIPS").line());
}

CLIResponse Server::set_cluster_white_hole_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERWHITEHOLEIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_NATed_IPs() { return _operate(CommandLine("GETNATEDIPS").line()); }

// The NAT lists take the same plain text as the others; nothing here checks that the entries are
// addresses.
CLIResponse Server::set_NATed_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETNATEDIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_cluster_NATed_IPs() { return _operate(CommandLine("GETCLUSTERNATEDIPS").line()); }

CLIResponse Server::set_cluster_NATed_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERNATEDIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_NAT_site_IPs() { return _operate(CommandLine("GETNATSITEIPS").line()); }

CLIResponse Server::set_NAT_site_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETNATSITEIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_cluster_NAT_site_IPs() {
  return _operate(CommandLine("GETCLUSTERNATSITEIPS").line());
}

CLIResponse Server::set_cluster_NAT_site_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERNATSITEIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_debug_IPs() { return _operate(CommandLine("GETDEBUGIPS").line()); }

CLIResponse Server::set_debug_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETDEBUGIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_cluster_debug_IPs() { return _operate(CommandLine("GETCLUSTERDEBUGIPS").line()); }

CLIResponse Server::set_cluster_debug_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERDEBUGIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_denied_IPs() { return _operate(CommandLine("GETDENIEDIPS").line()); }

// Replaces the denied list with the given text. An empty view still writes "" rather than dropping
// the argument, as the tests expect.
CLIResponse Server::set_denied_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETDENIEDIPS ").data(Value(new_addresses)).line());
}

CLIResponse Server::get_cluster_denied_IPs() { return _operate(CommandLine("GETCLUSTERDENIEDIPS").line()); }

// Like every method here, it builds a fresh CommandLine per call, so no state carries over between
// commands.
CLIResponse Server::set_cluster_denied_IPs(std::string_view new_addresses) {
  return _operate(CommandLine("SETCLUSTERDENIEDIPS ").data(Value(new_addresses)).line());
}

}  // namespace mailcli
