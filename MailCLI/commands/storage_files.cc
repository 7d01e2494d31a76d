// The file storage of an account: files, directories, attributes and subscription.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

CLIResponse Server::read_storage_file(std::string_view account_name, std::string_view file_name,
                                      const std::optional<TextOrNumber>& position,
                                      const std::optional<Number>& slice_size,
                                      const std::optional<std::string>& auth_account_name) {
  // Clauses follow a fixed order: FILE, then OFFSET, SIZE and AUTH, each optional clause dropped
  // when its argument is std::nullopt. A position may be a number or a word: 100 gives "OFFSET
  // 100" and "END" gives "OFFSET END". The value 0 counts as present, so a position of 0 still
  // sends "OFFSET 0", and a size of 0 sends "SIZE 0".
  return _operate(CommandLine("READSTORAGEFILE ")
                      .text(account_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .optional_text_or_number(" OFFSET ", position)
                      .optional_number(" SIZE ", slice_size)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

CLIResponse Server::write_storage_file(std::string_view account_name, std::string_view file_name,
                                       std::string_view file_data,
                                       const std::optional<TextOrNumber>& position,
                                       const std::optional<std::string>& auth_account_name) {
  // Unlike the read, AUTH comes before DATA here, and the file data always ends the line.
  // file_data appears exactly as passed, with no encoding done in this method, and a CR or LF in
  // it throws ValueError.
  return _operate(CommandLine("WRITESTORAGEFILE ")
                      .text(account_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .optional_text_or_number(" OFFSET ", position)
                      .optional(" AUTH ", auth_account_name)
                      .literal(" DATA ")
                      .text(file_data)
                      .line());
}

CLIResponse Server::rename_storage_file(std::string_view account_name, std::string_view old_file_name,
                                        std::string_view new_file_name,
                                        const std::optional<std::string>& auth_account_name) {
  // The old name follows FILE and the new name follows INTO. AUTH, when given, ends the line.
  return _operate(CommandLine("RENAMESTORAGEFILE ")
                      .text(account_name)
                      .literal(" FILE ")
                      .text(old_file_name)
                      .literal(" INTO ")
                      .text(new_file_name)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

CLIResponse Server::delete_storage_file(std::string_view account_name, std::string_view file_name,
                                        const std::optional<std::string>& auth_account_name) {
  // Only the acting account is optional, and it follows the file name.
  return _operate(CommandLine("DELETESTORAGEFILE ")
                      .text(account_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

CLIResponse Server::list_storage_files(std::string_view account_name,
                                       const std::optional<std::string>& file_path,
                                       const std::optional<std::string>& auth_account_name) {
  // PATH precedes AUTH. An empty path is still written, giving "LISTSTORAGEFILES u1 PATH " with a
  // trailing blank.
  return _operate(CommandLine("LISTSTORAGEFILES ")
                      .text(account_name)
                      .optional(" PATH ", file_path)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

CLIResponse Server::get_storage_file_info(std::string_view account_name,
                                          const std::optional<std::string>& file_path,
                                          const std::optional<std::string>& auth_account_name) {
  // This builds the same clause layout as list_storage_files and differs only in the command word.
  return _operate(CommandLine("GETSTORAGEFILEINFO ")
                      .text(account_name)
                      .optional(" PATH ", file_path)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

// The attribute list of a read follows the word PATH; an update writes its list without a word.
CLIResponse Server::read_storage_file_attr(std::string_view account_name, std::string_view file_name,
                                           const std::optional<Value>& attributes,
                                           const std::optional<std::string>& auth_account_name) {
  // optional_data() omits the PATH clause both for std::nullopt and for a null Value. An empty
  // list is written as "PATH ()". A value the data writer cannot render, such as an XmlElement
  // inside the list, throws TypeError before anything is sent.
  return _operate(CommandLine("READSTORAGEFILEATTR ")
                      .text(account_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .optional_data(" PATH ", attributes)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

CLIResponse Server::update_storage_file_attr(std::string_view account_name, std::string_view file_name,
                                             const Value& attributes,
                                             const std::optional<std::string>& auth_account_name) {
  // attributes is required here, so even an empty list is written, as "()". Example: List{"x"}
  // gives "UPDATESTORAGEFILEATTR u1 FILE a.txt ("x")", and AUTH, when given, comes after the list.
  return _operate(CommandLine("UPDATESTORAGEFILEATTR ")
                      .text(account_name)
                      .literal(" FILE ")
                      .text(file_name)
                      .literal(" ")
                      .data(attributes)
                      .optional(" AUTH ", auth_account_name)
                      .line());
}

CLIResponse Server::get_file_subscription(std::string_view account_name) {
  // The account name is the only argument.
  return _operate(CommandLine("GETFILESUBSCRIPTION ").text(account_name).line());
}

CLIResponse Server::set_file_subscription(std::string_view account_name, const Value& new_subscription) {
  // data() writes the subscription after one blank: List{"a.txt", "b.txt"} becomes ("a.txt",
  // "b.txt") and an empty list becomes "()". An element that data() cannot render throws
  // TypeError.
  return _operate(
      CommandLine("SETFILESUBSCRIPTION ").text(account_name).literal(" ").data(new_subscription).line());
}

}  // namespace mailcli
