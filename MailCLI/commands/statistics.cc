// Statistics elements, signal dialog status, server stop, and account and domain statistics.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// The object ID goes through text(), which throws ValueError on a CR or LF before _operate is
// reached, as the refusal tests expect.
CLIResponse Server::get_stat_element(std::string_view object_ID) {
  return _operate(CommandLine("GETSTATELEMENT ").text(object_ID).line());
}

// The type word stands between the object ID and the value, a blank on each side.
CLIResponse Server::set_stat_element(std::string_view object_ID, std::string_view set_value,
                                     const std::optional<std::string>& type) {
  // This check runs before the line is built, so a type that is not exactly INC or SET throws
  // ValueError and nothing reaches _operate; lower case "inc" and an empty string both fail.
  check_in_list_if_given(type, {"INC", "SET"});
  // Example: ("Custom.N", "5", "INC") gives "SETSTATELEMENT Custom.N INC 5". Without a type,
  // optional() adds nothing and the literal blank alone separates the ID from the value, giving
  // "SETSTATELEMENT Custom.N 5".
  return _operate(
      CommandLine("SETSTATELEMENT ").text(object_ID).optional(" ", type).literal(" ").text(set_value).line());
}

// An empty object ID still leaves the blank written with the command word, so the line ends in a
// space.
CLIResponse Server::get_next_stat_name(std::string_view object_ID) {
  return _operate(CommandLine("GETNEXTSTATNAME ").text(object_ID).line());
}

CLIResponse Server::get_dialog_info(std::string_view dialog_ID) {
  return _operate(CommandLine("GETDIALOGINFO ").text(dialog_ID).line());
}

// SHUTDOWN takes no argument, so its command word carries no trailing blank.
CLIResponse Server::shutdown() { return _operate(CommandLine("SHUTDOWN").line()); }

CLIResponse Server::get_account_stat(std::string_view account_name,
                                     const std::optional<std::string>& key_name) {
  // optional() writes " KEY " and the key whenever the optional holds a value, even an empty
  // string, so the line can end in "KEY " with nothing after it. Only std::nullopt leaves the
  // whole clause out.
  return _operate(CommandLine("GETACCOUNTSTAT ").text(account_name).optional(" KEY ", key_name).line());
}

CLIResponse Server::reset_account_stat(std::string_view account_name,
                                       const std::optional<std::string>& key_name) {
  // This uses the same KEY rule as get_account_stat.
  return _operate(CommandLine("RESETACCOUNTSTAT ").text(account_name).optional(" KEY ", key_name).line());
}

CLIResponse Server::get_domain_stat(std::string_view domain_name,
                                    const std::optional<std::string>& key_name) {
  // Domain statistics use the same optional KEY clause as the account ones.
  return _operate(CommandLine("GETDOMAINSTAT ").text(domain_name).optional(" KEY ", key_name).line());
}

CLIResponse Server::reset_domain_stat(std::string_view domain_name,
                                      const std::optional<std::string>& key_name) {
  return _operate(CommandLine("RESETDOMAINSTAT ").text(domain_name).optional(" KEY ", key_name).line());
}

}  // namespace mailcli
