// Accounts: access rights, info data, preferences, sessions, access control lists, presence.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::get_account_rights(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTRIGHTS ").text(account_name).line());
}

// The blank after the account name is sent even when no key follows. At most one key part is
// given (checked first), so the two optional pieces never both add text. A key list given as
// a null value counts as left out, as it does when the line is built.
CLIResponse Server::get_account_info(std::string_view account_name, const std::optional<std::string>& key_name,
                                     const std::optional<Value>& key_list) {
  check_not_both(key_name.has_value(), key_list.has_value() && !key_list->is_null(), "key_name", "key_list");
  return _operate(CommandLine("GETACCOUNTINFO ")
                      .text(account_name)
                      .literal(" ")
                      .optional_data("", key_list)
                      .optional("Key ", key_name)
                      .line());
}

CLIResponse Server::get_account_prefs(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTPREFS ").text(account_name).line());
}

CLIResponse Server::update_account_prefs(std::string_view account_name, const Value& new_settings) {
  return _operate(CommandLine("UPDATEACCOUNTPREFS ").text(account_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::set_account_prefs(std::string_view account_name, const Value& new_settings) {
  return _operate(CommandLine("SETACCOUNTPREFS ").text(account_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::get_account_effective_prefs(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTEFFECTIVEPREFS ").text(account_name).line());
}

CLIResponse Server::kill_account_sessions(std::string_view account_name) {
  return _operate(CommandLine("KILLACCOUNTSESSIONS ").text(account_name).line());
}

CLIResponse Server::get_account_ACL(std::string_view account_name,
                                    const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("GETACCOUNTACL ").text(account_name).optional(" AUTH ", auth_account_name).line());
}

// The AUTH clause goes between the account name and the list, though its parameter is last.
CLIResponse Server::set_account_ACL(std::string_view account_name, const Value& new_ACL,
                                    const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("SETACCOUNTACL ")
                      .text(account_name)
                      .literal(" ")
                      .optional("AUTH ", auth_account_name, " ")
                      .data(new_ACL)
                      .line());
}

CLIResponse Server::account_ACL_rights(std::string_view account_name, std::string_view auth_account_name) {
  return _operate(
      CommandLine("GETACCOUNTACLRIGHTS ").text(account_name).literal(" AUTH ").text(auth_account_name).line());
}

CLIResponse Server::set_account_settings(std::string_view account_name, const Value& new_settings) {
  return _operate(CommandLine("SETACCOUNTSETTINGS ").text(account_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::get_account_presence(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTPRESENCE ").text(account_name).line());
}

}  // namespace mailcli
