// Server-wide and cluster-wide defaults, domains, telephone numbers, certificates, directories.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// Keyword-only commands build a CommandLine with no arguments and pass its line() to _operate,
// whose response is returned unchanged.
CLIResponse Server::main_domain_name() { return _operate(CommandLine("MAINDOMAINNAME").line()); }

CLIResponse Server::get_domain_defaults() { return _operate(CommandLine("GETDOMAINDEFAULTS").line()); }

// Keywords followed by data carry their own trailing blank, so data() appends the value straight
// after it, e.g. "UPDATEDOMAINDEFAULTS {}"; a value the writer cannot render, even nested inside a
// dictionary, raises TypeError instead of producing a line.
CLIResponse Server::update_domain_defaults(const Value& new_settings) {
  return _operate(CommandLine("UPDATEDOMAINDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::set_domain_defaults(const Value& new_settings) {
  return _operate(CommandLine("SETDOMAINDEFAULTS ").data(new_settings).line());
}

// The cluster and server variants below repeat the same two shapes: a bare keyword for GET, and
// keyword, blank and data for UPDATE and SET.
CLIResponse Server::get_cluster_domain_defaults() {
  return _operate(CommandLine("GETCLUSTERDOMAINDEFAULTS").line());
}

CLIResponse Server::update_cluster_domain_defaults(const Value& new_settings) {
  return _operate(CommandLine("UPDATECLUSTERDOMAINDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::set_cluster_domain_defaults(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERDOMAINDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::get_server_account_defaults() {
  return _operate(CommandLine("GETSERVERACCOUNTDEFAULTS").line());
}

CLIResponse Server::update_server_account_defaults(const Value& new_settings) {
  return _operate(CommandLine("UPDATESERVERACCOUNTDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::set_server_account_defaults(const Value& new_settings) {
  return _operate(CommandLine("SETSERVERACCOUNTDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::get_cluster_account_defaults() {
  return _operate(CommandLine("GETCLUSTERACCOUNTDEFAULTS").line());
}

CLIResponse Server::update_cluster_account_defaults(const Value& new_settings) {
  return _operate(CommandLine("UPDATECLUSTERACCOUNTDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::set_cluster_account_defaults(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERACCOUNTDEFAULTS ").data(new_settings).line());
}

CLIResponse Server::get_server_account_prefs() {
  return _operate(CommandLine("GETSERVERACCOUNTPREFS").line());
}

CLIResponse Server::update_server_account_prefs(const Value& new_settings) {
  return _operate(CommandLine("UPDATESERVERACCOUNTPREFS ").data(new_settings).line());
}

CLIResponse Server::set_server_account_prefs(const Value& new_settings) {
  return _operate(CommandLine("SETSERVERACCOUNTPREFS ").data(new_settings).line());
}

CLIResponse Server::get_cluster_account_prefs() {
  return _operate(CommandLine("GETCLUSTERACCOUNTPREFS").line());
}

CLIResponse Server::update_cluster_account_prefs(const Value& new_settings) {
  return _operate(CommandLine("UPDATECLUSTERACCOUNTPREFS ").data(new_settings).line());
}

CLIResponse Server::set_cluster_account_prefs(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERACCOUNTPREFS ").data(new_settings).line());
}

// Clauses come in fixed order: name, " SHARED" only for a true flag, " PATH " whenever storage is
// given, then a blank and the settings. An empty storage string still sends PATH, so ("d1", true,
// "", {}) gives "CREATEDOMAIN d1 SHARED PATH  {}"; settings that are absent or a null Value add
// nothing.
CLIResponse Server::create_domain(std::string_view domain_name, Flag shared,
                                  const std::optional<std::string>& storage,
                                  const std::optional<Value>& settings) {
  // text() refuses CR or LF in the name with ValueError, so "d1\nDELETEDOMAIN d2" cannot start a
  // second command; blanks pass through unquoted, as in "DELETEDOMAIN d 1".
  return _operate(CommandLine("CREATEDOMAIN ")
                      .text(domain_name)
                      .flag(" SHARED", shared)
                      .optional(" PATH ", storage)
                      .optional_data(" ", settings)
                      .line());
}

// " INTO " joins the two names; a CR or LF in the optional storage is refused with ValueError just
// as in a name.
CLIResponse Server::rename_domain(std::string_view old_domain_name, std::string_view new_domain_name,
                                  const std::optional<std::string>& storage) {
  return _operate(CommandLine("RENAMEDOMAIN ")
                      .text(old_domain_name)
                      .literal(" INTO ")
                      .text(new_domain_name)
                      .optional(" PATH ", storage)
                      .line());
}

// FORCE is appended only when force is true; neither text nor an int compiles in the flag's place.
CLIResponse Server::delete_domain(std::string_view domain_name, Flag force) {
  return _operate(CommandLine("DELETEDOMAIN ").text(domain_name).flag(" FORCE", force).line());
}

// Settings follow one blank when present; a null Value or no argument leaves the line as
// "CREATEDIRECTORYDOMAIN d1".
CLIResponse Server::create_directory_domain(std::string_view domain_name,
                                            const std::optional<Value>& settings) {
  return _operate(
      CommandLine("CREATEDIRECTORYDOMAIN ").text(domain_name).optional_data(" ", settings).line());
}

CLIResponse Server::reload_directory_domains() {
  return _operate(CommandLine("RELOADDIRECTORYDOMAINS").line());
}

// The FILTER clause follows the keyword's blank and comes before the limit, which ends the line.
CLIResponse Server::list_server_telnums(Number limit, const std::optional<std::string>& filter) {
  // optional's third argument closes the clause with a blank so the filter does not run into the
  // limit: "55" gives "FILTER 55 10", an empty filter "FILTER  10". The limit is written as given,
  // including 0 and -1.
  return _operate(CommandLine("LISTSERVERTELNUMS ").optional("FILTER ", filter, " ").number(limit).line());
}

CLIResponse Server::list_cluster_telnums(Number limit, const std::optional<std::string>& filter) {
  // A CR or LF in the filter raises ValueError.
  return _operate(CommandLine("LISTCLUSTERTELNUMS ").optional("FILTER ", filter, " ").number(limit).line());
}

CLIResponse Server::get_server_trusted_certs() {
  return _operate(CommandLine("GETSERVERTRUSTEDCERTS").line());
}

// Certificates go as a list whose text items are quoted, so a blank inside one, as in "MIIB a",
// stays within its quotes.
CLIResponse Server::set_server_trusted_certs(const Value& new_certificates) {
  return _operate(CommandLine("SETSERVERTRUSTEDCERTS ").data(new_certificates).line());
}

CLIResponse Server::get_cluster_trusted_certs() {
  return _operate(CommandLine("GETCLUSTERTRUSTEDCERTS").line());
}

CLIResponse Server::set_cluster_trusted_certs(const Value& new_certificates) {
  return _operate(CommandLine("SETCLUSTERTRUSTEDCERTS ").data(new_certificates).line());
}

CLIResponse Server::get_directory_integration() {
  return _operate(CommandLine("GETDIRECTORYINTEGRATION").line());
}

CLIResponse Server::set_directory_integration(const Value& new_settings) {
  return _operate(CommandLine("SETDIRECTORYINTEGRATION ").data(new_settings).line());
}

CLIResponse Server::get_cluster_directory_integration() {
  return _operate(CommandLine("GETCLUSTERDIRECTORYINTEGRATION").line());
}

CLIResponse Server::set_cluster_directory_integration(const Value& new_settings) {
  return _operate(CommandLine("SETCLUSTERDIRECTORYINTEGRATION ").data(new_settings).line());
}

}  // namespace mailcli
