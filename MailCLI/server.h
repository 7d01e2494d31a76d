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

  // LISTMAILBOXES: the mailboxes of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): a pattern
  //     for the mailbox names to list; the empty text still sends " FILTER ".
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server lists, so that its access rights apply.
  // Reply data: a dictionary keyed by mailbox name; each value is a dictionary of the
  // mailbox's information, or a list where the name is only a folder or the acting account
  // may not select the mailbox.
  CLIResponse list_mailboxes(std::string_view account_name,
                             const std::optional<std::string>& filter = std::nullopt,
                             const std::optional<std::string>& auth_account_name = std::nullopt);

  // CREATEMAILBOX: creates a mailbox in an account. The AUTH clause comes before CLASS.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the new
  //     mailbox, nested names included.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server creates it, so that its access rights apply.
  //   mailbox_class (raw text, may be left out; quote texts with blanks with the writer): the
  //     new mailbox's class.
  // Reply data: none.
  CLIResponse create_mailbox(std::string_view account_name, std::string_view mailbox_name,
                             const std::optional<std::string>& auth_account_name = std::nullopt,
                             const std::optional<std::string>& mailbox_class = std::nullopt);

  // DELETEMAILBOX: removes a mailbox from an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the mailbox.
  //   mailboxes (flag, may be left out): remove the nested mailboxes too (sends MAILBOXES in
  //     place of MAILBOX).
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server removes it, so that its access rights apply.
  // Reply data: none.
  CLIResponse delete_mailbox(std::string_view account_name, std::string_view mailbox_name,
                             Flag mailboxes = {},
                             const std::optional<std::string>& auth_account_name = std::nullopt);

  // RENAMEMAILBOX: renames a mailbox of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name, new_mailbox_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  //   mailboxes (flag, may be left out): rename the nested mailboxes too (sends MAILBOXES in
  //     place of MAILBOX).
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server renames it, so that its access rights apply.
  // Reply data: none.
  CLIResponse rename_mailbox(std::string_view account_name, std::string_view mailbox_name,
                             std::string_view new_mailbox_name, Flag mailboxes = {},
                             const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETMAILBOXINFO: a mailbox's internal information.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the mailbox.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server reads it, so that its access rights apply.
  // Reply data: a dictionary of the mailbox's internal information.
  CLIResponse get_mailbox_info(std::string_view account_name, std::string_view mailbox_name,
                               const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETMAILBOXACL: a mailbox's access control list. The FILTER clause comes before AUTH.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the mailbox.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): a pattern
  //     for the entries to return; the empty text still sends " FILTER ".
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server reads it, so that its access rights apply.
  // Reply data: a dictionary of access control entries: each identifier to its access-right
  // letters.
  CLIResponse get_mailbox_ACL(std::string_view account_name, std::string_view mailbox_name,
                              const std::optional<std::string>& filter = std::nullopt,
                              const std::optional<std::string>& auth_account_name = std::nullopt);

  // SETMAILBOXACL: changes a mailbox's access control list. The AUTH clause stands between the
  // mailbox name and the list.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the mailbox.
  //   new_ACL (CLI data, a dictionary, required): each access control identifier to a text of
  //     access-right letters.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server changes it, so that its access rights apply.
  // Reply data: none.
  CLIResponse set_mailbox_ACL(std::string_view account_name, std::string_view mailbox_name,
                              const Value& new_ACL,
                              const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETMAILBOXRIGHTS: the effective access rights of an account on a mailbox.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account
  //     that holds the mailbox.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the mailbox.
  //   auth_account_name (raw text, required; quote texts with blanks with the writer): the
  //     account whose rights are read.
  // Reply data: a text, the access-right letters that auth_account_name holds on the mailbox.
  CLIResponse get_mailbox_rights(std::string_view account_name, std::string_view mailbox_name,
                                 std::string_view auth_account_name);

  // SETMAILBOXCLASS: sets a mailbox's class. The AUTH clause comes before " CLASS ".
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   mailbox_name (raw text, required; quote texts with blanks with the writer): the mailbox.
  //   new_class (raw text, required; quote texts with blanks with the writer): the new class.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server sets it, so that its access rights apply.
  // Reply data: none.
  CLIResponse set_mailbox_class(std::string_view account_name, std::string_view mailbox_name,
                                std::string_view new_class,
                                const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETMAILBOXSUBSCRIPTION: the mailboxes an account subscribes to.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  // Reply data: a list of the subscribed mailbox names.
  CLIResponse get_mailbox_subscription(std::string_view account_name);

  // SETMAILBOXSUBSCRIPTION: replaces the list of mailboxes an account subscribes to.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   new_subscription (CLI data, a list of texts, required): the mailbox names.
  // Reply data: none.
  CLIResponse set_mailbox_subscription(std::string_view account_name, const Value& new_subscription);

  // GETMAILBOXALIASES: an account's mailbox aliases.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  // Reply data: a dictionary: each alias name to the name of the mailbox it points to.
  CLIResponse get_mailbox_aliases(std::string_view account_name);

  // SETMAILBOXALIASES: replaces an account's mailbox aliases.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   new_aliases (CLI data, a dictionary, required): each alias name to the name of the
  //     mailbox it points to.
  // Reply data: none.
  CLIResponse set_mailbox_aliases(std::string_view account_name, const Value& new_aliases);

  // ---- Alerts ----

  // GETDOMAINALERTS: the alerts of a domain.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line names no domain.
  // Reply data: a dictionary of the domain's alerts, each alert text with its time stamp.
  CLIResponse get_domain_alerts(const std::optional<std::string>& domain_name = std::nullopt);

  // SETDOMAINALERTS: replaces all alerts of a domain.
  //   new_alerts (CLI data, a dictionary, required): the complete new set of alerts; the
  //     empty dictionary leaves the domain without alerts.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the alerts; without it the line names no domain.
  // Reply data: none.
  CLIResponse set_domain_alerts(const Value& new_alerts,
                                const std::optional<std::string>& domain_name = std::nullopt);

  // POSTDOMAINALERT: posts an alert to every account of a domain.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   new_alert (raw text, required; quote texts with blanks with the writer): the alert.
  // Reply data: none.
  CLIResponse post_domain_alert(std::string_view domain_name, std::string_view new_alert);

  // REMOVEDOMAINALERT: removes one alert of a domain.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   time_stamp (raw text, required; quote texts with blanks with the writer): the time stamp
  //     of the alert, in the form the CLI takes.
  // Reply data: none.
  CLIResponse remove_domain_alert(std::string_view domain_name, std::string_view time_stamp);

  // GETACCOUNTALERTS: the alerts of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  // Reply data: a dictionary of the account's alerts, each alert text with its time stamp.
  CLIResponse get_account_alerts(std::string_view account_name);

  // SETACCOUNTALERTS: replaces all alerts of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   new_alerts (raw CLI text, required): the complete new set of alerts as a dictionary
  //     already written in CLI form, for example with parse_to_CLI_object; sent unchanged.
  // Reply data: none.
  CLIResponse set_account_alerts(std::string_view account_name, std::string_view new_alerts);

  // POSTACCOUNTALERT: posts an alert to an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   new_alert (raw text, required; quote texts with blanks with the writer): the alert.
  // Reply data: none.
  CLIResponse post_account_alert(std::string_view account_name, std::string_view new_alert);

  // REMOVEACCOUNTALERT: removes one alert of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   time_stamp (raw text, required; quote texts with blanks with the writer): the time stamp
  //     of the alert, in the form the CLI takes.
  // Reply data: none.
  CLIResponse remove_account_alert(std::string_view account_name, std::string_view time_stamp);

  // GETSERVERALERTS: the server-wide alerts.
  // Reply data: a dictionary of the server-wide alerts, each alert text with its time stamp.
  CLIResponse get_server_alerts();

  // SETSERVERALERTS: replaces all server-wide alerts.
  //   new_alerts (CLI data, a dictionary, required): the complete new set of alerts; the
  //     empty dictionary leaves the server without alerts.
  // Reply data: none.
  CLIResponse set_server_alerts(const Value& new_alerts);

  // POSTSERVERALERT: posts a server-wide alert.
  //   new_alert (raw text, required; quote texts with blanks with the writer): the alert.
  // Reply data: none.
  CLIResponse post_server_alert(std::string_view new_alert);

  // REMOVESERVERALERT: removes one server-wide alert.
  //   time_stamp (raw text, required; quote texts with blanks with the writer): the time stamp
  //     of the alert, in the form the CLI takes.
  // Reply data: none.
  CLIResponse remove_server_alert(std::string_view time_stamp);

  // GETCLUSTERALERTS: the cluster-wide alerts.
  // Reply data: a dictionary of the cluster-wide alerts, each alert text with its time stamp.
  CLIResponse get_cluster_alerts();

  // SETCLUSTERALERTS: replaces all cluster-wide alerts.
  //   new_alerts (CLI data, a dictionary, required): the complete new set of alerts; the
  //     empty dictionary leaves the cluster without alerts.
  // Reply data: none.
  CLIResponse set_cluster_alerts(const Value& new_alerts);

  // POSTCLUSTERALERT: posts a cluster-wide alert.
  //   new_alert (raw text, required; quote texts with blanks with the writer): the alert.
  // Reply data: none.
  CLIResponse post_cluster_alert(std::string_view new_alert);

  // REMOVECLUSTERALERT: removes one cluster-wide alert.
  //   time_stamp (raw text, required; quote texts with blanks with the writer): the time stamp
  //     of the alert, in the form the CLI takes.
  // Reply data: none.
  CLIResponse remove_cluster_alert(std::string_view time_stamp);

  // ---- Account file storage ----

  // READSTORAGEFILE: reads a file of an account's file storage, whole or a slice of it. The
  // clauses follow in the order OFFSET, SIZE, AUTH.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   position (a number or a raw word, may be left out): where reading starts, a byte offset
  //     sent as its digits or a position word sent unchanged; 0 still sends " OFFSET 0".
  //   slice_size (number, may be left out): the most bytes to read.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server reads, so that its access rights apply.
  // Reply data: a list of three values: the data read as a data block (its CLI text, brackets
  // included), the file's modification time (date-time) and its current size (integer).
  CLIResponse read_storage_file(std::string_view account_name, std::string_view file_name,
                                const std::optional<TextOrNumber>& position = std::nullopt,
                                const std::optional<Number>& slice_size = std::nullopt,
                                const std::optional<std::string>& auth_account_name = std::nullopt);

  // WRITESTORAGEFILE: writes or extends a file of an account's file storage. The data comes
  // last, after the OFFSET and AUTH clauses.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   file_data (raw CLI text, required): the content as a CLI data block (the bracketed form
  //     a read returns); sent unchanged.
  //   position (a number or a raw word, may be left out): where writing starts, a byte offset
  //     sent as its digits or a position word sent unchanged; 0 still sends " OFFSET 0".
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server writes, so that its access rights apply.
  // Reply data: none.
  CLIResponse write_storage_file(std::string_view account_name, std::string_view file_name,
                                 std::string_view file_data,
                                 const std::optional<TextOrNumber>& position = std::nullopt,
                                 const std::optional<std::string>& auth_account_name = std::nullopt);

  // RENAMESTORAGEFILE: renames a file or directory of an account's file storage.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   old_file_name, new_file_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server renames, so that its access rights apply.
  // Reply data: none.
  CLIResponse rename_storage_file(std::string_view account_name, std::string_view old_file_name,
                                  std::string_view new_file_name,
                                  const std::optional<std::string>& auth_account_name = std::nullopt);

  // DELETESTORAGEFILE: removes a file or directory of an account's file storage.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file or
  //     directory.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server removes, so that its access rights apply.
  // Reply data: none.
  CLIResponse delete_storage_file(std::string_view account_name, std::string_view file_name,
                                  const std::optional<std::string>& auth_account_name = std::nullopt);

  // LISTSTORAGEFILES: lists a directory of an account's file storage.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_path (raw text, may be left out; quote texts with blanks with the writer): the
  //     subdirectory; without it the top directory.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server lists, so that its access rights apply.
  // Reply data: a dictionary keyed by file name; each value is a dictionary of the file's
  // details for a regular file and an empty list for a subdirectory.
  CLIResponse list_storage_files(std::string_view account_name,
                                 const std::optional<std::string>& file_path = std::nullopt,
                                 const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETSTORAGEFILEINFO: the totals of an account's file storage.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_path (raw text, may be left out; quote texts with blanks with the writer): the
  //     subdirectory; without it the top directory.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server reads, so that its access rights apply.
  // Reply data: a list of two integers: the total size of the stored files and their number.
  CLIResponse get_storage_file_info(std::string_view account_name,
                                    const std::optional<std::string>& file_path = std::nullopt,
                                    const std::optional<std::string>& auth_account_name = std::nullopt);

  // READSTORAGEFILEATTR: the attributes of a file or directory of an account's file storage.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file or
  //     directory.
  //   attributes (CLI data, a list, may be left out): the names of the attributes wanted,
  //     sent after the word PATH; without it all attributes.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server reads, so that its access rights apply.
  // Reply data: a list of XML elements, the attributes.
  CLIResponse read_storage_file_attr(std::string_view account_name, std::string_view file_name,
                                     const std::optional<Value>& attributes = std::nullopt,
                                     const std::optional<std::string>& auth_account_name = std::nullopt);

  // UPDATESTORAGEFILEATTR: changes the attributes of a file or directory of an account's file
  // storage. The list comes right after the file name, before the AUTH clause.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file or
  //     directory.
  //   attributes (CLI data, a list, required): the new attribute values.
  //   auth_account_name (raw text, may be left out; quote texts with blanks with the writer):
  //     the account on whose behalf the server changes them, so that its access rights apply.
  // Reply data: none.
  CLIResponse update_storage_file_attr(std::string_view account_name, std::string_view file_name,
                                       const Value& attributes,
                                       const std::optional<std::string>& auth_account_name = std::nullopt);

  // GETFILESUBSCRIPTION: the files an account subscribes to.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  // Reply data: a list of the subscribed file names.
  CLIResponse get_file_subscription(std::string_view account_name);

  // SETFILESUBSCRIPTION: replaces the list of files an account subscribes to.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   new_subscription (CLI data, a list of texts, required): the file names.
  // Reply data: none.
  CLIResponse set_file_subscription(std::string_view account_name, const Value& new_subscription);

  // ---- Mailing lists and subscribers ----

  // LISTLISTS: the mailing lists of a domain.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line names no domain.
  // Reply data: a list of texts, the names of the domain's mailing lists.
  CLIResponse list_lists(const std::optional<std::string>& domain_name = std::nullopt);

  // GETDOMAINLISTS: the mailing lists of a domain with their subscriber counts.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line names no domain.
  // Reply data: a dictionary: each list name to its subscriber count as numeric text ("-1"
  // when the server has no count).
  CLIResponse get_domain_lists(const std::optional<std::string>& domain_name = std::nullopt);

  // GETACCOUNTLISTS: the mailing lists an account owns.
  //   account_name (raw text, required; quote texts with blanks with the writer): the owner.
  // Reply data: a dictionary in the form of get_domain_lists.
  CLIResponse get_account_lists(std::string_view account_name);

  // CREATELIST: creates a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the new list,
  //     may carry its domain.
  //   account_name (raw text, required; quote texts with blanks with the writer): the owner.
  // Reply data: none.
  CLIResponse create_list(std::string_view list_name, std::string_view account_name);

  // RENAMELIST: renames a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   new_name (raw text, required; quote texts with blanks with the writer): the new name.
  // Reply data: none.
  CLIResponse rename_list(std::string_view list_name, std::string_view new_name);

  // DELETELIST: removes a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  // Reply data: none.
  CLIResponse delete_list(std::string_view list_name);

  // GETLIST: the settings of a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  // Reply data: a dictionary of the list's settings.
  CLIResponse get_list(std::string_view list_name);

  // UPDATELIST: changes settings of a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   new_settings (CLI data, a dictionary, required): the settings to change; the ones left
  //     out stay as they are.
  // Reply data: none.
  CLIResponse update_list(std::string_view list_name, const Value& new_settings);

  // LIST: changes one subscriber's subscription to a mailing list. Throws ValueError "Value
  // is out of list" (nothing sent) for an operation outside the seven words.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   operation (text, required): exactly one of "subscribe", "feed", "digest", "index",
  //     "null", "banned", "unsubscribe" (letter case counts).
  //   subscriber (raw text, required; quote texts with blanks with the writer): the e-mail
  //     address, which may carry a comment with the personal name.
  //   silently (flag, may be left out): sends " silently": no notification to the subscriber.
  //   confirm (flag, may be left out): sends " confirm": the subscriber is asked to confirm.
  // Reply data: none.
  CLIResponse list(std::string_view list_name, std::string_view operation, std::string_view subscriber,
                   Flag silently = {}, Flag confirm = {});

  // LISTSUBSCRIBERS: the subscribers of a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     addresses that contain it; the empty text still sends " FILTER ".
  //   limit (number, may be left out): the most addresses returned; it belongs to the filter
  //     and is sent only together with one.
  // Reply data: a list of the subscribers' e-mail addresses.
  CLIResponse list_subscribers(std::string_view list_name,
                               const std::optional<std::string>& filter = std::nullopt,
                               const std::optional<Number>& limit = std::nullopt);

  // READSUBSCRIBERS: the subscribers of a mailing list with their data.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   filter (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     addresses that contain it; the empty text still sends " FILTER ".
  //   limit (number, may be left out): the most subscribers returned; it belongs to the
  //     filter and is sent only together with one.
  // Reply data: a list of two: the total number of subscribers, and a list of dictionaries,
  // one per subscriber (address, personal name, subscription mode, subscription time, number
  // of postings, bounce data).
  CLIResponse read_subscribers(std::string_view list_name,
                               const std::optional<std::string>& filter = std::nullopt,
                               const std::optional<Number>& limit = std::nullopt);

  // GETSUBSCRIBERINFO: the data of one subscriber of a mailing list.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   subscriber_address (raw text, required; quote texts with blanks with the writer): the
  //     subscriber's e-mail address.
  // Reply data: a dictionary of the subscriber's data (mode, confirmation identifier,
  // subscription time, postings or posting restriction, bounces, personal name); empty when
  // the address is not on the list.
  CLIResponse get_subscriber_info(std::string_view list_name, std::string_view subscriber_address);

  // SETPOSTINGMODE: sets a subscriber's posting mode. Throws ValueError "Value is out of
  // list" (nothing sent) for a given word outside the four.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   subscriber_address (raw text, required; quote texts with blanks with the writer): the
  //     subscriber's e-mail address.
  //   posting_mode (a word or a number, may be left out): exactly one of "UNMODERATED",
  //     "MODERATEALL", "PROHIBITED", "SPECIAL" (letter case counts), or a count of the
  //     subscriber's next messages that need moderation, sent as its digits.
  // Reply data: none.
  CLIResponse set_posting_mode(std::string_view list_name, std::string_view subscriber_address,
                               const std::optional<TextOrNumber>& posting_mode = std::nullopt);

  // PROCESSBOUNCE: makes the server treat a subscriber's address as bounced.
  //   list_name (raw text, required; quote texts with blanks with the writer): the list, may
  //     carry its domain.
  //   subscriber_address (raw text, required; quote texts with blanks with the writer): the
  //     subscriber's e-mail address.
  //   fatal (flag, may be left out): sends " FATAL" after the list name: a fatal bounce.
  // Reply data: none.
  CLIResponse process_bounce(std::string_view list_name, std::string_view subscriber_address,
                             Flag fatal = {});

  // ---- Skins ----

  // LISTDOMAINSKINS: the skins of a domain.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain; without it the line names no domain.
  // Reply data: a list of the skin names.
  CLIResponse list_domain_skins(const std::optional<std::string>& domain_name = std::nullopt);

  // CREATEDOMAINSKIN: creates a skin of a domain.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the new skin.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain, " SKIN " and a second blank; without it
  //     the line names no domain.
  // Reply data: none.
  CLIResponse create_domain_skin(std::string_view skin_name,
                                 const std::optional<std::string>& domain_name = std::nullopt);

  // RENAMEDOMAINSKIN: renames a skin of a domain.
  //   skin_name, new_skin_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain, " SKIN " and a second blank; without it
  //     the line names no domain.
  // Reply data: none.
  CLIResponse rename_domain_skin(std::string_view skin_name, std::string_view new_skin_name,
                                 const std::optional<std::string>& domain_name = std::nullopt);

  // DELETEDOMAINSKIN: removes a skin of a domain.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain, " SKIN " and a second blank; without it
  //     the line names no domain.
  // Reply data: none.
  CLIResponse delete_domain_skin(std::string_view skin_name,
                                 const std::optional<std::string>& domain_name = std::nullopt);

  // LISTDOMAINSKINFILES: the files of a skin of a domain.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain and " SKIN " (one blank after the word in
  //     this command alone); without it the line names no domain.
  // Reply data: a dictionary: each file name to a dictionary of the file's attributes.
  CLIResponse list_domain_skin_files(std::string_view skin_name,
                                     const std::optional<std::string>& domain_name = std::nullopt);

  // READDOMAINSKINFILE: reads a file of a skin of a domain.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain, " SKIN " and a second blank; without it
  //     the line names no domain.
  // Reply data: a list of two: the file's content (a data block) and its modification time.
  CLIResponse read_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                    const std::optional<std::string>& domain_name = std::nullopt);

  // STOREDOMAINSKINFILE: stores a file in a skin of a domain.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   file_content (raw CLI text, required): the content as a CLI data block (the data
  //     between square brackets), sent as its text form: a text unchanged, brackets neither
  //     added nor removed.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain, " SKIN " and a second blank; without it
  //     the line names no domain.
  // Reply data: none.
  CLIResponse store_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                     const TextForm& file_content,
                                     const std::optional<std::string>& domain_name = std::nullopt);

  // STOREDOMAINSKINFILE ... DELETE: removes a file from a skin of a domain.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain, sent before the skin as the domain, " SKIN " and a second blank; without it
  //     the line names no domain.
  // Reply data: none.
  CLIResponse remove_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                      const std::optional<std::string>& domain_name = std::nullopt);

  // LISTSERVERSKINS: the server skins.
  // Reply data: a list of the skin names.
  CLIResponse list_server_skins();

  // CREATESERVERSKIN: creates a server skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the new skin.
  // Reply data: none.
  CLIResponse create_server_skin(std::string_view skin_name);

  // RENAMESERVERSKIN: renames a server skin.
  //   skin_name, new_skin_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  // Reply data: none.
  CLIResponse rename_server_skin(std::string_view skin_name, std::string_view new_skin_name);

  // DELETESERVERSKIN: removes a server skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  // Reply data: none.
  CLIResponse delete_server_skin(std::string_view skin_name);

  // LISTSERVERSKINFILES: the files of a server skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  // Reply data: a dictionary: each file name to a dictionary of the file's attributes.
  CLIResponse list_server_skin_files(std::string_view skin_name);

  // READSERVERSKINFILE: reads a file of a server skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  // Reply data: a list of two: the file's content (a data block) and its modification time.
  CLIResponse read_server_skin_file(std::string_view skin_name, std::string_view file_name);

  // STORESERVERSKINFILE: stores a file in a server skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   file_content (raw CLI text, required): the content as a CLI data block (the data
  //     between square brackets), sent as its text form: a text unchanged, brackets neither
  //     added nor removed.
  // Reply data: none.
  CLIResponse store_server_skin_file(std::string_view skin_name, std::string_view file_name,
                                     const TextForm& file_content);

  // STORESERVERSKINFILE ... DELETE: removes a file from a server skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  // Reply data: none.
  CLIResponse remove_server_skin_file(std::string_view skin_name, std::string_view file_name);

  // LISTCLUSTERSKINS: the cluster skins.
  // Reply data: a list of the skin names.
  CLIResponse list_cluster_skins();

  // CREATECLUSTERSKIN: creates a cluster skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the new skin.
  // Reply data: none.
  CLIResponse create_cluster_skin(std::string_view skin_name);

  // RENAMECLUSTERSKIN: renames a cluster skin.
  //   skin_name, new_skin_name (raw texts, required; quote texts with blanks with the
  //     writer): the current and the new name.
  // Reply data: none.
  CLIResponse rename_cluster_skin(std::string_view skin_name, std::string_view new_skin_name);

  // DELETECLUSTERSKIN: removes a cluster skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  // Reply data: none.
  CLIResponse delete_cluster_skin(std::string_view skin_name);

  // LISTCLUSTERSKINFILES: the files of a cluster skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  // Reply data: a dictionary: each file name to a dictionary of the file's attributes.
  CLIResponse list_cluster_skin_files(std::string_view skin_name);

  // READCLUSTERSKINFILE: reads a file of a cluster skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  // Reply data: a list of two: the file's content (a data block) and its modification time.
  CLIResponse read_cluster_skin_file(std::string_view skin_name, std::string_view file_name);

  // STORECLUSTERSKINFILE: stores a file in a cluster skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  //   file_content (raw CLI text, required): the content as a CLI data block (the data
  //     between square brackets), sent as its text form: a text unchanged, brackets neither
  //     added nor removed.
  // Reply data: none.
  CLIResponse store_cluster_skin_file(std::string_view skin_name, std::string_view file_name,
                                      const TextForm& file_content);

  // STORECLUSTERSKINFILE ... DELETE: removes a file from a cluster skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  // Reply data: none.
  CLIResponse remove_cluster_skin_file(std::string_view skin_name, std::string_view file_name);
  // LISTSTOCKSKINFILES: the files of a built-in skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  // Reply data: a dictionary: each file name to a dictionary of the file's attributes.
  CLIResponse list_stock_skin_files(std::string_view skin_name);

  // READSTOCKSKINFILE: reads a file of a built-in skin.
  //   skin_name (raw text, required; quote texts with blanks with the writer): the skin.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file.
  // Reply data: a list of two: the file's content (a data block) and its modification time.
  CLIResponse read_stock_skin_file(std::string_view skin_name, std::string_view file_name);

  // ---- Web and XIMSS sessions ----

  // CREATEWEBUSERSESSION: opens a web user interface session for an account on behalf of a
  // client. Throws ValueError "Value is out of list" (nothing sent) for a given mode other
  // than "WML" or "IMode". The clauses follow in the order FOR, mode word, SKIN.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   ip_address (raw text, required; quote texts with blanks with the writer): the address
  //     from which the client will use the session (the proxy's when orig_address is given).
  //   orig_address (raw text, may be left out; quote texts with blanks with the writer): the
  //     client's own address behind a proxy.
  //   skin_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     session's skin.
  //   mode (text, may be left out): a small-device browser to emulate, exactly "WML" or
  //     "IMode" (letter case counts); sent as a word of its own.
  // Reply data: a text, the identifier of the new session.
  CLIResponse create_web_user_session(std::string_view account_name, std::string_view ip_address,
                                      const std::optional<std::string>& orig_address = std::nullopt,
                                      const std::optional<std::string>& skin_name = std::nullopt,
                                      const std::optional<std::string>& mode = std::nullopt);

  // CREATEXIMSSSESSION: opens a XIMSS session for an account on behalf of a client.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   ip_address (raw text, required; quote texts with blanks with the writer): the address
  //     from which the client will use the session (the proxy's when orig_address is given).
  //   orig_address (raw text, may be left out; quote texts with blanks with the writer): the
  //     client's own address behind a proxy.
  // Reply data: a text, the identifier of the new session.
  CLIResponse create_XIMSS_session(std::string_view account_name, std::string_view ip_address,
                                   const std::optional<std::string>& orig_address = std::nullopt);

  // FINDACCOUNTSESSION: finds one open session of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   ip_address (raw text, may be left out; quote texts with blanks with the writer): keeps
  //     the sessions used from this address.
  //   proxiedAddress (raw text, may be left out; quote texts with blanks with the writer):
  //     the client's own address behind the proxy at ip_address; sent only together with
  //     ip_address and left out without it.
  //   protocol (raw text, may be left out; quote texts with blanks with the writer): keeps
  //     the sessions of this protocol.
  //   transport (raw text, may be left out; quote texts with blanks with the writer): keeps
  //     the sessions of this transport.
  //   client (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     sessions whose client program named itself so.
  // Reply data: a text, the identifier of one matching session.
  CLIResponse find_account_session(std::string_view account_name,
                                   const std::optional<std::string>& ip_address = std::nullopt,
                                   const std::optional<std::string>& proxiedAddress = std::nullopt,
                                   const std::optional<std::string>& protocol = std::nullopt,
                                   const std::optional<std::string>& transport = std::nullopt,
                                   const std::optional<std::string>& client = std::nullopt);

  // LISTACCOUNTSESSIONS: lists the open sessions of an account; the filters as
  // find_account_session.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   ip_address (raw text, may be left out; quote texts with blanks with the writer): keeps
  //     the sessions used from this address.
  //   proxiedAddress (raw text, may be left out; quote texts with blanks with the writer):
  //     the client's own address behind the proxy at ip_address; sent only together with
  //     ip_address and left out without it.
  //   protocol (raw text, may be left out; quote texts with blanks with the writer): keeps
  //     the sessions of this protocol.
  //   transport (raw text, may be left out; quote texts with blanks with the writer): keeps
  //     the sessions of this transport.
  //   client (raw text, may be left out; quote texts with blanks with the writer): keeps the
  //     sessions whose client program named itself so.
  // Reply data: a list of texts, the identifiers of all matching sessions.
  CLIResponse list_account_sessions(std::string_view account_name,
                                    const std::optional<std::string>& ip_address = std::nullopt,
                                    const std::optional<std::string>& proxiedAddress = std::nullopt,
                                    const std::optional<std::string>& protocol = std::nullopt,
                                    const std::optional<std::string>& transport = std::nullopt,
                                    const std::optional<std::string>& client = std::nullopt);

  // GETSESSION: the data of a session.
  //   sessionID (raw text, required; quote texts with blanks with the writer): the session's
  //     identifier, as the creating and finding commands return it.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain of the session's account.
  // Reply data: a dictionary, the session's data.
  CLIResponse get_account_session(std::string_view sessionID,
                                  const std::optional<std::string>& domain_name = std::nullopt);

  // KILLSESSION: ends a session.
  //   sessionID (raw text, required; quote texts with blanks with the writer): the session's
  //     identifier.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain of the session's account.
  // Reply data: none.
  CLIResponse kill_account_session(std::string_view sessionID,
                                   const std::optional<std::string>& domain_name = std::nullopt);

  // BLESSSESSION: confirms a session whose login needs a second, one-time code.
  //   sessionID (raw text, required; quote texts with blanks with the writer): the session's
  //     identifier.
  //   secret (raw text, may be left out; quote texts with blanks with the writer): the
  //     one-time code, sent after the word PASSWORD.
  //   domain_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     domain of the session's account.
  // Reply data: none.
  CLIResponse bless_account_session(std::string_view sessionID,
                                    const std::optional<std::string>& secret = std::nullopt,
                                    const std::optional<std::string>& domain_name = std::nullopt);

  // ---- Real-time application environments ----

  // CREATEDOMAINPBX: creates a domain's real-time application environment, or one of its
  // national subsets.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   language (raw text, may be left out; quote texts with blanks with the writer): the
  //     national subset, sent after " FILE "; without it the environment itself.
  // Reply data: none.
  CLIResponse create_domain_PBX(std::string_view domain_name,
                                const std::optional<std::string>& language = std::nullopt);

  // DELETEDOMAINPBX: removes a national subset of a domain's real-time application
  // environment.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   language (raw text, required; quote texts with blanks with the writer): the national
  //     subset.
  // Reply data: none.
  CLIResponse delete_domain_PBX(std::string_view domain_name, std::string_view language);

  // LISTDOMAINPBXFILES: the files of a domain's real-time application environment.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   language (raw text, may be left out; quote texts with blanks with the writer): the
  //     national subset, sent after " FILE "; without it the environment's own files.
  // Reply data: a dictionary keyed by file name; each value is a dictionary of that file's
  // attributes.
  CLIResponse list_domain_PBX_files(std::string_view domain_name,
                                    const std::optional<std::string>& language = std::nullopt);

  // READDOMAINPBXFILE: reads a file of a domain's real-time application environment.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: a data block, the file's contents (its CLI text, brackets included).
  CLIResponse read_domain_PBX_file(std::string_view domain_name, std::string_view file_name);

  // STOREDOMAINPBXFILE: stores a file in a domain's real-time application environment.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  //   file_content (raw CLI text, required): the content as a CLI data block (the data
  //     between square brackets, the form a read returns), sent as its text form: a text
  //     unchanged, brackets neither added nor removed.
  // Reply data: none.
  CLIResponse store_domain_PBX_file(std::string_view domain_name, std::string_view file_name,
                                    const TextForm& file_content);

  // STOREDOMAINPBXFILE ... DELETE: removes a file from a domain's real-time application
  // environment.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: none.
  CLIResponse delete_domain_PBX_file(std::string_view domain_name, std::string_view file_name);

  // CREATESERVERPBX: creates a national subset of the server-wide real-time application
  // environment.
  //   language (raw text, required; quote texts with blanks with the writer): the national
  //     subset.
  // Reply data: none.
  CLIResponse create_server_PBX(std::string_view language);

  // DELETESERVERPBX: removes a national subset of the server-wide real-time application
  // environment.
  //   language (raw text, required; quote texts with blanks with the writer): the national
  //     subset.
  // Reply data: none.
  CLIResponse delete_server_PBX(std::string_view language);

  // LISTSERVERPBXFILES: the files of the server-wide real-time application environment.
  //   language (raw text, may be left out; quote texts with blanks with the writer): the
  //     national subset; without it the environment's own files.
  // Reply data: a dictionary keyed by file name; each value is a dictionary of that file's
  // attributes.
  CLIResponse list_server_PBX_files(const std::optional<std::string>& language = std::nullopt);

  // READSERVERPBXFILE: reads a file of the server-wide real-time application environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: a data block, the file's contents (its CLI text, brackets included).
  CLIResponse read_server_PBX_file(std::string_view file_name);

  // STORESERVERPBXFILE: stores a file in the server-wide real-time application environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  //   file_content (raw CLI text, required): the content as a CLI data block (the data
  //     between square brackets, the form a read returns), sent as its text form: a text
  //     unchanged, brackets neither added nor removed.
  // Reply data: none.
  CLIResponse store_server_PBX_file(std::string_view file_name, const TextForm& file_content);

  // STORESERVERPBXFILE ... DELETE: removes a file from the server-wide real-time application
  // environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: none.
  CLIResponse delete_server_PBX_file(std::string_view file_name);

  // CREATECLUSTERPBX: creates a national subset of the cluster-wide real-time application
  // environment.
  //   language (raw text, required; quote texts with blanks with the writer): the national
  //     subset.
  // Reply data: none.
  CLIResponse create_cluster_PBX(std::string_view language);

  // DELETECLUSTERPBX: removes a national subset of the cluster-wide real-time application
  // environment.
  //   language (raw text, required; quote texts with blanks with the writer): the national
  //     subset.
  // Reply data: none.
  CLIResponse delete_cluster_PBX(std::string_view language);

  // LISTCLUSTERPBXFILES: the files of the cluster-wide real-time application environment.
  //   language (raw text, may be left out; quote texts with blanks with the writer): the
  //     national subset; without it the environment's own files.
  // Reply data: a dictionary keyed by file name; each value is a dictionary of that file's
  // attributes.
  CLIResponse list_cluster_PBX_files(const std::optional<std::string>& language = std::nullopt);

  // READCLUSTERPBXFILE: reads a file of the cluster-wide real-time application environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: a data block, the file's contents (its CLI text, brackets included).
  CLIResponse read_cluster_PBX_file(std::string_view file_name);

  // STORECLUSTERPBXFILE: stores a file in the cluster-wide real-time application environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  //   file_content (raw CLI text, required): the content as a CLI data block (the data
  //     between square brackets, the form a read returns), sent as its text form: a text
  //     unchanged, brackets neither added nor removed.
  // Reply data: none.
  CLIResponse store_cluster_PBX_file(std::string_view file_name, const TextForm& file_content);

  // STORECLUSTERPBXFILE ... DELETE: removes a file from the cluster-wide real-time application
  // environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: none.
  CLIResponse delete_cluster_PBX_file(std::string_view file_name);

  // LISTSTOCKPBXFILES: the files of the built-in real-time application environment.
  //   language (raw text, may be left out; quote texts with blanks with the writer): the
  //     national subset; without it the environment's own files.
  // Reply data: a dictionary keyed by file name; each value is a dictionary of that file's
  // attributes.
  CLIResponse list_stock_PBX_files(const std::optional<std::string>& language = std::nullopt);

  // READSTOCKPBXFILE: reads a file of the built-in real-time application environment.
  //   file_name (raw text, required; quote texts with blanks with the writer): the file; a
  //     file of a national subset is the subset's name, "/" and the file's name.
  // Reply data: a data block, the file's contents (its CLI text, brackets included).
  CLIResponse read_stock_PBX_file(std::string_view file_name);

  // ---- Real-time tasks, nodes and datasets ----

  // STARTPBXTASK: starts a real-time application task on behalf of an account.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   program_name (raw text, required; quote texts with blanks with the writer): the
  //     real-time program the task runs.
  //   entry_name (raw text, may be left out; quote texts with blanks with the writer): the
  //     program's entry point; without it no entry point is sent.
  //   parameter (raw CLI text, may be left out): the value handed to the task, already
  //     written in CLI form (for example with parse_to_CLI_object); sent unchanged.
  // Reply data: a text, the identifier of the new task.
  CLIResponse start_PBX_task(std::string_view account_name, std::string_view program_name,
                             const std::optional<std::string>& entry_name = std::nullopt,
                             const std::optional<std::string>& parameter = std::nullopt);

  // SENDTASKEVENT: sends an event to a running real-time task.
  //   task_ID (raw text, required; quote texts with blanks with the writer): the task's
  //     identifier, as start_PBX_task returns it.
  //   event_name (raw text, required; quote texts with blanks with the writer): the event.
  //   parameter (raw CLI text, may be left out): the value the event carries, already
  //     written in CLI form (for example with parse_to_CLI_object); sent unchanged.
  // Reply data: none.
  CLIResponse send_task_event(std::string_view task_ID, std::string_view event_name,
                              const std::optional<std::string>& parameter = std::nullopt);

  // KILLNODE: kills a real-time task.
  //   task_ID (raw text, required; quote texts with blanks with the writer): the task's
  //     identifier.
  // Reply data: none.
  CLIResponse kill_node(std::string_view task_ID);

  // READNODESTATUS: the current application status of a real-time task.
  //   task_ID (raw text, required; quote texts with blanks with the writer): the task's
  //     identifier.
  // Reply data: the task's status, a value of any CLI kind.
  CLIResponse read_node_status(std::string_view task_ID);

  // REMOVEACCOUNTSUBSET: removes one of an account's datasets.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   subset_name (raw text, required; quote texts with blanks with the writer): the dataset.
  // Reply data: none.
  CLIResponse remove_account_subset(std::string_view account_name, std::string_view subset_name);

  // DATASET: an operation on an account's datasets.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   parameters (raw CLI text, required): a dictionary that names the operation and carries
  //     its arguments, already written in CLI form (for example with parse_to_CLI_object);
  //     sent unchanged after one blank.
  // Reply data: a dictionary, the results of the operation.
  CLIResponse dataset(std::string_view account_name, std::string_view parameters);

  // ROSTER: an operation on an account's roster.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   parameters (raw CLI text, required): a dictionary that names the operation and carries
  //     its arguments, already written in CLI form (for example with parse_to_CLI_object);
  //     sent unchanged after one blank.
  // Reply data: a dictionary, the results of the operation.
  CLIResponse roster(std::string_view account_name, std::string_view parameters);

  // BALANCE: an operation on an account's billing balances.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   parameters (raw CLI text, required): a dictionary that names the operation and carries
  //     its arguments, already written in CLI form (for example with parse_to_CLI_object);
  //     sent unchanged after one blank.
  // Reply data: a dictionary, the results of the billing operation.
  CLIResponse balance(std::string_view account_name, std::string_view parameters);

  // ---- Modules and component settings ----

  // LISTMODULES: the server's modules. Reply data: a list of texts, the names of all modules.
  CLIResponse list_modules();

  // GETMODULE: a module's settings.
  //   module_name (raw text, required; quote texts with blanks with the writer): the module,
  //     as list_modules names it.
  // Reply data: a dictionary of the module's settings.
  CLIResponse get_module(std::string_view module_name);

  // SETMODULE: sets a module's settings from a dictionary.
  //   module_name (raw text, required; quote texts with blanks with the writer): the module.
  //   new_settings (CLI data, a dictionary, required): the module's settings.
  // Reply data: none.
  CLIResponse set_module(std::string_view module_name, const Value& new_settings);

  // UPDATEMODULE: changes only the module settings that a dictionary names; the others keep
  // their values.
  //   module_name (raw text, required; quote texts with blanks with the writer): the module.
  //   new_settings (CLI data, a dictionary, required): the settings to change.
  // Reply data: none.
  CLIResponse update_module(std::string_view module_name, const Value& new_settings);

  // GETQUEUESETTINGS: the queue settings. Reply data: a dictionary of those settings.
  CLIResponse get_queue_settings();

  // SETQUEUESETTINGS: sets the queue settings.
  //   new_settings (CLI data, a dictionary, required): the new queue settings.
  // Reply data: none.
  CLIResponse set_queue_settings(const Value& new_settings);

  // GETSIGNALSETTINGS: the signal component's settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_signal_settings();

  // SETSIGNALSETTINGS: sets the signal component's settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_signal_settings(const Value& new_settings);

  // GETMEDIASERVERSETTINGS: the media server component's settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_media_server_settings();

  // SETMEDIASERVERSETTINGS: sets the media server component's settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_media_server_settings(const Value& new_settings);

  // GETSESSIONSETTINGS: the user session settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_session_settings();

  // SETSESSIONSETTINGS: sets the user session settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_session_settings(const Value& new_settings);

  // GETCLUSTERSETTINGS: the cluster settings. Reply data: a dictionary of those settings.
  CLIResponse get_cluster_settings();

  // SETCLUSTERSETTINGS: sets the cluster settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_cluster_settings(const Value& new_settings);

  // GETLOGSETTINGS: the main log settings. Reply data: a dictionary of those settings.
  CLIResponse get_log_settings();

  // UPDATELOGSETTINGS: updates the main log settings.
  //   new_settings (CLI data, a dictionary, required): the settings to change.
  // Reply data: none.
  CLIResponse update_log_settings(const Value& new_settings);

  // GETNETWORK: the server's network settings. Reply data: a dictionary of those settings.
  CLIResponse get_network();

  // SETNETWORK: sets the server's network settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_network(const Value& new_settings);

  // GETDNRSETTINGS: the domain name resolver settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_DNR_settings();

  // SETDNRSETTINGS: sets the domain name resolver settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_DNR_settings(const Value& new_settings);

  // GETBANNED: the banned message lines settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_banned();

  // SETBANNED: sets the banned message lines settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_banned(const Value& new_settings);

  // GETCLUSTERNETWORK: the cluster-wide network settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_network();

  // SETCLUSTERNETWORK: sets the cluster-wide network settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_cluster_network(const Value& new_settings);

  // GETCLUSTERBANNED: the cluster-wide banned message lines settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_banned();

  // SETCLUSTERBANNED: sets the cluster-wide banned message lines settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_cluster_banned(const Value& new_settings);

  // ---- Rules, router and server settings ----

  // GETSERVERMAILRULES: the server-wide automated mail processing rules (queue rules).
  // Reply data: a list of the rules.
  CLIResponse get_server_mail_rules();

  // SETSERVERMAILRULES: replaces the server-wide mail rules.
  //   new_rules (CLI data, a list, required): the rules, each in the server's rule form.
  // Reply data: none.
  CLIResponse set_server_mail_rules(const Value& new_rules);

  // GETCLUSTERMAILRULES: the cluster-wide automated mail processing rules.
  // Reply data: a list of the rules.
  CLIResponse get_cluster_mail_rules();

  // SETCLUSTERMAILRULES: replaces the cluster-wide mail rules.
  //   new_rules (CLI data, a list, required): the rules, each in the server's rule form.
  // Reply data: none.
  CLIResponse set_cluster_mail_rules(const Value& new_rules);

  // GETSERVERSIGNALRULES: the server-wide automated signal processing rules.
  // Reply data: a list of the rules.
  CLIResponse get_server_signal_rules();

  // SETSERVERSIGNALRULES: replaces the server-wide signal rules.
  //   new_rules (CLI data, a list, required): the rules, each in the server's rule form.
  // Reply data: none.
  CLIResponse set_server_signal_rules(const Value& new_rules);

  // GETCLUSTERSIGNALRULES: the cluster-wide automated signal processing rules.
  // Reply data: a list of the rules.
  CLIResponse get_cluster_signal_rules();

  // SETCLUSTERSIGNALRULES: replaces the cluster-wide signal rules.
  //   new_rules (CLI data, a list, required): the rules, each in the server's rule form.
  // Reply data: none.
  CLIResponse set_cluster_signal_rules(const Value& new_rules);

  // GETROUTERTABLE: the router table. Reply data: a text of several lines, the table.
  CLIResponse get_router_table();

  // SETROUTERTABLE: replaces the router table.
  //   new_table (raw text, required): the whole table already in CLI string form, sent
  //     unchanged: the caller writes the double quotes around it (quote it with the writer)
  //     and separates its lines with the line-break escape \e, never with a line feed.
  // Reply data: none.
  CLIResponse set_router_table(std::string_view new_table);

  // GETCLUSTERROUTERTABLE: the cluster router table.
  // Reply data: a text of several lines, the table.
  CLIResponse get_cluster_router_table();

  // SETCLUSTERROUTERTABLE: replaces the cluster router table.
  //   new_table (raw text, required): the whole table already in CLI string form, sent
  //     unchanged: the caller writes the double quotes around it (quote it with the writer)
  //     and separates its lines with the line-break escape \e, never with a line feed.
  // Reply data: none.
  CLIResponse set_cluster_router_table(std::string_view new_table);

  // GETROUTERSETTINGS: the router settings. Reply data: a dictionary of those settings.
  CLIResponse get_router_settings();

  // SETROUTERSETTINGS: sets the router settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_router_settings(const Value& new_settings);

  // GETCLUSTERROUTERSETTINGS: the cluster router settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_router_settings();

  // SETCLUSTERROUTERSETTINGS: sets the cluster router settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_cluster_router_settings(const Value& new_settings);

  // GETSERVERSETTINGS: the server settings that no other command covers.
  // Reply data: a dictionary of those settings.
  CLIResponse get_server_settings();

  // UPDATESERVERSETTINGS: updates the server settings that a dictionary names.
  //   new_settings (CLI data, a dictionary, required): the settings to change.
  // Reply data: none.
  CLIResponse update_server_settings(const Value& new_settings);

  // ---- IP address lists ----

  // REFRESHOSDATA: makes the server read its local IP addresses and the addresses of its DNS
  // servers from the operating system again. Reply data: none.
  CLIResponse refresh_OS_data();

  // GETLANIPS: the LAN addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_LAN_IPs();

  // SETLANIPS: replaces the LAN address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_LAN_IPs(std::string_view new_addresses);

  // GETCLUSTERLANIPS: the cluster-wide LAN addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_LAN_IPs();

  // SETCLUSTERLANIPS: replaces the cluster-wide LAN address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_LAN_IPs(std::string_view new_addresses);

  // GETCLIENTIPS: the client addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_client_IPs();

  // SETCLIENTIPS: replaces the client address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_client_IPs(std::string_view new_addresses);

  // GETCLUSTERCLIENTIPS: the cluster-wide client addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_client_IPs();

  // SETCLUSTERCLIENTIPS: replaces the cluster-wide client address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_client_IPs(std::string_view new_addresses);

  // GETBLACKLISTEDIPS: the blacklisted addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_black_listed_IPs();

  // SETBLACKLISTEDIPS: replaces the blacklisted address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_black_listed_IPs(std::string_view new_addresses);

  // GETCLUSTERBLACKLISTEDIPS: the cluster-wide blacklisted addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_black_listed_IPs();

  // SETCLUSTERBLACKLISTEDIPS: replaces the cluster-wide blacklisted address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_black_listed_IPs(std::string_view new_addresses);

  // GETWHITEHOLEIPS: the white hole addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_white_hole_IPs();

  // SETWHITEHOLEIPS: replaces the white hole address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_white_hole_IPs(std::string_view new_addresses);

  // GETCLUSTERWHITEHOLEIPS: the cluster-wide white hole addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_white_hole_IPs();

  // SETCLUSTERWHITEHOLEIPS: replaces the cluster-wide white hole address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_white_hole_IPs(std::string_view new_addresses);

  // GETNATEDIPS: the NATed addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_NATed_IPs();

  // SETNATEDIPS: replaces the NATed address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_NATed_IPs(std::string_view new_addresses);

  // GETCLUSTERNATEDIPS: the cluster-wide NATed addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_NATed_IPs();

  // SETCLUSTERNATEDIPS: replaces the cluster-wide NATed address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_NATed_IPs(std::string_view new_addresses);

  // GETNATSITEIPS: the NAT site addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_NAT_site_IPs();

  // SETNATSITEIPS: replaces the NAT site address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_NAT_site_IPs(std::string_view new_addresses);

  // GETCLUSTERNATSITEIPS: the cluster-wide NAT site addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_NAT_site_IPs();

  // SETCLUSTERNATSITEIPS: replaces the cluster-wide NAT site address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_NAT_site_IPs(std::string_view new_addresses);

  // GETDEBUGIPS: the debug addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_debug_IPs();

  // SETDEBUGIPS: replaces the debug address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_debug_IPs(std::string_view new_addresses);

  // GETCLUSTERDEBUGIPS: the cluster-wide debug addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_debug_IPs();

  // SETCLUSTERDEBUGIPS: replaces the cluster-wide debug address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_debug_IPs(std::string_view new_addresses);

  // GETDENIEDIPS: the denied addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_denied_IPs();

  // SETDENIEDIPS: replaces the denied address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_denied_IPs(std::string_view new_addresses);

  // GETCLUSTERDENIEDIPS: the cluster-wide denied addresses and address ranges.
  // Reply data: a text of several lines, the list.
  CLIResponse get_cluster_denied_IPs();

  // SETCLUSTERDENIEDIPS: replaces the cluster-wide denied address list.
  //   new_addresses (CLI data, a text, required): the whole new list as plain text, which
  //     the writer quotes; its lines separated by the line-break escape \e.
  // Reply data: none.
  CLIResponse set_cluster_denied_IPs(std::string_view new_addresses);

  // ---- Routing, IP state and intercept ----

  // ROUTE: how the server routes an address.
  //   address (raw text, required; quote texts with blanks with the writer): the address.
  //   type (raw text, may be left out): the routing kind, exactly "mail", "access" or
  //     "signal" (letter case counts); without it the server applies its own default kind.
  //     Any other given text, the empty one included, throws ValueError "Value is out of
  //     list" and nothing is sent.
  // Reply data: a list of three texts: the module that takes the address, the host or queue
  // inside that module, and the address inside that queue.
  CLIResponse route(std::string_view address, const std::optional<std::string>& type = std::nullopt);

  // GETIPSTATE: the type that the server assigns to a network address.
  //   ip_address (raw text, required; quote texts with blanks with the writer): the address.
  //   temp (flag, may be left out): look in the set of temporary client addresses.
  // Reply data: a text naming the type.
  CLIResponse get_IP_state(std::string_view ip_address, Flag temp = {});

  // GETSERVERINTERCEPT: the server-wide lawful intercept settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_server_intercept();

  // SETSERVERINTERCEPT: replaces the server-wide lawful intercept settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_server_intercept(const Value& new_settings);

  // GETCLUSTERINTERCEPT: the cluster-wide lawful intercept settings.
  // Reply data: a dictionary of those settings.
  CLIResponse get_cluster_intercept();

  // SETCLUSTERINTERCEPT: replaces the cluster-wide lawful intercept settings.
  //   new_settings (CLI data, a dictionary, required): the new settings.
  // Reply data: none.
  CLIResponse set_cluster_intercept(const Value& new_settings);

  // ---- Statistics ----

  // GETSTATELEMENT: the current value of a statistics element.
  //   object_ID (raw text, required; quote texts with blanks with the writer): the element's
  //     object ID.
  // Reply data: the element's value: a number, a text or another CLI value.
  CLIResponse get_stat_element(std::string_view object_ID);

  // SETSTATELEMENT: changes a statistics element. The line is the object ID, the type word
  // when given, then the value.
  //   object_ID (raw text, required; quote texts with blanks with the writer): the element's
  //     object ID.
  //   set_value (raw text, required; quote texts with blanks with the writer): the value.
  //   type (raw text, may be left out): "INC" adds the value to the element, "SET" assigns it
  //     (exact words, letter case counts). Any other given text, the empty one included,
  //     throws ValueError "Value is out of list" and nothing is sent.
  // Reply data: none.
  CLIResponse set_stat_element(std::string_view object_ID, std::string_view set_value,
                               const std::optional<std::string>& type = std::nullopt);

  // GETNEXTSTATNAME: enumerates the statistics elements.
  //   object_ID (raw text, required; quote texts with blanks with the writer): the element
  //     before the one wanted; the empty text asks for the first element.
  // Reply data: a text, the object ID of the next element. After the last element, or for an
  // ID that the server does not know, the server refuses (CommandFailedError).
  CLIResponse get_next_stat_name(std::string_view object_ID);

  // GETDIALOGINFO: the status of a signal dialog.
  //   dialog_ID (raw text, required; quote texts with blanks with the writer): the dialog.
  // Reply data: a dictionary of the dialog's status data.
  CLIResponse get_dialog_info(std::string_view dialog_ID);

  // SHUTDOWN: stops the server. Reply data: none.
  // Inside Server this name hides the socket call shutdown(2): write that call ::shutdown.
  CLIResponse shutdown();

  // GETACCOUNTSTAT: an account's statistics.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   key_name (raw text, may be left out; quote texts with blanks with the writer): one
  //     statistics entry; the empty text still sends " KEY ".
  // Reply data: with a key, the entry's value, a number or a date-time (the empty text when the
  // account has no data for it); without, a dictionary of all the account's statistics.
  CLIResponse get_account_stat(std::string_view account_name,
                               const std::optional<std::string>& key_name = std::nullopt);

  // RESETACCOUNTSTAT: resets an account's statistics.
  //   account_name (raw text, required; quote texts with blanks with the writer): the account.
  //   key_name (raw text, may be left out; quote texts with blanks with the writer): the entry
  //     to reset; without it every entry of the account is reset.
  // Reply data: none.
  CLIResponse reset_account_stat(std::string_view account_name,
                                 const std::optional<std::string>& key_name = std::nullopt);

  // GETDOMAINSTAT: a domain's statistics.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   key_name (raw text, may be left out; quote texts with blanks with the writer): one
  //     statistics entry; the empty text still sends " KEY ".
  // Reply data: with a key, a text with the entry's value; without, a dictionary of all the
  // domain's statistics.
  CLIResponse get_domain_stat(std::string_view domain_name,
                              const std::optional<std::string>& key_name = std::nullopt);

  // RESETDOMAINSTAT: resets a domain's statistics.
  //   domain_name (raw text, required; quote texts with blanks with the writer): the domain.
  //   key_name (raw text, may be left out; quote texts with blanks with the writer): the entry
  //     to reset; without it every entry of the domain is reset.
  // Reply data: none.
  CLIResponse reset_domain_stat(std::string_view domain_name,
                                const std::optional<std::string>& key_name = std::nullopt);

  // ---- Directory units and access rights ----

  // LISTDIRECTORYUNITS: the directory units.
  //   shared (flag, may be left out): the cluster-wide units instead.
  // Reply data: a dictionary: each key a unit's mount point, its value the unit's name.
  CLIResponse list_directory_units(Flag shared = {});

  // CREATEDIRECTORYUNIT: creates a directory unit. The flags' words follow the unit name,
  // SHARED before REMOTE, then the mount point.
  //   unit_name (raw text, required; quote texts with blanks with the writer): the new unit.
  //   mount_point (raw text, required; quote texts with blanks with the writer): where the
  //     unit is mounted.
  //   shared (flag, may be left out): a cluster-wide unit.
  //   remote (flag, may be left out): a remote, LDAP-based unit instead of a local,
  //     file-based one.
  // Reply data: none.
  CLIResponse create_directory_unit(std::string_view unit_name, std::string_view mount_point, Flag shared = {},
                                    Flag remote = {});

  // RELOCATEDIRECTORYUNIT: mounts a directory unit on a new mount point.
  //   unit_name (raw text, required; quote texts with blanks with the writer): the unit.
  //   mount_point (raw text, required; quote texts with blanks with the writer): the new
  //     mount point.
  //   shared (flag, may be left out): a cluster-wide unit.
  // Reply data: none.
  CLIResponse relocate_directory_unit(std::string_view unit_name, std::string_view mount_point, Flag shared = {});

  // DELETEDIRECTORYUNIT: removes a directory unit.
  //   unit_name (raw text, required; quote texts with blanks with the writer): the unit.
  //   shared (flag, may be left out): a cluster-wide unit.
  // Reply data: none.
  CLIResponse delete_directory_unit(std::string_view unit_name, Flag shared = {});

  // GETDIRECTORYUNIT: a directory unit's settings.
  //   unit_name (raw text, required; quote texts with blanks with the writer): the unit.
  //   shared (flag, may be left out): a cluster-wide unit.
  // Reply data: the unit's settings.
  CLIResponse get_directory_unit(std::string_view unit_name, Flag shared = {});

  // SETDIRECTORYUNIT: changes a directory unit's settings.
  //   unit_name (raw text, required; quote texts with blanks with the writer): the unit.
  //   new_settings (CLI data, a dictionary, required): the unit's settings.
  //   shared (flag, may be left out): a cluster-wide unit.
  // Reply data: none.
  CLIResponse set_directory_unit(std::string_view unit_name, const Value& new_settings, Flag shared = {});

  // GETDIRECTORYACCESSRIGHTS: the directory access rights.
  //   shared (flag, may be left out): the cluster-wide rights instead.
  // Reply data: a list of access-right elements.
  CLIResponse get_directory_access_rights(Flag shared = {});

  // SETDIRECTORYACCESSRIGHTS: replaces the directory access rights.
  //   newAccessRights (CLI data, a list, required): the access-right elements.
  //   shared (flag, may be left out): the cluster-wide rights; its word comes before the list.
  // Reply data: none.
  CLIResponse set_directory_access_rights(const Value& newAccessRights, Flag shared = {});

  // ---- Miscellaneous and maintenance ----

  // LISTCLICOMMANDS: the commands that the server supports.
  // Reply data: a list of texts, one per command.
  CLIResponse list_CLI_commands();

  // NOOP: does nothing; the command always succeeds. Reply data: none.
  CLIResponse noop();

  // ECHO: has the server send a value back.
  //   CLIobject (CLI data, any value, required): the value to echo.
  // Reply data: a copy of the value sent.
  CLIResponse echo(const Value& CLIobject);

  // GETVERSION: the server's version. Reply data: a text, the version.
  CLIResponse get_version();

  // GETSYSTEMINFO: one item of the server's system information.
  //   what (raw text, required; quote texts with blanks with the writer): the item asked for.
  // Reply data: the item's value; when the server has none (null) it refuses the command
  // (CommandFailedError).
  CLIResponse get_system_info(std::string_view what);

  // GETCURRENTTIME: the server's internal timer. The command takes no parameter.
  //   what (any value, required): ignored; it is never sent.
  // Reply data: a date-time, the server's internal timer.
  CLIResponse get_current_time(const Value& what);

  // SETLOGALL: switches the server's log-everything mode.
  //   mode (raw text, required): "ON" or "OFF"; not checked here.
  // Reply data: none.
  CLIResponse set_log_all(std::string_view mode);

  // DUMPALLOBJECTS: has the server write the list of all its application data objects into
  // the operating system's log, holding back object creation and release until it has done
  // so. Reply data: none.
  CLIResponse dump_all_objects();

  // TESTLOOP: runs the server's processor load test.
  //   seconds (number, required): how long the test runs.
  // Reply data: a number, how many times the test loop ran per unit of test time.
  CLIResponse test_loop(Number seconds);

  // SETTRACE: switches one of the server's internal logging facilities, which write to the
  // operating system's log.
  //   facility (raw text, required; quote texts with blanks with the writer): the facility.
  //   mode (raw text, required): "ON" or "OFF"; not checked here.
  // Reply data: none.
  CLIResponse set_trace(std::string_view facility, std::string_view mode);

  // WRITELOG: writes a record into the server log.
  //   log_level (raw text, required): the record's level, a number given as its text.
  //   log_record (raw text, required; quote texts with blanks with the writer): the record;
  //     unquoted, each blank starts another word of the command.
  // Reply data: none.
  CLIResponse write_log(std::string_view log_level, std::string_view log_record);

  // RELEASESMTPQUEUE: releases an SMTP queue.
  //   queue_name (raw text, required; quote texts with blanks with the writer): the queue.
  // Reply data: none.
  CLIResponse release_SMTP_queue(std::string_view queue_name);

  // REJECTQUEUEMESSAGE: rejects a queued message.
  //   message_ID (raw text, required): the message's ID, a number given as its text.
  //   errorText (raw text, may be left out; quote texts with blanks with the writer): the text
  //     of the report returned to the sender; the empty text still sends " REPORT ".
  // Reply data: none.
  CLIResponse reject_queue_message(std::string_view message_ID,
                                   const std::optional<std::string>& errorText = std::nullopt);

  // REJECTQUEUEMESSAGES SENDER: rejects every queued message of an authenticated sender.
  //   authed_sender (raw text, required; quote texts with blanks with the writer): the sender.
  //   errorText (raw text, may be left out; quote texts with blanks with the writer): the text
  //     of the report returned to the sender; the empty text still sends " REPORT ".
  // Reply data: none.
  CLIResponse reject_queue_messages(std::string_view authed_sender,
                                    const std::optional<std::string>& errorText = std::nullopt);

  // GETMESSAGEQUEUEINFO: information on one queue of a module.
  //   module_name (raw text, required; quote texts with blanks with the writer): the module.
  //   queue_name (raw text, required; quote texts with blanks with the writer): the queue.
  // Reply data: a dictionary, empty when the module has no such queue; otherwise the number of
  // messages, their total size and, where the server has them, the queue's release time and
  // its last error.
  CLIResponse get_message_queue_info(std::string_view module_name, std::string_view queue_name);

  // GETCURRENTCONTROLLER: the current cluster controller.
  // Reply data: a text, the controller's network address.
  CLIResponse get_current_controller();

  // RECONNECTCLUSTERADMIN: makes this cluster member re-open its administrative connections.
  // Reply data: none.
  CLIResponse reconnect_cluster_admin();

  // GETTEMPCLIENTIPS: the temporary client addresses.
  // Reply data: a text, the addresses separated by commas.
  CLIResponse get_temp_client_IPs();

  // REPORTFAILEDLOGINADDRESS: has the server count one more failed login from an address.
  // (The method's name is spelled "adress"; callers rely on it.)
  //   address (raw text, required; quote texts with blanks with the writer): the address.
  // Reply data: none.
  CLIResponse report_failed_login_adress(std::string_view address);

  // TEMPBLACKLISTIP: blacklists an address for a time, or takes it off the list.
  //   address (raw text, required; quote texts with blanks with the writer): the address.
  //   seconds (number, required): how long the address stays blacklisted; 0 takes it off the
  //     list (DELETE), any other number is sent as the TIMEOUT, negative ones included.
  // Reply data: none.
  CLIResponse temp_blacklist_IP(std::string_view address, Number seconds);

  // GETTEMPBLACKLISTEDIPS: the temporarily blacklisted addresses.
  // Reply data: a text, the addresses separated by commas, each of which may carry a suffix
  // with its remaining seconds or a mark for a lasting entry.
  CLIResponse get_temp_blacklisted_IPs();

  // SETTEMPBLACKLISTEDIPS: sets the temporarily blacklisted addresses.
  //   addresses (raw text, required; quote texts with blanks with the writer): the addresses in
  //     the form of get_temp_blacklisted_IPs's reply.
  // Reply data: none.
  CLIResponse set_temp_blacklisted_IPs(std::string_view addresses);
};

}  // namespace mailcli
