// Accounts: creation, type, settings, passwords, identities, aliases, telephone numbers, rules.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

namespace {

// The one message for both the mail and the signal rule update.
constexpr std::string_view kRuleKindMessage = "Only string or list is allowed";

// Updating one rule of an account, mail or signal: a list is the rule itself, a text the name
// of the rule to delete.
CommandLine rule_update_line(std::string_view keyword, std::string_view account_name, const Value& rule) {
  // Any kind other than list or text is refused here, before the line is built, so nothing is
  // sent.
  check_kind(rule, {Value::Kind::kList, Value::Kind::kText}, kRuleKindMessage);
  // The keyword carries its own trailing blank, as in "UPDATEACCOUNTMAILRULE ".
  CommandLine line(keyword);
  line.text(account_name).literal(" ");
  // A list is written as data after the blank. A text "r1" for account u1 gives
  // "UPDATEACCOUNTMAILRULE u1 DELETE r1".
  if (rule.is_list()) {
    line.data(rule);
  } else {
    // The rule name goes through text like the account name, so it gets the same checks as any
    // other name.
    line.literal("DELETE ").text(rule.as_text().view());
  }
  // Each caller finishes the line with line() before passing it to _operate.
  return line;
}

}  // namespace

CLIResponse Server::create_account(const TextForm& account_name,
                                   const std::optional<std::string>& account_type, Flag legacy,
                                   const std::optional<std::string>& storage,
                                   const std::optional<Value>& settings) {
  // The type must be one of these names exactly, case included: the header's refusal example
  // expects "multimailbox" to be refused with ValueError "Value is out of list". account_type is
  // dereferenced below only after this check.
  check_in_list_not_null(account_type, {"MultiMailbox", "TextMailbox", "MailDirMailbox", "SlicedMailbox",
                                        "AGrade", "BGrade", "CGrade"});
  // The order is fixed: name, type, LEGACY when the flag is set, PATH when storage is given, then
  // settings after a blank. For example, u1, MultiMailbox, legacy set and storage s1 give
  // "CREATEACCOUNT u1 MultiMailbox LEGACY PATH s1".
  return _operate(CommandLine("CREATEACCOUNT ")
                      .text_form(account_name)
                      .literal(" ")
                      .text(*account_type)
                      .flag(" LEGACY", legacy)
                      .optional(" PATH ", storage)
                      .optional_data(" ", settings)
                      .line());
}

// "into" goes in lower case, as the server's syntax shows it.
CLIResponse Server::rename_account(std::string_view old_account_name, std::string_view new_account_name,
                                   const std::optional<std::string>& storage) {
  // rename_account("u1", "u2", "s1") gives "RENAMEACCOUNT u1 into u2 PATH s1".
  return _operate(CommandLine("RENAMEACCOUNT ")
                      .text(old_account_name)
                      .literal(" into ")
                      .text(new_account_name)
                      .optional(" PATH ", storage)
                      .line());
}

CLIResponse Server::delete_account(std::string_view old_account_name) {
  return _operate(CommandLine("DELETEACCOUNT ").text(old_account_name).line());
}

CLIResponse Server::set_account_type(std::string_view account_name, std::string_view account_type) {
  // The type is sent as given; unlike create_account, no list check is made.
  return _operate(CommandLine("SETACCOUNTTYPE ").text(account_name).literal(" ").text(account_type).line());
}

CLIResponse Server::get_account_settings(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTSETTINGS ").text(account_name).line());
}

CLIResponse Server::update_account_settings(std::string_view account_name, const Value& new_settings) {
  return _operate(
      CommandLine("UPDATEACCOUNTSETTINGS ").text(account_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::get_account_effective_settings(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTEFFECTIVESETTINGS ").text(account_name).line());
}

CLIResponse Server::get_account_setting(std::string_view account_name, std::string_view key_name) {
  return _operate(CommandLine("GETACCOUNTONESETTING ").text(account_name).literal(" ").text(key_name).line());
}

CLIResponse Server::set_account_password(std::string_view account_name, std::string_view new_password,
                                         Flag check, const std::optional<std::string>& method,
                                         const std::optional<std::string>& tag) {
  // method and tag take the same place after the password, so giving both is refused before any
  // text is built.
  check_not_both(method.has_value(), tag.has_value(), "method", "tag");
  // With method "m1" and check set, account u1 and password p give "SETACCOUNTPASSWORD u1 PASSWORD
  // p m1 CHECK"; CHECK always comes last.
  return _operate(CommandLine("SETACCOUNTPASSWORD ")
                      .text(account_name)
                      .literal(" PASSWORD ")
                      .text(new_password)
                      .optional(" ", method)
                      .optional(" ", tag)
                      .flag(" CHECK", check)
                      .line());
}

CLIResponse Server::verify_account_password(std::string_view account_name, std::string_view password) {
  // The password goes into the line as plain text after " PASSWORD ".
  return _operate(
      CommandLine("VERIFYACCOUNTPASSWORD ").text(account_name).literal(" PASSWORD ").text(password).line());
}

CLIResponse Server::verify_account_identity(std::string_view account_name, std::string_view identity) {
  // The identity follows the keyword FOR.
  return _operate(
      CommandLine("VERIFYACCOUNTIDENTITY ").text(account_name).literal(" FOR ").text(identity).line());
}

CLIResponse Server::get_account_aliases(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTALIASES ").text(account_name).line());
}

CLIResponse Server::set_account_aliases(std::string_view account_name, const Value& new_aliases) {
  // Each set method here sends the whole value as data after one blank, so it takes any kind the
  // writer accepts.
  return _operate(CommandLine("SETACCOUNTALIASES ").text(account_name).literal(" ").data(new_aliases).line());
}

CLIResponse Server::get_account_telnums(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTTELNUMS ").text(account_name).line());
}

CLIResponse Server::set_account_telnums(std::string_view account_name, const Value& new_telnums) {
  return _operate(CommandLine("SETACCOUNTTELNUMS ").text(account_name).literal(" ").data(new_telnums).line());
}

CLIResponse Server::modify_account_telnums(std::string_view account_name, const Value& parameters) {
  // parameters is written as data, in the same way as the whole list in set_account_telnums.
  return _operate(
      CommandLine("MODIFYACCOUNTTELNUMS ").text(account_name).literal(" ").data(parameters).line());
}

CLIResponse Server::get_account_mail_rules(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTMAILRULES ").text(account_name).line());
}

CLIResponse Server::set_account_mail_rules(std::string_view account_name, const Value& new_rules) {
  return _operate(CommandLine("SETACCOUNTMAILRULES ").text(account_name).literal(" ").data(new_rules).line());
}

CLIResponse Server::get_account_signal_rules(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTSIGNALRULES ").text(account_name).line());
}

CLIResponse Server::set_account_signal_rules(std::string_view account_name, const Value& new_rules) {
  return _operate(
      CommandLine("SETACCOUNTSIGNALRULES ").text(account_name).literal(" ").data(new_rules).line());
}

CLIResponse Server::update_account_mail_rule(std::string_view account_name, const Value& rule) {
  // Both rule updates build their line through rule_update_line, so only the keyword differs
  // between them.
  return _operate(rule_update_line("UPDATEACCOUNTMAILRULE ", account_name, rule).line());
}

CLIResponse Server::update_account_signal_rule(std::string_view account_name, const Value& rule) {
  return _operate(rule_update_line("UPDATEACCOUNTSIGNALRULE ", account_name, rule).line());
}

CLIResponse Server::get_account_RPOPs(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTRPOPS ").text(account_name).line());
}

CLIResponse Server::set_account_RPOPs(std::string_view account_name, const Value& new_records) {
  // The records are sent whole as data, like the RSIP records below.
  return _operate(CommandLine("SETACCOUNTRPOPS ").text(account_name).literal(" ").data(new_records).line());
}

CLIResponse Server::get_account_RSIPs(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTRSIPS ").text(account_name).line());
}

CLIResponse Server::set_account_RSIPs(std::string_view account_name, const Value& new_records) {
  return _operate(CommandLine("SETACCOUNTRSIPS ").text(account_name).literal(" ").data(new_records).line());
}

CLIResponse Server::update_scheduled_task(std::string_view account_name, const Value& task_data) {
  // task_data is sent as data after the account name, with no kind check here.
  return _operate(CommandLine("UPDATESCHEDULEDTASK ").text(account_name).literal(" ").data(task_data).line());
}

}  // namespace mailcli
