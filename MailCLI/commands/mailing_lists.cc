// Mailing lists of a domain or an owner, their settings, subscribers and posting modes.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

namespace {

// Listing or reading a list's subscribers. The limit belongs to the filter clause: without a
// filter neither is sent.
CommandLine subscribers_line(std::string_view keyword, std::string_view list_name,
                             const std::optional<std::string>& filter, const std::optional<Number>& limit) {
  // The keyword passed in ends with a blank, so the list name follows it directly. The builder is
  // returned unfinished, and each caller calls line() on it.
  CommandLine line(keyword);
  // The limit is dropped whenever filter is nullopt, even if a limit was given. An empty filter
  // still counts as given, so ("l1", "", 10) would send FILTER, a blank, the empty filter, a blank
  // and then the limit.
  line.text(list_name).optional(" FILTER ", filter).optional_number(" ", filter ? limit : std::nullopt);
  return line;
}

}  // namespace

// With no domain the line is the keyword alone. An empty domain is still given, so it keeps the
// blank after the keyword.
CLIResponse Server::list_lists(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTLISTS").optional(" ", domain_name).line());
}

CLIResponse Server::get_domain_lists(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETDOMAINLISTS").optional(" ", domain_name).line());
}

CLIResponse Server::get_account_lists(std::string_view account_name) {
  return _operate(CommandLine("GETACCOUNTLISTS ").text(account_name).line());
}

// The clause words of these two commands go in lower case.
CLIResponse Server::create_list(std::string_view list_name, std::string_view account_name) {
  // For example, create_list("l1", "u1") sends CREATELIST l1 for u1.
  return _operate(CommandLine("CREATELIST ").text(list_name).literal(" for ").text(account_name).line());
}

CLIResponse Server::rename_list(std::string_view list_name, std::string_view new_name) {
  return _operate(CommandLine("RENAMELIST ").text(list_name).literal(" into ").text(new_name).line());
}

CLIResponse Server::delete_list(std::string_view list_name) {
  return _operate(CommandLine("DELETELIST ").text(list_name).line());
}

CLIResponse Server::get_list(std::string_view list_name) {
  return _operate(CommandLine("GETLIST ").text(list_name).line());
}

CLIResponse Server::update_list(std::string_view list_name, const Value& new_settings) {
  return _operate(CommandLine("UPDATELIST ").text(list_name).literal(" ").data(new_settings).line());
}

// Builds LIST, the list name and the operation word, then the silently and confirm clauses in that
// order, then the subscriber after one blank.
CLIResponse Server::list(std::string_view list_name, std::string_view operation, std::string_view subscriber,
                         Flag silently, Flag confirm) {
  // The operation is checked against seven words before the line is built, so an unknown operation
  // is refused without contacting the server.
  check_in_list(operation, {"subscribe", "feed", "digest", "index", "null", "banned", "unsubscribe"});
  return _operate(CommandLine("LIST ")
                      .text(list_name)
                      .literal(" ")
                      .text(operation)
                      .flag(" silently", silently)
                      .flag(" confirm", confirm)
                      .literal(" ")
                      .text(subscriber)
                      .line());
}

// Both subscriber commands share one builder and differ only in their keyword.
CLIResponse Server::list_subscribers(std::string_view list_name, const std::optional<std::string>& filter,
                                     const std::optional<Number>& limit) {
  return _operate(subscribers_line("LISTSUBSCRIBERS ", list_name, filter, limit).line());
}

CLIResponse Server::read_subscribers(std::string_view list_name, const std::optional<std::string>& filter,
                                     const std::optional<Number>& limit) {
  return _operate(subscribers_line("READSUBSCRIBERS ", list_name, filter, limit).line());
}

CLIResponse Server::get_subscriber_info(std::string_view list_name, std::string_view subscriber_address) {
  return _operate(
      CommandLine("GETSUBSCRIBERINFO ").text(list_name).literal(" NAME ").text(subscriber_address).line());
}

CLIResponse Server::set_posting_mode(std::string_view list_name, std::string_view subscriber_address,
                                     const std::optional<TextOrNumber>& posting_mode) {
  // A mode given as text is checked against the four words before anything is sent; an absent mode
  // adds nothing to the line.
  check_word_or_number_if_given(posting_mode, {"UNMODERATED", "MODERATEALL", "PROHIBITED", "SPECIAL"});
  // When present, the mode follows the address after one blank, written either as a word or as a
  // number.
  return _operate(CommandLine("SETPOSTINGMODE ")
                      .text(list_name)
                      .literal(" FOR ")
                      .text(subscriber_address)
                      .optional_text_or_number(" ", posting_mode)
                      .line());
}

// The FATAL clause sits between the list name and FOR, ahead of the address.
CLIResponse Server::process_bounce(std::string_view list_name, std::string_view subscriber_address,
                                   Flag fatal) {
  return _operate(CommandLine("PROCESSBOUNCE ")
                      .text(list_name)
                      .flag(" FATAL", fatal)
                      .literal(" FOR ")
                      .text(subscriber_address)
                      .line());
}

}  // namespace mailcli
