// The lookups through which callers enumerate domains and accounts and locate their files.
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::list_domains() { return _operate(CommandLine("LISTDOMAINS").line()); }

CLIResponse Server::list_accounts(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTACCOUNTS").optional(" ", domain_name).line());
}

CLIResponse Server::get_domain_location(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETDOMAINLOCATION").optional(" ", domain_name).line());
}

CLIResponse Server::get_account_location(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTLOCATION ").text(account_name).line());
}

}  // namespace mailcli
