// The command set's frame: construction and the raw command route.
#include "MailCLI/server.h"

#include "MailCLI/command_line.h"

namespace mailcli {

Server::Server(std::string host, int port) : CLIConnector(std::move(host), port) {}

CLIResponse Server::execute_command(std::string_view payload) {
  return _operate(CommandLine("").text(payload).line());
}

CLIResponse Server::execute_command(std::int64_t payload) {
  return _operate(CommandLine("").number(payload).line());
}

}  // namespace mailcli
