// The command set's frame: construction and the raw command route.
#include "MailCLI/server.h"

#include "MailCLI/command_line.h"

namespace mailcli {

Server::Server(std::string host, int port) : CLIConnector(std::move(host), port) {}

CLIResponse Server::execute_command(const TextForm& payload) {
  return _operate(CommandLine("").text_form(payload).line());
}

}  // namespace mailcli
