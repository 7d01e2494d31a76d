// Sessions of the web user interface and of XIMSS: opening, finding, reading, ending and
// confirming them.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// The mode word goes between the FOR and SKIN clauses, without a clause word of its own.
CLIResponse Server::create_web_user_session(std::string_view account_name, std::string_view ip_address,
                                            const std::optional<std::string>& orig_address,
                                            const std::optional<std::string>& skin_name,
                                            const std::optional<std::string>& mode) {
  // This runs before the line is built, so an unlisted mode throws ValueError even when another
  // argument, such as an address containing LF, would also be refused. Matching is exact, so
  // "wml", "Imode" and "" all fail.
  check_in_list_if_given(mode, {"WML", "IMode"});
  // With every argument given, the order is ADDRESS, FOR, the bare mode word, then SKIN. An empty
  // orig_address still writes " FOR " with nothing after it, while std::nullopt drops the clause.
  return _operate(CommandLine("CREATEWEBUSERSESSION ")
                      .text(account_name)
                      .literal(" ADDRESS ")
                      .text(ip_address)
                      .optional(" FOR ", orig_address)
                      .optional(" ", mode)
                      .optional(" SKIN ", skin_name)
                      .line());
}

CLIResponse Server::create_XIMSS_session(std::string_view account_name, std::string_view ip_address,
                                         const std::optional<std::string>& orig_address) {
  // This uses the same ADDRESS and FOR layout as the web session, with no mode or skin.
  return _operate(CommandLine("CREATEXIMSSSESSION ")
                      .text(account_name)
                      .literal(" ADDRESS ")
                      .text(ip_address)
                      .optional(" FOR ", orig_address)
                      .line());
}

namespace {

// The filters shared by the finding commands. The proxied address belongs to the ADDRESS
// clause: without an address it is left out.
CommandLine& session_filters(CommandLine& line, const std::optional<std::string>& ip_address,
                             const std::optional<std::string>& proxiedAddress,
                             const std::optional<std::string>& protocol,
                             const std::optional<std::string>& transport,
                             const std::optional<std::string>& client) {
  // The helper appends to the line passed in and returns that same line, so callers can finish it
  // with line(). The conditional yields a std::optional<std::string> that is empty whenever
  // ip_address is empty, whatever proxiedAddress holds. PROTOCOL, TRANSPORT and CLIENT are
  // independent of each other and keep this order.
  return line.optional(" ADDRESS ", ip_address)
      .optional(" FOR ", ip_address ? proxiedAddress : std::nullopt)
      .optional(" PROTOCOL ", protocol)
      .optional(" TRANSPORT ", transport)
      .optional(" CLIENT ", client);
}

}  // namespace

CLIResponse Server::find_account_session(std::string_view account_name,
                                         const std::optional<std::string>& ip_address,
                                         const std::optional<std::string>& proxiedAddress,
                                         const std::optional<std::string>& protocol,
                                         const std::optional<std::string>& transport,
                                         const std::optional<std::string>& client) {
  // The command word and account name are written first, session_filters then appends the shared
  // filters, and line() finishes the command for _operate.
  return _operate(session_filters(CommandLine("FINDACCOUNTSESSION ").text(account_name), ip_address,
                                  proxiedAddress, protocol, transport, client)
                      .line());
}

CLIResponse Server::list_account_sessions(std::string_view account_name,
                                          const std::optional<std::string>& ip_address,
                                          const std::optional<std::string>& proxiedAddress,
                                          const std::optional<std::string>& protocol,
                                          const std::optional<std::string>& transport,
                                          const std::optional<std::string>& client) {
  // This is the same as find_account_session except for the command word. A proxied address
  // without an address, plus protocol XIMSS, leaves only the PROTOCOL clause after the account
  // name.
  return _operate(session_filters(CommandLine("LISTACCOUNTSESSIONS ").text(account_name), ip_address,
                                  proxiedAddress, protocol, transport, client)
                      .line());
}

CLIResponse Server::get_account_session(std::string_view sessionID,
                                        const std::optional<std::string>& domain_name) {
  // The session ID comes first, and DOMAIN is the only optional clause.
  return _operate(CommandLine("GETSESSION ").text(sessionID).optional(" DOMAIN ", domain_name).line());
}

CLIResponse Server::kill_account_session(std::string_view sessionID,
                                         const std::optional<std::string>& domain_name) {
  // This uses the same layout as get_account_session with a different command word.
  return _operate(CommandLine("KILLSESSION ").text(sessionID).optional(" DOMAIN ", domain_name).line());
}

CLIResponse Server::bless_account_session(std::string_view sessionID,
                                          const std::optional<std::string>& secret,
                                          const std::optional<std::string>& domain_name) {
  // PASSWORD, when given, precedes DOMAIN, and each is dropped on its own, so a domain without a
  // secret gives "BLESSSESSION S-17 DOMAIN d1". The secret passes the same CR and LF check as any
  // other text.
  return _operate(CommandLine("BLESSSESSION ")
                      .text(sessionID)
                      .optional(" PASSWORD ", secret)
                      .optional(" DOMAIN ", domain_name)
                      .line());
}

}  // namespace mailcli
