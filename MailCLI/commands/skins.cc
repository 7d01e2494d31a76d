// Skins of a domain, of the server and of the cluster, and the built-in skins: the skins
// themselves and their files.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// A domain skin command names the domain, " SKIN " and a second blank before the skin name;
// listing a skin's files alone closes the clause with one blank. Both spacings are kept as
// these commands have always been sent.
constexpr std::string_view kDomainSkinClause = " SKIN  ";

CLIResponse Server::list_domain_skins(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTDOMAINSKINS").optional(" ", domain_name).line());
}

CLIResponse Server::create_domain_skin(std::string_view skin_name,
                                       const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("CREATEDOMAINSKIN ").optional("", domain_name, kDomainSkinClause).text(skin_name).line());
}

CLIResponse Server::rename_domain_skin(std::string_view skin_name, std::string_view new_skin_name,
                                       const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("RENAMEDOMAINSKIN ")
                      .optional("", domain_name, kDomainSkinClause)
                      .text(skin_name)
                      .literal(" INTO ")
                      .text(new_skin_name)
                      .line());
}

CLIResponse Server::delete_domain_skin(std::string_view skin_name,
                                       const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("DELETEDOMAINSKIN ").optional("", domain_name, kDomainSkinClause).text(skin_name).line());
}

CLIResponse Server::list_domain_skin_files(std::string_view skin_name,
                                           const std::optional<std::string>& domain_name) {
  return _operate(
      CommandLine("LISTDOMAINSKINFILES ").optional("", domain_name, " SKIN ").text(skin_name).line());
}

CLIResponse Server::read_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                          const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("READDOMAINSKINFILE ")
                      .optional("", domain_name, kDomainSkinClause)
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .line());
}

CLIResponse Server::store_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                           const TextForm& file_content,
                                           const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("STOREDOMAINSKINFILE ")
                      .optional("", domain_name, kDomainSkinClause)
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DATA ")
                      .text_form(file_content)
                      .line());
}

// A skin file is removed with the store command and DELETE in place of the data.
CLIResponse Server::remove_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                            const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("STOREDOMAINSKINFILE ")
                      .optional("", domain_name, kDomainSkinClause)
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DELETE")
                      .line());
}

CLIResponse Server::list_server_skins() { return _operate(CommandLine("LISTSERVERSKINS").line()); }

CLIResponse Server::create_server_skin(std::string_view skin_name) {
  return _operate(CommandLine("CREATESERVERSKIN ").text(skin_name).line());
}

CLIResponse Server::rename_server_skin(std::string_view skin_name, std::string_view new_skin_name) {
  return _operate(
      CommandLine("RENAMESERVERSKIN ").text(skin_name).literal(" INTO ").text(new_skin_name).line());
}

CLIResponse Server::delete_server_skin(std::string_view skin_name) {
  return _operate(CommandLine("DELETESERVERSKIN ").text(skin_name).line());
}

CLIResponse Server::list_server_skin_files(std::string_view skin_name) {
  return _operate(CommandLine("LISTSERVERSKINFILES ").text(skin_name).line());
}

CLIResponse Server::read_server_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(
      CommandLine("READSERVERSKINFILE ").text(skin_name).literal(" FILE ").text(file_name).line());
}

CLIResponse Server::store_server_skin_file(std::string_view skin_name, std::string_view file_name,
                                           const TextForm& file_content) {
  return _operate(CommandLine("STORESERVERSKINFILE ")
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DATA ")
                      .text_form(file_content)
                      .line());
}

CLIResponse Server::remove_server_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(CommandLine("STORESERVERSKINFILE ")
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DELETE")
                      .line());
}

CLIResponse Server::list_cluster_skins() { return _operate(CommandLine("LISTCLUSTERSKINS").line()); }

CLIResponse Server::create_cluster_skin(std::string_view skin_name) {
  return _operate(CommandLine("CREATECLUSTERSKIN ").text(skin_name).line());
}

CLIResponse Server::rename_cluster_skin(std::string_view skin_name, std::string_view new_skin_name) {
  return _operate(
      CommandLine("RENAMECLUSTERSKIN ").text(skin_name).literal(" INTO ").text(new_skin_name).line());
}

CLIResponse Server::delete_cluster_skin(std::string_view skin_name) {
  return _operate(CommandLine("DELETECLUSTERSKIN ").text(skin_name).line());
}

CLIResponse Server::list_cluster_skin_files(std::string_view skin_name) {
  return _operate(CommandLine("LISTCLUSTERSKINFILES ").text(skin_name).line());
}

CLIResponse Server::read_cluster_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(
      CommandLine("READCLUSTERSKINFILE ").text(skin_name).literal(" FILE ").text(file_name).line());
}

CLIResponse Server::store_cluster_skin_file(std::string_view skin_name, std::string_view file_name,
                                            const TextForm& file_content) {
  return _operate(CommandLine("STORECLUSTERSKINFILE ")
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DATA ")
                      .text_form(file_content)
                      .line());
}

CLIResponse Server::remove_cluster_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(CommandLine("STORECLUSTERSKINFILE ")
                      .text(skin_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DELETE")
                      .line());
}

CLIResponse Server::list_stock_skin_files(std::string_view skin_name) {
  return _operate(CommandLine("LISTSTOCKSKINFILES ").text(skin_name).line());
}

CLIResponse Server::read_stock_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(CommandLine("READSTOCKSKINFILE ").text(skin_name).literal(" FILE ").text(file_name).line());
}

}  // namespace mailcli
