// The real-time application environments of a domain, of the server, of the cluster and the
// built-in one: national subsets and files.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

namespace {

// A command on one file of an environment (or on one of its languages): a domain's names the
// domain and then the file in a FILE clause; the server's, the cluster's and the built-in
// one's name the file alone.
CommandLine environment_file_line(std::string_view keyword, std::string_view file_name,
                                  std::optional<std::string_view> domain_name = std::nullopt) {
  CommandLine line(keyword);
  if (domain_name) line.text(*domain_name).literal(" FILE ");
  line.text(file_name);
  return line;
}

}  // namespace

CLIResponse Server::create_domain_PBX(std::string_view domain_name,
                                      const std::optional<std::string>& language) {
  return _operate(CommandLine("CREATEDOMAINPBX ").text(domain_name).optional(" FILE ", language).line());
}

CLIResponse Server::delete_domain_PBX(std::string_view domain_name, std::string_view language) {
  return _operate(environment_file_line("DELETEDOMAINPBX ", language, domain_name).line());
}

CLIResponse Server::list_domain_PBX_files(std::string_view domain_name,
                                          const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTDOMAINPBXFILES ").text(domain_name).optional(" FILE ", language).line());
}

CLIResponse Server::read_domain_PBX_file(std::string_view domain_name, std::string_view file_name) {
  return _operate(environment_file_line("READDOMAINPBXFILE ", file_name, domain_name).line());
}

CLIResponse Server::store_domain_PBX_file(std::string_view domain_name, std::string_view file_name,
                                          const TextForm& file_content) {
  return _operate(environment_file_line("STOREDOMAINPBXFILE ", file_name, domain_name)
                      .literal(" DATA ")
                      .text_form(file_content)
                      .line());
}

// A file is removed with the store command and DELETE in place of the data.
CLIResponse Server::delete_domain_PBX_file(std::string_view domain_name, std::string_view file_name) {
  return _operate(environment_file_line("STOREDOMAINPBXFILE ", file_name, domain_name).literal(" DELETE").line());
}

CLIResponse Server::create_server_PBX(std::string_view language) {
  return _operate(environment_file_line("CREATESERVERPBX ", language).line());
}

CLIResponse Server::delete_server_PBX(std::string_view language) {
  return _operate(environment_file_line("DELETESERVERPBX ", language).line());
}

CLIResponse Server::list_server_PBX_files(const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTSERVERPBXFILES").optional(" ", language).line());
}

CLIResponse Server::read_server_PBX_file(std::string_view file_name) {
  return _operate(environment_file_line("READSERVERPBXFILE ", file_name).line());
}

CLIResponse Server::store_server_PBX_file(std::string_view file_name, const TextForm& file_content) {
  return _operate(
      environment_file_line("STORESERVERPBXFILE ", file_name).literal(" DATA ").text_form(file_content).line());
}

CLIResponse Server::delete_server_PBX_file(std::string_view file_name) {
  return _operate(environment_file_line("STORESERVERPBXFILE ", file_name).literal(" DELETE").line());
}

CLIResponse Server::create_cluster_PBX(std::string_view language) {
  return _operate(environment_file_line("CREATECLUSTERPBX ", language).line());
}

CLIResponse Server::delete_cluster_PBX(std::string_view language) {
  return _operate(environment_file_line("DELETECLUSTERPBX ", language).line());
}

CLIResponse Server::list_cluster_PBX_files(const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTCLUSTERPBXFILES").optional(" ", language).line());
}

CLIResponse Server::read_cluster_PBX_file(std::string_view file_name) {
  return _operate(environment_file_line("READCLUSTERPBXFILE ", file_name).line());
}

CLIResponse Server::store_cluster_PBX_file(std::string_view file_name, const TextForm& file_content) {
  return _operate(
      environment_file_line("STORECLUSTERPBXFILE ", file_name).literal(" DATA ").text_form(file_content).line());
}

CLIResponse Server::delete_cluster_PBX_file(std::string_view file_name) {
  return _operate(environment_file_line("STORECLUSTERPBXFILE ", file_name).literal(" DELETE").line());
}

CLIResponse Server::list_stock_PBX_files(const std::optional<std::string>& language) {
  return _operate(CommandLine("LISTSTOCKPBXFILES").optional(" ", language).line());
}

CLIResponse Server::read_stock_PBX_file(std::string_view file_name) {
  return _operate(environment_file_line("READSTOCKPBXFILE ", file_name).line());
}

}  // namespace mailcli
