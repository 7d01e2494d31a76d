// Server modules and component settings.
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::list_modules() { return _operate(CommandLine("LISTMODULES").line()); }

CLIResponse Server::get_module(std::string_view module_name) {
  return _operate(CommandLine("GETMODULE ").text(module_name).line());
}

CLIResponse Server::set_module(std::string_view module_name, const Value& new_settings) {
  return _operate(CommandLine("SETMODULE ").text(module_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::update_module(std::string_view module_name, const Value& new_settings) {
  return _operate(CommandLine("UPDATEMODULE ").text(module_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::get_queue_settings() { return _operate(CommandLine("GETQUEUESETTINGS").line()); }

CLIResponse Server::set_queue_settings(const Value& new_settings) {
  return _operate(CommandLine("SETQUEUESETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_signal_settings() { return _operate(CommandLine("GETSIGNALSETTINGS").line()); }

CLIResponse Server::set_signal_settings(const Value& new_settings) {
  return _operate(CommandLine("SETSIGNALSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_media_server_settings() {
  return _operate(CommandLine("GETMEDIASERVERSETTINGS").line());
}

CLIResponse Server::set_media_server_settings(const Value& new_settings) {
  return _operate(CommandLine("SETMEDIASERVERSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_session_settings() { return _operate(CommandLine("GETSESSIONSETTINGS").line()); }

CLIResponse Server::set_session_settings(const Value& new_settings) {
  return _operate(CommandLine("SETSESSIONSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_cluster_settings() { return _operate(CommandLine("GETCLUSTERSETTINGS").line()); }

CLIResponse Server::set_cluster_settings(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_log_settings() { return _operate(CommandLine("GETLOGSETTINGS").line()); }

CLIResponse Server::update_log_settings(const Value& new_settings) {
  return _operate(CommandLine("UPDATELOGSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_network() { return _operate(CommandLine("GETNETWORK").line()); }

CLIResponse Server::set_network(const Value& new_settings) {
  return _operate(CommandLine("SETNETWORK ").data(new_settings).line());
}

CLIResponse Server::get_DNR_settings() { return _operate(CommandLine("GETDNRSETTINGS").line()); }

CLIResponse Server::set_DNR_settings(const Value& new_settings) {
  return _operate(CommandLine("SETDNRSETTINGS ").data(new_settings).line());
}

CLIResponse Server::get_banned() { return _operate(CommandLine("GETBANNED").line()); }

CLIResponse Server::set_banned(const Value& new_settings) {
  return _operate(CommandLine("SETBANNED ").data(new_settings).line());
}

CLIResponse Server::get_cluster_network() { return _operate(CommandLine("GETCLUSTERNETWORK").line()); }

CLIResponse Server::set_cluster_network(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERNETWORK ").data(new_settings).line());
}

CLIResponse Server::get_cluster_banned() { return _operate(CommandLine("GETCLUSTERBANNED").line()); }

CLIResponse Server::set_cluster_banned(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERBANNED ").data(new_settings).line());
}

}  // namespace mailcli
