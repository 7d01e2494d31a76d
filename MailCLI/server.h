// The mail server's administration command set: one method per command, each sending exactly
// one command line through the connection and returning the reply record unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "MailCLI/command_line.h"
#include "MailCLI/connection.h"
#include "MailCLI/value.h"

namespace mailcli {

// A connection plus the command methods. Use: construct, connect(), login(), any number of
// commands, disconnect(). Every command method throws ValueError (nothing sent) when a text
// argument holds a CR, LF or NUL, the writer's errors for CLI data arguments, and the errors
// of CLIConnector::_operate: CommandFailedError for a refused command,
// NotValidCLIStringError and the reader's conversion errors, ConnectionTimeOut, SocketError,
// and AttributeError before connect().
class Server : public CLIConnector {
 public:
  // Stores host and port; opens nothing and checks nothing.
  explicit Server(std::string host, int port = DEFAULT_PORT);

  // Sends a command that has no method of its own.
  //   payload (raw text, required): the command word followed by its parameters in the CLI's
  //     own syntax, without the line end (a LF is appended); quote texts with blanks with the
  //     writer. Any value is taken as its text form: a text unchanged, an integer as its
  //     decimal digits, another CLI value as the writer writes it. A bare bool, character or
  //     floating-point argument does not compile.
  // Reply data: whatever the command returns.
  CLIResponse execute_command(const TextForm& payload);

  // ---- Domains and accounts: lookups ----

  // LISTDOMAINS: lists all domains of the server. Reply data: a list of texts, the domain names.
  CLIResponse list_domains();

  // LISTACCOUNTS: lists the accounts of a domain.
  //   domain_name (text, may be left out): the domain; without it the server lists the
  //     administrator's own domain. The empty text is a given (empty) name.
  // Reply data: a dictionary with one entry per account: key the account name, value a text,
  // the account's file extension (such as "macnt").
  CLIResponse list_accounts(const std::optional<std::string>& domain_name = std::nullopt);

  // GETDOMAINLOCATION: the file directory of a domain. Needs system administrator rights.
  //   domain_name (text, may be left out): the domain; without it the server answers for the
  //     administrator's own domain.
  // Reply data: a text, the directory's path relative to the server's base directory.
  CLIResponse get_domain_location(const std::optional<std::string>& domain_name = std::nullopt);

  // GETACCOUNTLOCATION: the file directory of an account. Needs system administrator rights.
  //   account_name (text, required): an existing account, may include its domain
  //     ("user@domain").
  // Reply data: a text, the path of the account's file directory (multi-mailbox accounts) or
  // of its INBOX mailbox (single-mailbox accounts), relative to the domain's file directory.
  CLIResponse get_account_location(std::string_view account_name);

  // ---- Server and cluster defaults, domains, telephone numbers, certificates, directories ----

  // ---- Domain settings, storage, aliases, rules and objects ----

  // ---- Accounts: creation, type, settings, passwords, identities, aliases, telephone numbers, rules ----

  // ---- Accounts: rights, info data, preferences, sessions, access control lists, presence ----

  // ---- Groups, forwarders, named tasks and account rights ----

  // ---- Mailboxes ----

  // ---- Alerts ----

  // ---- Account file storage ----

  // ---- Mailing lists and subscribers ----

  // ---- Skins ----

  // ---- Web and XIMSS sessions ----

  // ---- Real-time application environments ----

  // ---- Real-time tasks, nodes and datasets ----

  // ---- Modules and component settings ----

  // ---- Rules, router and server settings ----

  // ---- IP address lists ----

  // ---- Routing, IP state and intercept ----

  // ---- Statistics ----

  // ---- Directory units and access rights ----

  // ---- Miscellaneous and maintenance ----
};

}  // namespace mailcli
