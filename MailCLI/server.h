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

  // MAINDOMAINNAME: the name of the Main Domain. Reply data: a text, that name.
  CLIResponse main_domain_name();

  // GETDOMAINDEFAULTS: the server-wide default domain settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_domain_defaults();

  // UPDATEDOMAINDEFAULTS: merges settings into the server-wide default domain settings.
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left
  //     out stay as they are.
  // Reply data: none.
  CLIResponse update_domain_defaults(const Value& new_settings);

  // SETDOMAINDEFAULTS: replaces the server-wide default domain settings.
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_domain_defaults(const Value& new_settings);

  // GETCLUSTERDOMAINDEFAULTS: the cluster-wide default domain settings (Dynamic Cluster only).
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_domain_defaults();

  // UPDATECLUSTERDOMAINDEFAULTS: merges settings into the cluster-wide default domain settings
  // (Dynamic Cluster only).
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left
  //     out stay as they are.
  // Reply data: none.
  CLIResponse update_cluster_domain_defaults(const Value& new_settings);

  // SETCLUSTERDOMAINDEFAULTS: replaces the cluster-wide default domain settings (Dynamic
  // Cluster only).
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_cluster_domain_defaults(const Value& new_settings);

  // GETSERVERACCOUNTDEFAULTS: the server-wide default account settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_server_account_defaults();

  // UPDATESERVERACCOUNTDEFAULTS: merges settings into the server-wide default account settings.
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left
  //     out stay as they are.
  // Reply data: none.
  CLIResponse update_server_account_defaults(const Value& new_settings);

  // SETSERVERACCOUNTDEFAULTS: replaces the server-wide default account settings.
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_server_account_defaults(const Value& new_settings);

  // GETCLUSTERACCOUNTDEFAULTS: the cluster-wide default account settings (Dynamic Cluster
  // only). Reply data: a dictionary of those settings.
  CLIResponse get_cluster_account_defaults();

  // UPDATECLUSTERACCOUNTDEFAULTS: merges settings into the cluster-wide default account
  // settings (Dynamic Cluster only).
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left
  //     out stay as they are.
  // Reply data: none.
  CLIResponse update_cluster_account_defaults(const Value& new_settings);

  // SETCLUSTERACCOUNTDEFAULTS: replaces the cluster-wide default account settings (Dynamic
  // Cluster only).
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_cluster_account_defaults(const Value& new_settings);

  // GETSERVERACCOUNTPREFS: the server-wide default account preferences.
  // Reply data: a dictionary of those preferences.
  CLIResponse get_server_account_prefs();

  // UPDATESERVERACCOUNTPREFS: merges preferences into the server-wide default account
  // preferences.
  //   new_settings (CLI data, a dictionary, required): the preferences to change; the ones
  //     left out stay as they are.
  // Reply data: none.
  CLIResponse update_server_account_prefs(const Value& new_settings);

  // SETSERVERACCOUNTPREFS: replaces the server-wide default account preferences; all old ones
  // are removed.
  //   new_settings (CLI data, a dictionary, required): the new preferences.
  // Reply data: none.
  CLIResponse set_server_account_prefs(const Value& new_settings);

  // GETCLUSTERACCOUNTPREFS: the cluster-wide default account preferences (Dynamic Cluster
  // only). Reply data: a dictionary of those preferences.
  CLIResponse get_cluster_account_prefs();

  // UPDATECLUSTERACCOUNTPREFS: merges preferences into the cluster-wide default account
  // preferences (Dynamic Cluster only).
  //   new_settings (CLI data, a dictionary, required): the preferences to change; the ones
  //     left out stay as they are.
  // Reply data: none.
  CLIResponse update_cluster_account_prefs(const Value& new_settings);

  // SETCLUSTERACCOUNTPREFS: replaces the cluster-wide default account preferences (Dynamic
  // Cluster only).
  //   new_settings (CLI data, a dictionary, required): the new preferences.
  // Reply data: none.
  CLIResponse set_cluster_account_prefs(const Value& new_settings);

  // CREATEDOMAIN: creates a secondary domain. The pieces are sent in the order name, SHARED,
  // PATH, settings, whatever the order of the arguments.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the new domain.
  //   shared (flag, may be left out): a cluster-wide domain of a Dynamic Cluster.
  //   storage (raw text, may be left out; quote texts with blanks with the writer): the storage
  //     mount point for the domain's data, without its ".mnt" suffix; the empty text still
  //     sends " PATH ".
  //   settings (CLI data, a dictionary, may be left out): the new domain's settings.
  // Reply data: none.
  CLIResponse create_domain(std::string_view domain_name, Flag shared = {},
                            const std::optional<std::string>& storage = std::nullopt,
                            const std::optional<Value>& settings = std::nullopt);

  // RENAMEDOMAIN: renames an existing secondary domain.
  //   old_domain_name, new_domain_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  //   storage (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain's new storage mount point, without its ".mnt" suffix.
  // Reply data: none.
  CLIResponse rename_domain(std::string_view old_domain_name, std::string_view new_domain_name,
                            const std::optional<std::string>& storage = std::nullopt);

  // DELETEDOMAIN: removes a domain.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   force (flag, may be left out): remove it even when it is not empty, with all its
  //     objects (accounts, groups and the others).
  // Reply data: none.
  CLIResponse delete_domain(std::string_view domain_name, Flag force = {});

  // CREATEDIRECTORYDOMAIN: creates a directory-based domain; the server allows it only when
  // directory-based domains are enabled.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   settings (CLI data, a dictionary, may be left out): the new domain's settings.
  // Reply data: none.
  CLIResponse create_directory_domain(std::string_view domain_name,
                                      const std::optional<Value>& settings = std::nullopt);

  // RELOADDIRECTORYDOMAINS: makes the server scan the directory's domains subtree for
  // directory-based domains created there directly; allowed only when directory-based domains
  // are enabled. Reply data: none.
  CLIResponse reload_directory_domains();

  // LISTSERVERTELNUMS: the telephone numbers assigned in all non-clustered domains.
  //   limit (number, required): the most numbers returned.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     numbers that contain it.
  // Reply data: a dictionary: each key a telephone number, its value the name of the account
  // it is assigned to, plus one entry with the empty key whose value is the total count.
  CLIResponse list_server_telnums(Number limit, const std::optional<std::string>& filter = std::nullopt);

  // LISTCLUSTERTELNUMS: the telephone numbers assigned in all clustered domains.
  //   limit (number, required): the most numbers returned.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     numbers that contain it.
  // Reply data: as list_server_telnums.
  CLIResponse list_cluster_telnums(Number limit, const std::optional<std::string>& filter = std::nullopt);

  // GETSERVERTRUSTEDCERTS: the server-wide trusted certificates.
  // Reply data: a list of data blocks, each holding one X.509 certificate.
  CLIResponse get_server_trusted_certs();

  // SETSERVERTRUSTEDCERTS: replaces the server-wide list of trusted certificates.
  //   new_certificates (CLI data, a list, required): the X.509 certificates; a certificate
  //     given as a text goes as a quoted text.
  // Reply data: none.
  CLIResponse set_server_trusted_certs(const Value& new_certificates);

  // GETCLUSTERTRUSTEDCERTS: the cluster-wide trusted certificates (Dynamic Cluster only).
  // Reply data: a list of data blocks, each holding one X.509 certificate.
  CLIResponse get_cluster_trusted_certs();

  // SETCLUSTERTRUSTEDCERTS: replaces the cluster-wide list of trusted certificates (Dynamic
  // Cluster only).
  //   new_certificates (CLI data, a list, required): the X.509 certificates; a certificate
  //     given as a text goes as a quoted text.
  // Reply data: none.
  CLIResponse set_cluster_trusted_certs(const Value& new_certificates);

  // GETDIRECTORYINTEGRATION: the server-wide directory integration settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_directory_integration();

  // SETDIRECTORYINTEGRATION: replaces the server-wide directory integration settings.
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_directory_integration(const Value& new_settings);

  // GETCLUSTERDIRECTORYINTEGRATION: the cluster-wide directory integration settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_directory_integration();

  // SETCLUSTERDIRECTORYINTEGRATION: replaces the cluster-wide directory integration settings.
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_cluster_directory_integration(const Value& new_settings);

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
