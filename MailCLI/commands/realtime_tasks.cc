// Real-time tasks (starting, events, killing, status) and the data kept in an account:
// datasets, roster and billing balances.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// Builds the line in a fixed order: account, " PROGRAM " and program, then the ENTRY and PARAM
// clauses. Each optional clause is written only when its value is present, and an empty string
// counts as present, so "" for the entry gives "ENTRY " with nothing after it. PARAM may come
// without ENTRY, as in "PROGRAM ivr PARAM #5".
CLIResponse Server::start_PBX_task(std::string_view account_name, std::string_view program_name,
                                   const std::optional<std::string>& entry_name,
                                   const std::optional<std::string>& parameter) {
  return _operate(CommandLine("STARTPBXTASK ")
                      .text(account_name)
                      .literal(" PROGRAM ")
                      .text(program_name)
                      .optional(" ENTRY ", entry_name)
                      .optional(" PARAM ", parameter)
                      .line());
}

// Follows the start_PBX_task pattern: the event name after " EVENT ", then the PARAM clause only
// when a parameter is given, so "T-42" and "hangup" give "SENDTASKEVENT T-42 EVENT hangup".
CLIResponse Server::send_task_event(std::string_view task_ID, std::string_view event_name,
                                    const std::optional<std::string>& parameter) {
  return _operate(CommandLine("SENDTASKEVENT ")
                      .text(task_ID)
                      .literal(" EVENT ")
                      .text(event_name)
                      .optional(" PARAM ", parameter)
                      .line());
}

// The task ID is the only argument and goes out with no quoting added, as in "KILLNODE T-42".
CLIResponse Server::kill_node(std::string_view task_ID) {
  return _operate(CommandLine("KILLNODE ").text(task_ID).line());
}

CLIResponse Server::read_node_status(std::string_view task_ID) {
  return _operate(CommandLine("READNODESTATUS ").text(task_ID).line());
}

CLIResponse Server::remove_account_subset(std::string_view account_name, std::string_view subset_name) {
  return _operate(
      CommandLine("REMOVEACCOUNTSUBSET ").text(account_name).literal(" SUBSET ").text(subset_name).line());
}

// The operation dictionaries come already written by the caller.
CLIResponse Server::dataset(std::string_view account_name, std::string_view parameters) {
  // The single blank is written even when parameters are empty, giving "DATASET u1@d1 ". The
  // parameters still pass through text, so a CR or LF in them is refused with ValueError, as the
  // roster refusal row shows.
  return _operate(CommandLine("DATASET ").text(account_name).literal(" ").text(parameters).line());
}

// Same form as dataset: the caller's dictionary text goes after one blank, byte for byte.
CLIResponse Server::roster(std::string_view account_name, std::string_view parameters) {
  return _operate(CommandLine("ROSTER ").text(account_name).literal(" ").text(parameters).line());
}

// Same form as dataset and roster, with the BALANCE keyword.
CLIResponse Server::balance(std::string_view account_name, std::string_view parameters) {
  return _operate(CommandLine("BALANCE ").text(account_name).literal(" ").text(parameters).line());
}

}  // namespace mailcli
