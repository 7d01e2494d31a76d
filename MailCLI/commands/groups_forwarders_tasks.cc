// Groups, forwarders, named tasks and the replacement of an account's access rights.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// The blank before the domain comes from optional's prefix, so with no domain the line is the bare
// keyword; an empty domain string still adds the blank.
CLIResponse Server::list_groups(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTGROUPS").optional(" ", domain_name).line());
}

// The settings follow the name with no blank between them; null settings add nothing (never
// the writer's "#NULL#").
CLIResponse Server::create_group(std::string_view group_name, const std::optional<Value>& settings) {
  return _operate(CommandLine("CREATEGROUP ").text(group_name).optional_data("", settings).line());
}

// "into" in lower case here, as in rename_named_task (rename_forwarder sends "INTO").
CLIResponse Server::rename_group(std::string_view old_group_name, std::string_view new_group_name) {
  return _operate(CommandLine("RENAMEGROUP ").text(old_group_name).literal(" into ").text(new_group_name).line());
}

CLIResponse Server::delete_group(std::string_view group_name) {
  // Single-name commands: the keyword with its blank, then the name as given, with CR and LF
  // refused by text().
  return _operate(CommandLine("DELETEGROUP ").text(group_name).line());
}

CLIResponse Server::get_group(std::string_view group_name) {
  return _operate(CommandLine("GETGROUP ").text(group_name).line());
}

CLIResponse Server::set_group(std::string_view group_name, const Value& new_settings) {
  // The keyword's blank is used up before the name, so a literal blank separates name and data;
  // update_named_task and set_account_rights below follow the same pattern.
  return _operate(CommandLine("SETGROUP ").text(group_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::list_forwarders(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTFORWARDERS").optional(" ", domain_name).line());
}

CLIResponse Server::create_forwarder(std::string_view forwarder_name, std::string_view address) {
  // Joins forwarder name and address with " TO "; both go through text(), so neither may hold CR
  // or LF.
  return _operate(CommandLine("CREATEFORWARDER ").text(forwarder_name).literal(" TO ").text(address).line());
}

CLIResponse Server::rename_forwarder(std::string_view old_forwarder_name, std::string_view new_forwarder_name) {
  return _operate(
      CommandLine("RENAMEFORWARDER ").text(old_forwarder_name).literal(" INTO ").text(new_forwarder_name).line());
}

CLIResponse Server::delete_forwarder(std::string_view forwarder_name) {
  return _operate(CommandLine("DELETEFORWARDER ").text(forwarder_name).line());
}

CLIResponse Server::get_forwarder(std::string_view forwarder_name) {
  return _operate(CommandLine("GETFORWARDER ").text(forwarder_name).line());
}

// One blank between the domain and the address, no word.
CLIResponse Server::find_forwarders(std::string_view domain_name, std::string_view forwarder_address) {
  return _operate(CommandLine("FINDFORWARDERS ").text(domain_name).literal(" ").text(forwarder_address).line());
}

CLIResponse Server::list_domain_named_tasks(const std::optional<std::string>& domain_name) {
  // Same optional-domain shape as list_groups and list_forwarders.
  return _operate(CommandLine("LISTDOMAINNAMEDTASKS").optional(" ", domain_name).line());
}

CLIResponse Server::list_account_named_tasks(std::string_view account_name) {
  // The account name is required here, so the keyword carries its own blank.
  return _operate(CommandLine("LISTACCOUNTNAMEDTASKS ").text(account_name).line());
}

CLIResponse Server::create_named_task(std::string_view task_name, std::string_view account_name) {
  // " FOR " joins the task name and the account name.
  return _operate(CommandLine("CREATENAMEDTASK ").text(task_name).literal(" FOR ").text(account_name).line());
}

CLIResponse Server::rename_named_task(std::string_view old_task_name, std::string_view new_task_name) {
  return _operate(CommandLine("RENAMENAMEDTASK ").text(old_task_name).literal(" into ").text(new_task_name).line());
}

CLIResponse Server::delete_named_task(std::string_view task_name) {
  return _operate(CommandLine("DELETENAMEDTASK ").text(task_name).line());
}

CLIResponse Server::get_named_task(std::string_view task_name) {
  return _operate(CommandLine("GETNAMEDTASK ").text(task_name).line());
}

CLIResponse Server::update_named_task(std::string_view task_name, const Value& new_settings) {
  return _operate(CommandLine("UPDATENAMEDTASK ").text(task_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::set_account_rights(std::string_view account_name, const Value& new_rights) {
  // The rights go through data(), so a value the writer cannot render raises TypeError rather than
  // producing a line.
  return _operate(CommandLine("SETACCOUNTRIGHTS ").text(account_name).literal(" ").data(new_rights).line());
}

}  // namespace mailcli
