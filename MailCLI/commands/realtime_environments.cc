// The real-time application environments of a domain, of the server, of the cluster and the
// built-in one: national subsets and files.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::create_domain_PBX(std::string_view domain_name,
                                      const std::optional<std::string>& language) {
  return _operate(CommandLine("CREATEDOMAINPBX ").text(domain_name).optional(" FILE ", language).line());
}

CLIResponse Server::delete_domain_PBX(std::string_view domain_name, std::string_view language) {
  return _operate(CommandLine("DELETEDOMAINPBX ").text(domain_name).literal(" FILE ").text(language).line());
}

CLIResponse Server::list_domain_PBX_files(std::string_view domain_name,
                                          const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTDOMAINPBXFILES ").text(domain_name).optional(" FILE ", language).line());
}

CLIResponse Server::read_domain_PBX_file(std::string_view domain_name, std::string_view file_name) {
  return _operate(
      CommandLine("READDOMAINPBXFILE ").text(domain_name).literal(" FILE ").text(file_name).line());
}

CLIResponse Server::store_domain_PBX_file(std::string_view domain_name, std::string_view file_name,
                                          const TextForm& file_content) {
  return _operate(CommandLine("STOREDOMAINPBXFILE ")
                      .text(domain_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DATA ")
                      .text_form(file_content)
                      .line());
}

// A file is removed with the store command and DELETE in place of the data.
CLIResponse Server::delete_domain_PBX_file(std::string_view domain_name, std::string_view file_name) {
  return _operate(CommandLine("STOREDOMAINPBXFILE ")
                      .text(domain_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" DELETE")
                      .line());
}

CLIResponse Server::create_server_PBX(std::string_view language) {
  return _operate(CommandLine("CREATESERVERPBX ").text(language).line());
}

CLIResponse Server::delete_server_PBX(std::string_view language) {
  return _operate(CommandLine("DELETESERVERPBX ").text(language).line());
}

CLIResponse Server::list_server_PBX_files(const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTSERVERPBXFILES").optional(" ", language).line());
}

CLIResponse Server::read_server_PBX_file(std::string_view file_name) {
  return _operate(CommandLine("READSERVERPBXFILE ").text(file_name).line());
}

CLIResponse Server::store_server_PBX_file(std::string_view file_name, const TextForm& file_content) {
  return _operate(
      CommandLine("STORESERVERPBXFILE ").text(file_name).literal(" DATA ").text_form(file_content).line());
}

CLIResponse Server::delete_server_PBX_file(std::string_view file_name) {
  return _operate(CommandLine("STORESERVERPBXFILE ").text(file_name).literal(" DELETE").line());
}

CLIResponse Server::create_cluster_PBX(std::string_view language) {
  return _operate(CommandLine("CREATECLUSTERPBX ").text(language).line());
}

CLIResponse Server::delete_cluster_PBX(std::string_view language) {
  return _operate(CommandLine("DELETECLUSTERPBX ").text(language).line());
}

CLIResponse Server::list_cluster_PBX_files(const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTCLUSTERPBXFILES").optional(" ", language).line());
}

CLIResponse Server::read_cluster_PBX_file(std::string_view file_name) {
  return _operate(CommandLine("READCLUSTERPBXFILE ").text(file_name).line());
}

CLIResponse Server::store_cluster_PBX_file(std::string_view file_name, const TextForm& file_content) {
  return _operate(
      CommandLine("STORECLUSTERPBXFILE ").text(file_name).literal(" DATA ").text_form(file_content).line());
}

CLIResponse Server::delete_cluster_PBX_file(std::string_view file_name) {
  return _operate(CommandLine("STORECLUSTERPBXFILE ").text(file_name).literal(" DELETE").line());
}

CLIResponse Server::list_stock_PBX_files(const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTSTOCKPBXFILES").optional(" ", language).line());
}

CLIResponse Server::read_stock_PBX_file(std::string_view file_name) {
  return _operate(CommandLine("READSTOCKPBXFILE ").text(file_name).line());
}

}  // namespace mailcli
