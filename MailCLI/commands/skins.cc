// Skins of a domain, of the server and of the cluster, and the built-in skins: the skins
// themselves and their files.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

namespace {

// A skin command up to its skin name. A domain skin command names the domain, " SKIN " and a
// second blank before the skin name; listing a skin's files alone closes the clause with one
// blank. Both spacings are kept as these commands have always been sent. Without a domain
// (and for the server's, the cluster's and the built-in skins) the skin name follows the
// keyword.
CommandLine skin_line(std::string_view keyword, std::string_view skin_name,
                      const std::optional<std::string>& domain_name = std::nullopt,
                      std::string_view domain_clause = " SKIN  ") {
  // Each keyword passed in ends with its own blank, as in "CREATEDOMAINSKIN ", so with no domain
  // the skin name follows it directly.
  CommandLine line(keyword);
  // optional gets an empty prefix and domain_clause after the value, so domain "d1" gives "d1 SKIN
  // Blue". An empty domain counts as given and still writes the clause, giving "CREATEDOMAINSKIN
  // SKIN  Blue".
  line.optional("", domain_name, domain_clause).text(skin_name);
  return line;
}

// A command on one file of a skin: the skin, then the file in a FILE clause.
CommandLine skin_file_line(std::string_view keyword, std::string_view skin_name, std::string_view file_name,
                           const std::optional<std::string>& domain_name = std::nullopt) {
  // Every file command uses the default two-blank domain clause; only list_domain_skin_files
  // passes the one-blank form.
  CommandLine line = skin_line(keyword, skin_name, domain_name);
  // The file name always follows " FILE " after the skin name, so "Blue" and "logo.gif" give "Blue
  // FILE logo.gif", with or without a domain clause before them.
  line.literal(" FILE ").text(file_name);
  return line;
}

}  // namespace

// Unlike the other domain skin commands, listing skins puts the domain after one blank with no
// SKIN clause, and leaving it out sends the bare keyword.
CLIResponse Server::list_domain_skins(const std::optional<std::string>& domain_name) {
  return _operate(CommandLine("LISTDOMAINSKINS").optional(" ", domain_name).line());
}

CLIResponse Server::create_domain_skin(std::string_view skin_name,
                                       const std::optional<std::string>& domain_name) {
  // With the default clause, skin "Blue" and domain "d1" give "CREATEDOMAINSKIN d1 SKIN  Blue".
  return _operate(skin_line("CREATEDOMAINSKIN ", skin_name, domain_name).line());
}

CLIResponse Server::rename_domain_skin(std::string_view skin_name, std::string_view new_skin_name,
                                       const std::optional<std::string>& domain_name) {
  // The INTO clause is added after the domain and skin, so the new name is always last:
  // "RENAMEDOMAINSKIN d1 SKIN  Blue INTO Green".
  return _operate(skin_line("RENAMEDOMAINSKIN ", skin_name, domain_name).literal(" INTO ").text(new_skin_name).line());
}

CLIResponse Server::delete_domain_skin(std::string_view skin_name,
                                       const std::optional<std::string>& domain_name) {
  return _operate(skin_line("DELETEDOMAINSKIN ", skin_name, domain_name).line());
}

CLIResponse Server::list_domain_skin_files(std::string_view skin_name,
                                           const std::optional<std::string>& domain_name) {
  // Passes " SKIN " explicitly, so skin "Blue" in "d1" gives "LISTDOMAINSKINFILES d1 SKIN Blue"
  // with one blank.
  return _operate(skin_line("LISTDOMAINSKINFILES ", skin_name, domain_name, " SKIN ").line());
}

CLIResponse Server::read_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                          const std::optional<std::string>& domain_name) {
  return _operate(skin_file_line("READDOMAINSKINFILE ", skin_name, file_name, domain_name).line());
}

CLIResponse Server::store_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                           const TextForm& file_content,
                                           const std::optional<std::string>& domain_name) {
  // Content goes through text_form: bracketed data is written as given and a number in its text
  // form, so 12 gives "DATA 12". A CR or LF in the content raises ValueError, and a value the
  // writer refuses raises TypeError.
  return _operate(skin_file_line("STOREDOMAINSKINFILE ", skin_name, file_name, domain_name)
                      .literal(" DATA ")
                      .text_form(file_content)
                      .line());
}

// A skin file is removed with the store command and DELETE in place of the data.
CLIResponse Server::remove_domain_skin_file(std::string_view skin_name, std::string_view file_name,
                                            const std::optional<std::string>& domain_name) {
  // DELETE takes the place of the whole DATA clause, with nothing after it.
  return _operate(skin_file_line("STOREDOMAINSKINFILE ", skin_name, file_name, domain_name).literal(" DELETE").line());
}

// The server, cluster and stock commands below call skin_line without a domain, so the skin name
// follows the keyword directly and no domain clause is written.
CLIResponse Server::list_server_skins() { return _operate(CommandLine("LISTSERVERSKINS").line()); }

CLIResponse Server::create_server_skin(std::string_view skin_name) {
  // An empty skin name still leaves the keyword's blank, giving "CREATESERVERSKIN ".
  return _operate(skin_line("CREATESERVERSKIN ", skin_name).line());
}

CLIResponse Server::rename_server_skin(std::string_view skin_name, std::string_view new_skin_name) {
  return _operate(skin_line("RENAMESERVERSKIN ", skin_name).literal(" INTO ").text(new_skin_name).line());
}

CLIResponse Server::delete_server_skin(std::string_view skin_name) {
  return _operate(skin_line("DELETESERVERSKIN ", skin_name).line());
}

CLIResponse Server::list_server_skin_files(std::string_view skin_name) {
  return _operate(skin_line("LISTSERVERSKINFILES ", skin_name).line());
}

CLIResponse Server::read_server_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(skin_file_line("READSERVERSKINFILE ", skin_name, file_name).line());
}

CLIResponse Server::store_server_skin_file(std::string_view skin_name, std::string_view file_name,
                                           const TextForm& file_content) {
  // Content takes the same text_form path as domain skin files; as skins_test checks, a string or
  // an int compiles here but a bare bool or double does not.
  return _operate(
      skin_file_line("STORESERVERSKINFILE ", skin_name, file_name).literal(" DATA ").text_form(file_content).line());
}

CLIResponse Server::remove_server_skin_file(std::string_view skin_name, std::string_view file_name) {
  // The server form of removal: the store keyword with DELETE where DATA would be.
  return _operate(skin_file_line("STORESERVERSKINFILE ", skin_name, file_name).literal(" DELETE").line());
}

CLIResponse Server::list_cluster_skins() { return _operate(CommandLine("LISTCLUSTERSKINS").line()); }

CLIResponse Server::create_cluster_skin(std::string_view skin_name) {
  return _operate(skin_line("CREATECLUSTERSKIN ", skin_name).line());
}

CLIResponse Server::rename_cluster_skin(std::string_view skin_name, std::string_view new_skin_name) {
  return _operate(skin_line("RENAMECLUSTERSKIN ", skin_name).literal(" INTO ").text(new_skin_name).line());
}

CLIResponse Server::delete_cluster_skin(std::string_view skin_name) {
  return _operate(skin_line("DELETECLUSTERSKIN ", skin_name).line());
}

CLIResponse Server::list_cluster_skin_files(std::string_view skin_name) {
  return _operate(skin_line("LISTCLUSTERSKINFILES ", skin_name).line());
}

CLIResponse Server::read_cluster_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(skin_file_line("READCLUSTERSKINFILE ", skin_name, file_name).line());
}

CLIResponse Server::store_cluster_skin_file(std::string_view skin_name, std::string_view file_name,
                                            const TextForm& file_content) {
  // Same building as the server store, with the cluster keyword.
  return _operate(
      skin_file_line("STORECLUSTERSKINFILE ", skin_name, file_name).literal(" DATA ").text_form(file_content).line());
}

CLIResponse Server::remove_cluster_skin_file(std::string_view skin_name, std::string_view file_name) {
  return _operate(skin_file_line("STORECLUSTERSKINFILE ", skin_name, file_name).literal(" DELETE").line());
}

// Stock skins have only list and read commands here, both with the skin name right after the
// keyword.
CLIResponse Server::list_stock_skin_files(std::string_view skin_name) {
  return _operate(skin_line("LISTSTOCKSKINFILES ", skin_name).line());
}

CLIResponse Server::read_stock_skin_file(std::string_view skin_name, std::string_view file_name) {
  // The file follows " FILE " as in the other read commands, so "Blue" and "logo.gif" give
  // "READSTOCKSKINFILE Blue FILE logo.gif".
  return _operate(skin_file_line("READSTOCKSKINFILE ", skin_name, file_name).line());
}

}  // namespace mailcli
