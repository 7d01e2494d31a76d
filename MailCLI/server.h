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
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left out
  //     stay as they are.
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
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left out
  //     stay as they are.
  // Reply data: none.
  CLIResponse update_cluster_domain_defaults(const Value& new_settings);

  // SETCLUSTERDOMAINDEFAULTS: replaces the cluster-wide default domain settings (Dynamic Cluster
  // only).
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_cluster_domain_defaults(const Value& new_settings);

  // GETSERVERACCOUNTDEFAULTS: the server-wide default account settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_server_account_defaults();

  // UPDATESERVERACCOUNTDEFAULTS: merges settings into the server-wide default account settings.
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left out
  //     stay as they are.
  // Reply data: none.
  CLIResponse update_server_account_defaults(const Value& new_settings);

  // SETSERVERACCOUNTDEFAULTS: replaces the server-wide default account settings.
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_server_account_defaults(const Value& new_settings);

  // GETCLUSTERACCOUNTDEFAULTS: the cluster-wide default account settings (Dynamic Cluster only).
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_account_defaults();

  // UPDATECLUSTERACCOUNTDEFAULTS: merges settings into the cluster-wide default account settings
  // (Dynamic Cluster only).
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left out
  //     stay as they are.
  // Reply data: none.
  CLIResponse update_cluster_account_defaults(const Value& new_settings);

  // SETCLUSTERACCOUNTDEFAULTS: replaces the cluster-wide default account settings (Dynamic Cluster
  // only).
  //   new_settings (CLI data, a dictionary, required): the new settings dictionary.
  // Reply data: none.
  CLIResponse set_cluster_account_defaults(const Value& new_settings);

  // GETSERVERACCOUNTPREFS: the server-wide default account preferences.
  // Reply data: a dictionary of those preferences.
  CLIResponse get_server_account_prefs();

  // UPDATESERVERACCOUNTPREFS: merges preferences into the server-wide default account preferences.
  //   new_settings (CLI data, a dictionary, required): the preferences to change; the ones left out
  //     stay as they are.
  // Reply data: none.
  CLIResponse update_server_account_prefs(const Value& new_settings);

  // SETSERVERACCOUNTPREFS: replaces the server-wide default account preferences; all old ones are
  // removed.
  //   new_settings (CLI data, a dictionary, required): the new preferences.
  // Reply data: none.
  CLIResponse set_server_account_prefs(const Value& new_settings);

  // GETCLUSTERACCOUNTPREFS: the cluster-wide default account preferences (Dynamic Cluster only).
  // Reply data: a dictionary of those preferences.
  CLIResponse get_cluster_account_prefs();

  // UPDATECLUSTERACCOUNTPREFS: merges preferences into the cluster-wide default account preferences
  // (Dynamic Cluster only).
  //   new_settings (CLI data, a dictionary, required): the preferences to change; the ones left out
  //     stay as they are.
  // Reply data: none.
  CLIResponse update_cluster_account_prefs(const Value& new_settings);

  // SETCLUSTERACCOUNTPREFS: replaces the cluster-wide default account preferences (Dynamic Cluster
  // only).
  //   new_settings (CLI data, a dictionary, required): the new preferences.
  // Reply data: none.
  CLIResponse set_cluster_account_prefs(const Value& new_settings);

  // CREATEDOMAIN: creates a secondary domain. The pieces are sent in the order name, SHARED, PATH,
  // settings, whatever the order of the arguments.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the new domain.
  //   shared (flag, may be left out): a cluster-wide domain of a Dynamic Cluster.
  //   storage (raw text, may be left out; quote texts with blanks with the writer): the storage
  //     mount point for the domain's data, without its ".mnt" suffix; the empty text still sends "
  //     PATH ".
  //   settings (CLI data, a dictionary, may be left out): the new domain's settings.
  // Reply data: none.
  CLIResponse create_domain(std::string_view domain_name, Flag shared = {},
                            const std::optional<std::string>& storage = std::nullopt,
                            const std::optional<Value>& settings = std::nullopt);

  // RENAMEDOMAIN: renames an existing secondary domain.
  //   old_domain_name, new_domain_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  //   storage (raw text, may be left out; quote texts with blanks with the writer): the domain's
  //     new storage mount point, without its ".mnt" suffix.
  // Reply data: none.
  CLIResponse rename_domain(std::string_view old_domain_name, std::string_view new_domain_name,
                            const std::optional<std::string>& storage = std::nullopt);

  // DELETEDOMAIN: removes a domain.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   force (flag, may be left out): remove it even when it is not empty, with all its objects
  //     (accounts, groups and the others).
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
  // directory-based domains created there directly; allowed only when directory-based domains are
  // enabled. Reply data: none.
  CLIResponse reload_directory_domains();

  // LISTSERVERTELNUMS: the telephone numbers assigned in all non-clustered domains.
  //   limit (number, required): the most numbers returned.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     numbers that contain it.
  // Reply data: a dictionary: each key a telephone number, its value the name of the account it is
  // assigned to, plus one entry with the empty key whose value is the total count.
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
  //   new_certificates (CLI data, a list, required): the X.509 certificates; a certificate given as
  //     a text goes as a quoted text.
  // Reply data: none.
  CLIResponse set_server_trusted_certs(const Value& new_certificates);

  // GETCLUSTERTRUSTEDCERTS: the cluster-wide trusted certificates (Dynamic Cluster only).
  // Reply data: a list of data blocks, each holding one X.509 certificate.
  CLIResponse get_cluster_trusted_certs();

  // SETCLUSTERTRUSTEDCERTS: replaces the cluster-wide list of trusted certificates (Dynamic Cluster
  // only).
  //   new_certificates (CLI data, a list, required): the X.509 certificates; a certificate given as
  //     a text goes as a quoted text.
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

  // CREATEDOMAINSTORAGE: creates a storage mount point for new domains.
  //   storage (raw text, required; quote texts with blanks with the writer): the mount point's
  //     name.
  //   shared (flag, may be left out): a mount point for the cluster domains of a Dynamic Cluster;
  //     its word comes before the PATH clause.
  // Reply data: none.
  CLIResponse create_domain_storage(std::string_view storage, Flag shared = {});

  // LISTDOMAINSTORAGE: the storage mount points for domains.
  //   shared (flag, may be left out): the mount points for cluster domains instead.
  // Reply data: a list of the mount points' names.
  CLIResponse list_domain_storage(Flag shared = {});

  // GETDOMAINSETTINGS: the settings set explicitly for a domain, defaults left out.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain;
  //     without it the line names no domain.
  // Reply data: a dictionary of the domain's settings.
  CLIResponse get_domain_settings(const std::optional<std::string>& domain_name = std::nullopt);

  // GETDOMAINEFFECTIVESETTINGS: a domain's settings, both the explicitly set and the default ones.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain;
  //     without it the line names no domain.
  // Reply data: a dictionary of the domain's settings.
  CLIResponse get_domain_effective_settings(const std::optional<std::string>& domain_name = std::nullopt);

  // UPDATEDOMAINSETTINGS: merges settings into a domain's settings.
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left out
  //     stay as they are, and one whose new value is the text "default" is removed so that the
  //     default domain setting applies.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the line names no domain.
  // Reply data: none.
  CLIResponse update_domain_settings(const Value& new_settings,
                                     const std::optional<std::string>& domain_name = std::nullopt);

  // GETACCOUNTDEFAULTS: the default settings of a domain's accounts.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain;
  //     without it the server takes the logged-in account's domain.
  // Reply data: a dictionary of those settings.
  CLIResponse get_account_defaults(const std::optional<std::string>& domain_name = std::nullopt);

  // UPDATEACCOUNTDEFAULTS: merges settings into a domain's default account settings.
  //   new_settings (CLI data, a dictionary, required): the settings to change; one whose new value
  //     is the text "default" is removed so that the server-wide default account setting applies.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the server takes the logged-in account's domain.
  // Reply data: none.
  CLIResponse update_account_defaults(const Value& new_settings,
                                      const std::optional<std::string>& domain_name = std::nullopt);

  // GETACCOUNTDEFAULTPREFS: the default preferences of a domain's accounts.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain;
  //     without it the server takes the logged-in account's domain.
  // Reply data: a dictionary of those preferences.
  CLIResponse get_account_default_prefs(const std::optional<std::string>& domain_name = std::nullopt);

  // UPDATEACCOUNTDEFAULTPREFS: merges preferences into a domain's default account preferences.
  //   new_settings (CLI data, a dictionary, required): the preferences to change; one whose new
  //     value is the text "default" is removed so that the server-wide (or cluster-wide) default
  //     preference applies.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the server takes the logged-in account's domain.
  // Reply data: none.
  CLIResponse update_account_default_prefs(const Value& new_settings,
                                           const std::optional<std::string>& domain_name = std::nullopt);

  // SETACCOUNTDEFAULTPREFS: replaces a domain's default account preferences; all old ones are
  // removed.
  //   new_settings (CLI data, a dictionary, required): the new preferences.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the server takes the logged-in account's domain.
  // Reply data: none.
  CLIResponse set_account_default_prefs(const Value& new_settings,
                                        const std::optional<std::string>& domain_name = std::nullopt);

  // GETACCOUNTTEMPLATE: the settings of a domain's account template, with which the domain's new
  // accounts are created.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain;
  //     without it the server takes the logged-in account's domain.
  // Reply data: a dictionary of the template's settings.
  CLIResponse get_account_template(const std::optional<std::string>& domain_name = std::nullopt);

  // UPDATEACCOUNTTEMPLATE: merges settings into a domain's account template.
  //   new_settings (CLI data, a dictionary, required): the settings to change; one whose new value
  //     is the text "default" is removed from the template.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the server takes the logged-in account's domain.
  // Reply data: none.
  CLIResponse update_account_template(const Value& new_settings,
                                      const std::optional<std::string>& domain_name = std::nullopt);

  // GETDOMAINALIASES: a domain's aliases.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: a list of the alias names.
  CLIResponse get_domain_aliases(std::string_view domain_name);

  // GETDOMAINMAILRULES: a domain's queue rules.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: a list of the rules.
  CLIResponse get_domain_mail_rules(std::string_view domain_name);

  // SETDOMAINMAILRULES: replaces a domain's queue rules; all old ones are removed.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   new_rules (CLI data, a list, required): the rules.
  // Reply data: none.
  CLIResponse set_domain_mail_rules(std::string_view domain_name, const Value& new_rules);

  // GETDOMAINSIGNALRULES: a domain's signal rules.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: a list of the rules.
  CLIResponse get_domain_signal_rules(std::string_view domain_name);

  // SETDOMAINSIGNALRULES: replaces a domain's signal rules; all old ones are removed.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   new_rules (CLI data, a list, required): the rules.
  // Reply data: none.
  CLIResponse set_domain_signal_rules(std::string_view domain_name, const Value& new_rules);

  // LISTADMINDOMAINS: the domains that the domain administrators of a domain may administer.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain;
  //     without it the server takes the logged-in account's domain.
  // Reply data: a list of domain names.
  CLIResponse list_admin_domains(const std::optional<std::string>& domain_name = std::nullopt);

  // LISTDOMAINOBJECTS: lists a domain's objects (accounts, aliases, forwarders), one page per call.
  // The pieces are sent in the order FILTER, limit, ACCOUNTS, ALIASES, FORWARDERS, COOKIE, whatever
  // the order of the arguments.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   limit (number, required): the most objects listed.
  //   accounts, aliases, forwarders (flags, may be left out): the kinds of objects listed.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     objects whose names contain it.
  //   cookie (raw text, may be left out; quote texts with blanks with the writer): the paging
  //     cookie of the previous reply; the empty text starts from the beginning.
  // Reply data: a list of four or five elements: the number of the domain's accounts (numeric
  // text); a dictionary of the listed objects by name (an account's value is its file extension, an
  // alias's a list holding the owner account's name, a forwarder's a list holding a list holding
  // the forwarding address); the number of aliases and the number of forwarders (numeric texts);
  // and, only when a cookie was sent, the next cookie, the empty text once all objects have been
  // returned.
  CLIResponse list_domain_objects(std::string_view domain_name, Number limit, Flag accounts = {},
                                  Flag aliases = {}, Flag forwarders = {},
                                  const std::optional<std::string>& filter = std::nullopt,
                                  const std::optional<std::string>& cookie = std::nullopt);

  // LISTDOMAINTELNUMS: the telephone numbers assigned in a domain.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   limit (number, required): the most numbers returned.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     numbers that contain it; it comes before the limit.
  // Reply data: a dictionary: each key a telephone number, its value the name of the account it is
  // assigned to, plus one entry with the empty key whose value is the domain's total count.
  CLIResponse list_domain_telnums(std::string_view domain_name, Number limit,
                                  const std::optional<std::string>& filter = std::nullopt);

  // INSERTDIRECTORYRECORDS: inserts into the directory the records of a domain's objects (accounts,
  // groups, mailing lists, forwarders).
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: none.
  CLIResponse insert_directory_records(std::string_view domain_name);

  // DELETEDIRECTORYRECORDS: deletes a domain's object records from the directory.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: none.
  CLIResponse delete_directory_records(std::string_view domain_name);

  // CREATEACCOUNTSTORAGE: creates a storage mount point for a domain's new accounts.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   storage (raw text, required; quote texts with blanks with the writer): the mount point's
  //     name.
  // Reply data: none.
  CLIResponse create_account_storage(std::string_view domain_name, std::string_view storage);

  // LISTACCOUNTSTORAGE: a domain's storage mount points for accounts.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: a list of the mount points' names.
  CLIResponse list_account_storage(std::string_view domain_name);

  // SETDOMAINALIASES: replaces all of a domain's aliases.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   new_aliases (CLI data, a list, required): the alias names.
  // Reply data: none.
  CLIResponse set_domain_aliases(std::string_view domain_name, const Value& new_aliases);

  // SETDOMAINSETTINGS: replaces a domain's settings dictionary.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_domain_settings(std::string_view domain_name, const Value& new_settings);

  // SETACCOUNTDEFAULTS: replaces a domain's default account settings; all old ones are removed.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the line names no domain.
  // Reply data: none.
  CLIResponse set_account_defaults(const Value& new_settings,
                                   const std::optional<std::string>& domain_name = std::nullopt);

  // SETACCOUNTTEMPLATE: replaces a domain's account template; all old template settings are
  // removed.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the domain,
  //     sent before the settings; without it the server takes the logged-in account's domain.
  // Reply data: none.
  CLIResponse set_account_template(const Value& new_settings,
                                   const std::optional<std::string>& domain_name = std::nullopt);

  // SUSPENDDOMAIN: closes all active accounts of a domain; none of them can be opened until the
  // domain is resumed.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: none.
  CLIResponse suspend_domain(std::string_view domain_name);

  // RESUMEDOMAIN: lets the accounts of a suspended domain be opened again.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  // Reply data: none.
  CLIResponse resume_domain(std::string_view domain_name);

  // ---- Accounts: creation, type, settings, passwords, identities, aliases, telephone numbers, rules ----

  // CREATEACCOUNT: creates an account. The account type is checked first, before any other argument
  // is used; the optional pieces follow the type in the order LEGACY, PATH, settings.
  //   account_name (any value, required; quote texts with blanks with the writer): the new account,
  //     may include its domain; its text form is sent (a text unchanged, an integer as its digits).
  //   account_type (text, may be left out: "MultiMailbox"): one of "MultiMailbox", "TextMailbox",
  //     "MailDirMailbox", "SlicedMailbox", "AGrade", "BGrade", "CGrade", letter case included;
  //     anything else, null too, throws ValueError "Value is out of list".
  //   legacy (flag, may be left out): an INBOX visible to legacy mailers.
  //   storage (raw text, may be left out; quote texts with blanks with the writer): the storage
  //     mount point, without its ".mnt" suffix; the empty text still sends " PATH ".
  //   settings (CLI data, a dictionary, may be left out): changes to the settings that the target
  //     domain's account template gives the new account.
  // Reply data: none.
  CLIResponse create_account(const TextForm& account_name,
                             const std::optional<std::string>& account_type = "MultiMailbox",
                             Flag legacy = {}, const std::optional<std::string>& storage = std::nullopt,
                             const std::optional<Value>& settings = std::nullopt);

  // RENAMEACCOUNT: renames an account.
  //   old_account_name, new_account_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name, each may include its domain.
  //   storage (raw text, may be left out; quote texts with blanks with the writer): the storage
  //     mount point for the moved data.
  // Reply data: none.
  CLIResponse rename_account(std::string_view old_account_name, std::string_view new_account_name,
                             const std::optional<std::string>& storage = std::nullopt);

  // DELETEACCOUNT: removes an account.
  //   old_account_name (raw text, required; quote texts with blanks with the writer): the account,
  //     may include its domain.
  // Reply data: none.
  CLIResponse delete_account(std::string_view old_account_name);

  // SETACCOUNTTYPE: changes an account's type.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   account_type (raw text, required; quote texts with blanks with the writer): the new type,
  //     sent unchecked; the server takes "MultiMailbox", "AGrade", "BGrade" or "CGrade", and only
  //     when the current type is one of those too.
  // Reply data: none.
  CLIResponse set_account_type(std::string_view account_name, std::string_view account_type);

  // GETACCOUNTSETTINGS: the settings set explicitly on an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain"), or "*" for the logged-in account.
  // Reply data: a dictionary of those settings (defaults left out).
  CLIResponse get_account_settings(std::string_view account_name);

  // UPDATEACCOUNTSETTINGS: changes some of an account's settings.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_settings (CLI data, a dictionary, required): the settings to change; one whose new value
  //     is the text "default" is removed, so that the default value applies.
  // Reply data: none.
  CLIResponse update_account_settings(std::string_view account_name, const Value& new_settings);

  // GETACCOUNTEFFECTIVESETTINGS: all of an account's settings, explicit and default.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain"), or "*" for the logged-in account.
  // Reply data: a dictionary of the settings.
  CLIResponse get_account_effective_settings(std::string_view account_name);

  // GETACCOUNTONESETTING: one setting of an account's effective settings.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain"), or "*" for the logged-in account.
  //   key_name (raw text, required; quote texts with blanks with the writer): the setting's name.
  // Reply data: the setting's value: a text, a list or a dictionary; a bare null, number or
  // date-time as that value.
  CLIResponse get_account_setting(std::string_view account_name, std::string_view key_name);

  // SETACCOUNTPASSWORD: sets one of an account's passwords. The password travels in the line as
  // given: quote a password with blanks or special characters with the writer, or the server reads
  // its rest as further words of the command.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_password (raw text, required; quote texts with blanks with the writer): the new password;
  //     with `tag`, the empty text removes that application password.
  //   check (flag, may be left out): the server accepts the password only if it meets the size and
  //     complexity rules and the account's CanModifyPassword setting is enabled.
  //   method (raw text, may be left out; quote texts with blanks with the writer): an access mode,
  //     sent as a bare word: "SIP" sets the alternative SIP password, "RADIUS" the alternative
  //     RADIUS password, any other mode the main password.
  //   tag (raw text, may be left out; quote texts with blanks with the writer): names an
  //     application-specific password, sent as a bare word.
  //   Giving both `method` and `tag` throws AttributeError before anything is sent.
  // Reply data: none.
  CLIResponse set_account_password(std::string_view account_name, std::string_view new_password,
                                   Flag check = {}, const std::optional<std::string>& method = std::nullopt,
                                   const std::optional<std::string>& tag = std::nullopt);

  // VERIFYACCOUNTPASSWORD: tests a clear-text password against an account's password. The password
  // travels in the line as given: quote one with blanks with the writer.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   password (raw text, required; quote texts with blanks with the writer): the password to test.
  // Reply data: none.
  CLIResponse verify_account_password(std::string_view account_name, std::string_view password);

  // VERIFYACCOUNTIDENTITY: asks whether an account may use an identity as the value of a From
  // header.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   identity (raw text, required; quote texts with blanks with the writer): the identity, blanks
  //     and angle brackets included, such as "Name <user@domain>"; no quote marks are added.
  // Reply data: none.
  CLIResponse verify_account_identity(std::string_view account_name, std::string_view identity);

  // GETACCOUNTALIASES: an account's aliases.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  // Reply data: a list of the alias names.
  CLIResponse get_account_aliases(std::string_view account_name);

  // SETACCOUNTALIASES: replaces all of an account's aliases.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_aliases (CLI data, a list, required): the alias names.
  // Reply data: none.
  CLIResponse set_account_aliases(std::string_view account_name, const Value& new_aliases);

  // GETACCOUNTTELNUMS: the telephone numbers assigned to an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  // Reply data: a list of the numbers.
  CLIResponse get_account_telnums(std::string_view account_name);

  // SETACCOUNTTELNUMS: replaces all the telephone numbers assigned to an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_telnums (CLI data, a list, required): the numbers (texts).
  // Reply data: none.
  CLIResponse set_account_telnums(std::string_view account_name, const Value& new_telnums);

  // MODIFYACCOUNTTELNUMS: adds, removes or takes one telephone number of an account in one step.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   parameters (CLI data, a dictionary, required): its element "op" names the operation: "add" or
  //     "del" with a "telnum" element (the server refuses to add a number that is there or to
  //     remove one that is missing), or "pop" alone (the first number is removed and returned; an
  //     account without numbers is no error).
  // Reply data: a dictionary; after "pop" it may hold the element "telnum", the number removed.
  CLIResponse modify_account_telnums(std::string_view account_name, const Value& parameters);

  // GETACCOUNTMAILRULES: an account's queue rules.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  // Reply data: a list of the rules.
  CLIResponse get_account_mail_rules(std::string_view account_name);

  // SETACCOUNTMAILRULES: replaces all of an account's queue rules.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_rules (CLI data, a list, required): the rules.
  // Reply data: none.
  CLIResponse set_account_mail_rules(std::string_view account_name, const Value& new_rules);

  // GETACCOUNTSIGNALRULES: an account's signal rules.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  // Reply data: a list of the rules.
  CLIResponse get_account_signal_rules(std::string_view account_name);

  // SETACCOUNTSIGNALRULES: replaces all of an account's signal rules.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_rules (CLI data, a list, required): the rules.
  // Reply data: none.
  CLIResponse set_account_signal_rules(std::string_view account_name, const Value& new_rules);

  // UPDATEACCOUNTMAILRULE: stores or re-prioritises, or removes, one of an account's queue rules.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   rule (a list as CLI data, or a raw text; required): a list holds the rule's priority and
  //     name, then optionally its conditions, its actions and a comment: with fewer than four
  //     elements it changes the priority of the rule of that name, with four or more it is stored
  //     as a new rule replacing one of the same name. A text names a rule to remove (sent after
  //     "DELETE "; quote texts with blanks with the writer); no such rule is no error. Any other
  //     kind throws TypeError "Only string or list is allowed" before anything is sent.
  // Reply data: none.
  CLIResponse update_account_mail_rule(std::string_view account_name, const Value& rule);

  // UPDATEACCOUNTSIGNALRULE: as update_account_mail_rule, for the account's signal rules.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   rule (a list as CLI data, or a raw text; required): a list holds the rule's priority and
  //     name, then optionally its conditions, its actions and a comment: with fewer than four
  //     elements it changes the priority of the rule of that name, with four or more it is stored
  //     as a new rule replacing one of the same name. A text names a rule to remove (sent after
  //     "DELETE "; quote texts with blanks with the writer); no such rule is no error. Any other
  //     kind throws TypeError "Only string or list is allowed" before anything is sent.
  // Reply data: none.
  CLIResponse update_account_signal_rule(std::string_view account_name, const Value& rule);

  // GETACCOUNTRPOPS: an account's RPOP records.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  // Reply data: a dictionary of the records.
  CLIResponse get_account_RPOPs(std::string_view account_name);

  // SETACCOUNTRPOPS: replaces all of an account's RPOP records.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_records (CLI data, a dictionary, required): the records.
  // Reply data: none.
  CLIResponse set_account_RPOPs(std::string_view account_name, const Value& new_records);

  // GETACCOUNTRSIPS: an account's RSIP records.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  // Reply data: a dictionary of the records.
  CLIResponse get_account_RSIPs(std::string_view account_name);

  // SETACCOUNTRSIPS: replaces all of an account's RSIP records.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   new_records (CLI data, a dictionary, required): the records.
  // Reply data: none.
  CLIResponse set_account_RSIPs(std::string_view account_name, const Value& new_records);

  // UPDATESCHEDULEDTASK: creates, changes or deletes one of an account's scheduled tasks.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account, may
  //     include its domain ("user@domain").
  //   task_data (CLI data, a dictionary, required): "id" (the task's name; a new record is made
  //     when none has it), "program" (a real-time application of the account's domain; without it
  //     the record of that name is deleted), "parameter" (optional; handed to the program), "when"
  //     (a time stamp in GMT, or "now") and "period" (optional: "day", "week", "month", "year" or a
  //     number of seconds, after which the task runs again).
  // Reply data: none.
  CLIResponse update_scheduled_task(std::string_view account_name, const Value& task_data);

  // ---- Accounts: rights, info data, preferences, sessions, access control lists, presence ----

  // GETACCOUNTRIGHTS: the server or domain access rights granted to an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain ("user@domain").
  // Reply data: a list of texts, the access rights.
  CLIResponse get_account_rights(std::string_view account_name);

  // GETACCOUNTINFO: elements of an account's "info" data. At most one of key_name and
  // key_list may be given; with both, AttributeError
  // `You can not use "key_name" and "key_list" parameters at the same time` and nothing is sent.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain; "*" is the account this connection is logged in as.
  //   key_name (raw text, may be left out; quote texts with blanks with the writer): one element,
  //     sent as "Key " and the name; the empty text still sends "Key ".
  //   key_list (CLI data, a list of texts, may be left out; a null value counts as left out):
  //     several elements.
  //   Element names are case-sensitive and given without the "#" their stored names start with.
  //   With neither key the line ends in the blank after the account name.
  // Reply data: with key_list, a dictionary of those requested elements that exist; with
  // key_name, that element's value as stored (a number or a date-time comes back as that
  // value), or the empty text when the account has no such element; with neither, the
  // server's answer as read.
  CLIResponse get_account_info(std::string_view account_name,
                               const std::optional<std::string>& key_name = std::nullopt,
                               const std::optional<Value>& key_list = std::nullopt);

  // GETACCOUNTPREFS: an account's preferences.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  // Reply data: a dictionary of the preferences.
  CLIResponse get_account_prefs(std::string_view account_name);

  // UPDATEACCOUNTPREFS: merges preferences into an account's preferences.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  //   new_settings (CLI data, a dictionary, required): the preferences to change; the ones left
  //     out stay as they are, and one whose new value is the text "default" is removed so that
  //     its default applies again.
  // Reply data: none.
  CLIResponse update_account_prefs(std::string_view account_name, const Value& new_settings);

  // SETACCOUNTPREFS: replaces an account's preferences; all old ones are removed.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  //   new_settings (CLI data, a dictionary, required): the new preferences.
  // Reply data: none.
  CLIResponse set_account_prefs(std::string_view account_name, const Value& new_settings);

  // GETACCOUNTEFFECTIVEPREFS: an account's preferences, those set explicitly together with
  // the defaults.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  // Reply data: a dictionary of the preferences.
  CLIResponse get_account_effective_prefs(std::string_view account_name);

  // KILLACCOUNTSESSIONS: interrupts all of an account's sessions (POP, IMAP, FTP, WebUser
  // and the others).
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  // Reply data: none.
  CLIResponse kill_account_sessions(std::string_view account_name);

  // GETACCOUNTACL: the access control list of an account's access rights.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain; "*" is the account this connection is logged in as.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the command runs, sent in an AUTH clause; the server then
  //     answers only if that account holds the Admin right for the target account. The empty
  //     text still sends " AUTH ".
  // Reply data: a dictionary: each ACL element's identifier mapped to its text of access
  // right symbols.
  CLIResponse get_account_ACL(std::string_view account_name,
                              const std::optional<std::string>& auth_account_name = std::nullopt);

  // SETACCOUNTACL: changes the access control list of an account's access rights. The AUTH
  // clause is sent between the account name and the list, although its parameter comes last.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain; "*" is the account this connection is logged in as.
  //   new_ACL (CLI data, a dictionary, required): each identifier mapped to a text of access
  //     right symbols; a text that starts with "-" removes the listed rights from the element,
  //     one that starts with "+" adds them, any other replaces the element's rights. A missing
  //     element is created, and an element left without rights is removed.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the command runs.
  // Reply data: none.
  CLIResponse set_account_ACL(std::string_view account_name, const Value& new_ACL,
                              const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETACCOUNTACLRIGHTS: the effective access rights that one account holds for another.
  //   account_name (raw text, required; quote texts with blanks with the writer): the target
  //     account, may include its domain; "*" is the account this connection is logged in as.
  //   auth_account_name (raw text, required; quote texts with blanks with the writer): the
  //     account whose rights are asked for; the AUTH clause is always sent, also for the empty
  //     text.
  // Reply data: a text, the access right symbols.
  CLIResponse account_ACL_rights(std::string_view account_name, std::string_view auth_account_name);

  // SETACCOUNTSETTINGS: replaces an account's settings dictionary; all old settings are removed.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_account_settings(std::string_view account_name, const Value& new_settings);

  // GETACCOUNTPRESENCE: an account's presence status.
  //   account_name (raw text, required; quote texts with blanks with the writer): an existing
  //     account, may include its domain.
  // Reply data: a list of two texts, the status and its custom status message; or a text, the
  // status, when no custom message is set; or null when no presence status is set.
  CLIResponse get_account_presence(std::string_view account_name);

  // ---- Groups, forwarders, named tasks and account rights ----

  // LISTGROUPS: the groups of a domain.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line is the bare keyword and the server takes the logged-in
  //     account's domain. The empty text still sends the blank.
  // Reply data: a list of the group names.
  CLIResponse list_groups(const std::optional<std::string>& domain_name = std::nullopt);

  // CREATEGROUP: creates a group.
  //   group_name (raw text, required; quote texts with blanks with the writer): the new group,
  //     may include its domain ("group@domain"); without one the group is created in the
  //     logged-in account's domain.
  //   settings (CLI data, a dictionary, may be left out): the group's initial settings and its
  //     list of members. Its text follows the group name directly, with no blank between them.
  // Reply data: none.
  CLIResponse create_group(std::string_view group_name, const std::optional<Value>& settings = std::nullopt);

  // RENAMEGROUP: renames a group. The word "into" goes in lower case.
  //   old_group_name, new_group_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name, each may include its domain.
  // Reply data: none.
  CLIResponse rename_group(std::string_view old_group_name, std::string_view new_group_name);

  // DELETEGROUP: removes a group.
  //   group_name (raw text, required; quote texts with blanks with the writer): the group, may
  //     include its domain.
  // Reply data: none.
  CLIResponse delete_group(std::string_view group_name);

  // GETGROUP: a group's settings and members.
  //   group_name (raw text, required; quote texts with blanks with the writer): the group, may
  //     include its domain.
  // Reply data: a dictionary of the group's settings, its members included.
  CLIResponse get_group(std::string_view group_name);

  // SETGROUP: replaces a group's settings dictionary.
  //   group_name (raw text, required; quote texts with blanks with the writer): the group, may
  //     include its domain.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_group(std::string_view group_name, const Value& new_settings);

  // LISTFORWARDERS: the forwarders of a domain.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line is the bare keyword and the server takes the logged-in
  //     account's domain. The empty text still sends the blank.
  // Reply data: a list of the forwarder names.
  CLIResponse list_forwarders(const std::optional<std::string>& domain_name = std::nullopt);

  // CREATEFORWARDER: creates a forwarder that reroutes e-mail messages and signals to an address.
  //   forwarder_name (raw text, required; quote texts with blanks with the writer): the new
  //     forwarder, may include its domain.
  //   address (raw text, required; quote texts with blanks with the writer): the e-mail address
  //     it forwards to.
  // Reply data: none.
  CLIResponse create_forwarder(std::string_view forwarder_name, std::string_view address);

  // RENAMEFORWARDER: renames a forwarder. The word "INTO" goes in capitals.
  //   old_forwarder_name, new_forwarder_name (raw texts, required; quote texts with blanks with
  //     the writer): the current and the new name, each may include its domain.
  // Reply data: none.
  CLIResponse rename_forwarder(std::string_view old_forwarder_name, std::string_view new_forwarder_name);

  // DELETEFORWARDER: removes a forwarder.
  //   forwarder_name (raw text, required; quote texts with blanks with the writer): the
  //     forwarder, may include its domain.
  // Reply data: none.
  CLIResponse delete_forwarder(std::string_view forwarder_name);

  // GETFORWARDER: where a forwarder points.
  //   forwarder_name (raw text, required; quote texts with blanks with the writer): the
  //     forwarder, may include its domain.
  // Reply data: a text, the e-mail address to which the forwarder reroutes all e-mail messages
  // and signals.
  CLIResponse get_forwarder(std::string_view forwarder_name);

  // FINDFORWARDERS: the forwarders of a domain that point to an address.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   forwarder_address (raw text, required; quote texts with blanks with the writer): the
  //     address looked for; one blank separates it from the domain, with no word between.
  // Reply data: a list of the names of those forwarders.
  CLIResponse find_forwarders(std::string_view domain_name, std::string_view forwarder_address);

  // LISTDOMAINNAMEDTASKS: the named tasks of a domain.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line is the bare keyword and the server takes the logged-in
  //     account's domain. The empty text still sends the blank.
  // Reply data: a dictionary: each task's name mapped to a dictionary with the name of the
  // task's owner, the task's full descriptive name and the name of the real-time application
  // program it runs.
  CLIResponse list_domain_named_tasks(const std::optional<std::string>& domain_name = std::nullopt);

  // LISTACCOUNTNAMEDTASKS: the named tasks an account owns.
  //   account_name (raw text, required; quote texts with blanks with the writer): the owner
  //     account, may include its domain.
  // Reply data: a dictionary of the same form as list_domain_named_tasks.
  CLIResponse list_account_named_tasks(std::string_view account_name);

  // CREATENAMEDTASK: creates a named task owned by an account.
  //   task_name (raw text, required; quote texts with blanks with the writer): the new task,
  //     may include its domain.
  //   account_name (raw text, required; quote texts with blanks with the writer): the owner,
  //     an account of the task's domain, named without an at sign and domain.
  // Reply data: none.
  CLIResponse create_named_task(std::string_view task_name, std::string_view account_name);

  // RENAMENAMEDTASK: renames a named task. The word "into" goes in lower case.
  //   old_task_name, new_task_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  // Reply data: none.
  CLIResponse rename_named_task(std::string_view old_task_name, std::string_view new_task_name);

  // DELETENAMEDTASK: removes a named task.
  //   task_name (raw text, required; quote texts with blanks with the writer): the task, may
  //     include its domain.
  // Reply data: none.
  CLIResponse delete_named_task(std::string_view task_name);

  // GETNAMEDTASK: a named task's settings.
  //   task_name (raw text, required; quote texts with blanks with the writer): the task, may
  //     include its domain.
  // Reply data: a dictionary of the task's settings.
  CLIResponse get_named_task(std::string_view task_name);

  // UPDATENAMEDTASK: merges settings into a named task's settings dictionary.
  //   task_name (raw text, required; quote texts with blanks with the writer): the task, may
  //     include its domain.
  //   new_settings (CLI data, a dictionary, required): the settings to change.
  // Reply data: none.
  CLIResponse update_named_task(std::string_view task_name, const Value& new_settings);

  // SETACCOUNTRIGHTS: replaces all of an account's server access rights (those that
  // get_account_rights reads).
  //   account_name (raw text, required; quote texts with blanks with the writer): the account,
  //     may include its domain.
  //   new_rights (CLI data, a list of texts, required): the access right codes.
  // Reply data: none.
  CLIResponse set_account_rights(std::string_view account_name, const Value& new_rights);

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
