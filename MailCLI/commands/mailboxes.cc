// The mailboxes inside an account, their access control, class, subscription and aliases.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// The optional clauses follow the account in a fixed order, FILTER then AUTH, and each is written
// only when given. An empty filter still counts as given, so the line ends in FILTER and a blank.
CLIResponse Server::list_mailboxes(std::string_view account_name, const std::optional<std::string>& filter,
                                   const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("LISTMAILBOXES ")
                      .text(account_name)
                      .optional(" FILTER ", filter)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

// AUTH always comes before CLASS when both are given, and either may be left out on its own. For
// example, (u1, Sent, nullopt, IPF.Note) gives CREATEMAILBOX u1 MAILBOX Sent CLASS IPF.Note.
CLIResponse Server::create_mailbox(std::string_view account_name, std::string_view mailbox_name,
                                   const std::optional<std::string>& auth_account_name,
                                   const std::optional<std::string>& mailbox_class) {
  return _operate(CommandLine("CREATEMAILBOX ")
                      .text(account_name)
                      .literal(" MAILBOX ")
                      .text(mailbox_name)
                      .optional(" AUTH ", auth_account_name)
                      .optional(" CLASS ", mailbox_class)
                      .line());
}

// The flag turns the MAILBOX word into MAILBOXES; the blank before the name follows either way.
CLIResponse Server::delete_mailbox(std::string_view account_name, std::string_view mailbox_name,
                                   Flag mailboxes, const std::optional<std::string>& auth_account_name) {
  // Splitting the word into two literals lets a single chain produce both forms without a separate
  // branch; rename_mailbox below uses the same split.
  return _operate(CommandLine("DELETEMAILBOX ")
                      .text(account_name)
                      .literal(" MAILBOX")
                      .literal(mailboxes ? "ES " : " ")
                      .text(mailbox_name)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

// Uses the same flag split as delete_mailbox. INTO and the new name come before the optional AUTH,
// e.g. RENAMEMAILBOX u1 MAILBOXES Old INTO New AUTH u2.
CLIResponse Server::rename_mailbox(std::string_view account_name, std::string_view mailbox_name,
                                   std::string_view new_mailbox_name, Flag mailboxes,
                                   const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("RENAMEMAILBOX ")
                      .text(account_name)
                      .literal(" MAILBOX")
                      .literal(mailboxes ? "ES " : " ")
                      .text(mailbox_name)
                      .literal(" INTO ")
                      .text(new_mailbox_name)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

// Only the acting account is optional here; the account and mailbox names are always written.
CLIResponse Server::get_mailbox_info(std::string_view account_name, std::string_view mailbox_name,
                                     const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("GETMAILBOXINFO ")
                      .text(account_name)
                      .literal(" MAILBOX ")
                      .text(mailbox_name)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

// FILTER comes before AUTH, as in list_mailboxes.
CLIResponse Server::get_mailbox_ACL(std::string_view account_name, std::string_view mailbox_name,
                                    const std::optional<std::string>& filter,
                                    const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("GETMAILBOXACL ")
                      .text(account_name)
                      .literal(" MAILBOX ")
                      .text(mailbox_name)
                      .optional(" FILTER ", filter)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

// The new ACL goes last, after the optional AUTH, separated by a literal blank. It goes through
// the data writer, which runs while the argument to _operate is being built, so a value the writer
// refuses throws before anything is sent.
CLIResponse Server::set_mailbox_ACL(std::string_view account_name, std::string_view mailbox_name,
                                    const Value& new_ACL,
                                    const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("SETMAILBOXACL ")
                      .text(account_name)
                      .literal(" MAILBOX ")
                      .text(mailbox_name)
                      .optional(" AUTH ", auth_account_name)
                      .literal(" ")
                      .data(new_ACL)
                      .line());
}

// Here the acting account is required and written with text(), so unlike in the other mailbox
// commands it cannot be left out.
CLIResponse Server::get_mailbox_rights(std::string_view account_name, std::string_view mailbox_name,
                                       std::string_view auth_account_name) {
  return _operate(CommandLine("GETMAILBOXRIGHTS ")
                      .text(account_name)
                      .literal(" MAILBOX ")
                      .text(mailbox_name)
                      .literal(" AUTH ")
                      .text(auth_account_name)
                      .line());
}

// Unlike in create_mailbox, the class is required here and comes last, after the optional AUTH
// clause.
CLIResponse Server::set_mailbox_class(std::string_view account_name, std::string_view mailbox_name,
                                      std::string_view new_class,
                                      const std::optional<std::string>& auth_account_name) {
  return _operate(CommandLine("SETMAILBOXCLASS ")
                      .text(account_name)
                      .literal(" MAILBOX ")
                      .text(mailbox_name)
                      .optional(" AUTH ", auth_account_name)
                      .literal(" CLASS ")
                      .text(new_class)
                      .line());
}

CLIResponse Server::get_mailbox_subscription(std::string_view account_name) {
  return _operate(CommandLine("GETMAILBOXSUBSCRIPTION ").text(account_name).line());
}

// The data writer writes the subscription after one blank. A List of names becomes a parenthesised
// list of quoted strings separated by commas, and an empty List still writes ().
CLIResponse Server::set_mailbox_subscription(std::string_view account_name, const Value& new_subscription) {
  return _operate(
      CommandLine("SETMAILBOXSUBSCRIPTION ").text(account_name).literal(" ").data(new_subscription).line());
}

CLIResponse Server::get_mailbox_aliases(std::string_view account_name) {
  return _operate(CommandLine("GETMAILBOXALIASES ").text(account_name).line());
}

// Aliases are sent the same way as the subscription, through the data writer. The tests pass a
// dictionary, written as {"Junk" = "Spam";}, and the account name before it stays unquoted.
CLIResponse Server::set_mailbox_aliases(std::string_view account_name, const Value& new_aliases) {
  return _operate(CommandLine("SETMAILBOXALIASES ").text(account_name).literal(" ").data(new_aliases).line());
}

}  // namespace mailcli
