// One domain at a time: settings, storage, account defaults and template, aliases, rules, objects.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// The flag is the word with its blank after it, before the PATH clause.
CLIResponse Server::create_domain_storage(std::string_view storage, Flag shared) {
  // With shared true and storage s1, the line is CREATEDOMAINSTORAGE SHARED PATH s1. With shared
  // false it is CREATEDOMAINSTORAGE PATH s1, where the keyword's own blank leads into PATH.
  return _operate(
      CommandLine("CREATEDOMAINSTORAGE ").flag("SHARED ", shared).literal("PATH ").text(storage).line());
}

// The SHARED word is added only when shared is true.
CLIResponse Server::list_domain_storage(Flag shared) {
  return _operate(CommandLine("LISTDOMAINSTORAGE").flag(" SHARED", shared).line());
}

// A given domain is written after one blank; without one the command goes out bare.
CLIResponse Server::get_domain_settings(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETDOMAINSETTINGS").optional(" ", domain_name).line());
}

CLIResponse Server::get_domain_effective_settings(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETDOMAINEFFECTIVESETTINGS").optional(" ", domain_name).line());
}

// The keyword already ends in a blank, so the domain is passed with no lead-in and a trailing
// blank that separates it from the written settings. With no domain, the settings follow the
// keyword's blank directly.
CLIResponse Server::update_domain_settings(const Value& new_settings,
                                           const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("UPDATEDOMAINSETTINGS ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::get_account_defaults(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETACCOUNTDEFAULTS").optional(" ", domain_name).line());
}

// Same layout as update_domain_settings; the prefs, template and defaults setters below follow it
// too.
CLIResponse Server::update_account_defaults(const Value& new_settings,
                                            const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("UPDATEACCOUNTDEFAULTS ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::get_account_default_prefs(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETACCOUNTDEFAULTPREFS").optional(" ", domain_name).line());
}

CLIResponse Server::update_account_default_prefs(const Value& new_settings,
                                                 const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("UPDATEACCOUNTDEFAULTPREFS ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::set_account_default_prefs(const Value& new_settings,
                                              const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("SETACCOUNTDEFAULTPREFS ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::get_account_template(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("GETACCOUNTTEMPLATE").optional(" ", domain_name).line());
}

CLIResponse Server::update_account_template(const Value& new_settings,
                                            const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("UPDATEACCOUNTTEMPLATE ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::get_domain_aliases(std::string_view domain_name) {
  return _operate(CommandLine("GETDOMAINALIASES ").text(domain_name).line());
}

CLIResponse Server::get_domain_mail_rules(std::string_view domain_name) {
  return _operate(CommandLine("GETDOMAINMAILRULES ").text(domain_name).line());
}

// The rules go through the writer after a literal blank, so an unwritable value fails before
// sending.
CLIResponse Server::set_domain_mail_rules(std::string_view domain_name, const Value& new_rules) {
  return _operate(CommandLine("SETDOMAINMAILRULES ").text(domain_name).literal(" ").data(new_rules).line());
}

CLIResponse Server::get_domain_signal_rules(std::string_view domain_name) {
  return _operate(CommandLine("GETDOMAINSIGNALRULES ").text(domain_name).line());
}

CLIResponse Server::set_domain_signal_rules(std::string_view domain_name, const Value& new_rules) {
  return _operate(CommandLine("SETDOMAINSIGNALRULES ").text(domain_name).literal(" ").data(new_rules).line());
}

// The domain is optional here, written after one blank only when given.
CLIResponse Server::list_admin_domains(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTADMINDOMAINS").optional(" ", domain_name).line());
}

// The FILTER clause comes before the limit, and the flags and the COOKIE clause come after it, in
// a fixed order. With filter a* and only accounts set, the line runs LISTDOMAINOBJECTS d1 FILTER
// a*, then the limit, then ACCOUNTS. Unset flags and absent options add nothing.
CLIResponse Server::list_domain_objects(std::string_view domain_name, Number limit, Flag accounts,
                                        Flag aliases, Flag forwarders,
                                        const std::optional<std::string>& filter,
                                        const std::optional<std::string>& cookie) {
  return _operate(CommandLine("LISTDOMAINOBJECTS ")
                      .text(domain_name)
                      .optional(" FILTER ", filter)
                      .literal(" ")
                      .number(limit)
                      .flag(" ACCOUNTS", accounts)
                      .flag(" ALIASES", aliases)
                      .flag(" FORWARDERS", forwarders)
                      .optional(" COOKIE ", cookie)
                      .line());
}

// The same order as list_domain_objects: the optional FILTER clause comes before the limit, with
// no flags after it.
CLIResponse Server::list_domain_telnums(std::string_view domain_name, Number limit,
                                        const std::optional<std::string>& filter) {
  return _operate(CommandLine("LISTDOMAINTELNUMS ")
                      .text(domain_name)
                      .optional(" FILTER ", filter)
                      .literal(" ")
                      .number(limit)
                      .line());
}

CLIResponse Server::insert_directory_records(std::string_view domain_name) {
  return _operate(CommandLine("INSERTDIRECTORYRECORDS ").text(domain_name).line());
}

CLIResponse Server::delete_directory_records(std::string_view domain_name) {
  return _operate(CommandLine("DELETEDIRECTORYRECORDS ").text(domain_name).line());
}

// The PATH word always follows the domain, so an empty storage still ends the line with "PATH ".
CLIResponse Server::create_account_storage(std::string_view domain_name, std::string_view storage) {
  return _operate(
      CommandLine("CREATEACCOUNTSTORAGE ").text(domain_name).literal(" PATH ").text(storage).line());
}

CLIResponse Server::list_account_storage(std::string_view domain_name) {
  return _operate(CommandLine("LISTACCOUNTSTORAGE ").text(domain_name).line());
}

// The aliases are data, written by the writer after one blank, unlike the raw texts used for
// names.
CLIResponse Server::set_domain_aliases(std::string_view domain_name, const Value& new_aliases) {
  return _operate(CommandLine("SETDOMAINALIASES ").text(domain_name).literal(" ").data(new_aliases).line());
}

CLIResponse Server::set_domain_settings(std::string_view domain_name, const Value& new_settings) {
  return _operate(CommandLine("SETDOMAINSETTINGS ").text(domain_name).literal(" ").data(new_settings).line());
}

CLIResponse Server::set_account_defaults(const Value& new_settings,
                                         const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("SETACCOUNTDEFAULTS ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::set_account_template(const Value& new_settings,
                                         const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("SETACCOUNTTEMPLATE ").optional("", domain_name, " ").data(new_settings).line());
}

CLIResponse Server::suspend_domain(std::string_view domain_name) {
  return _operate(CommandLine("SUSPENDDOMAIN ").text(domain_name).line());
}

CLIResponse Server::resume_domain(std::string_view domain_name) {
  return _operate(CommandLine("RESUMEDOMAIN ").text(domain_name).line());
}

}  // namespace mailcli
