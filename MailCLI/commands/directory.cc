// Directory units and directory access rights, server-wide or cluster-wide.
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

// flag adds " SHARED" only when shared is true; otherwise the keyword stands alone.
CLIResponse Server::list_directory_units(Flag shared) {
  return _operate(CommandLine("LISTDIRECTORYUNITS").flag(" SHARED", shared).line());
}

// The flags sit between the unit name and the mount point, SHARED before REMOTE, and the mount
// point always follows one literal blank. With both flags set the line is CREATEDIRECTORYUNIT
// unit1 SHARED REMOTE o=d1.
CLIResponse Server::create_directory_unit(std::string_view unit_name, std::string_view mount_point,
                                          Flag shared, Flag remote) {
  return _operate(CommandLine("CREATEDIRECTORYUNIT ")
                      .text(unit_name)
                      .flag(" SHARED", shared)
                      .flag(" REMOTE", remote)
                      .literal(" ")
                      .text(mount_point)
                      .line());
}

CLIResponse Server::relocate_directory_unit(std::string_view unit_name, std::string_view mount_point,
                                            Flag shared) {
  return _operate(CommandLine("RELOCATEDIRECTORYUNIT ")
                      .text(unit_name)
                      .flag(" SHARED", shared)
                      .literal(" ")
                      .text(mount_point)
                      .line());
}

// Here SHARED is the last word, after the unit name.
CLIResponse Server::delete_directory_unit(std::string_view unit_name, Flag shared) {
  return _operate(CommandLine("DELETEDIRECTORYUNIT ").text(unit_name).flag(" SHARED", shared).line());
}

CLIResponse Server::get_directory_unit(std::string_view unit_name, Flag shared) {
  return _operate(CommandLine("GETDIRECTORYUNIT ").text(unit_name).flag(" SHARED", shared).line());
}

// SHARED comes before the settings, which run through the writer, so an unwritable value fails
// before anything is sent.
CLIResponse Server::set_directory_unit(std::string_view unit_name, const Value& new_settings, Flag shared) {
  return _operate(CommandLine("SETDIRECTORYUNIT ")
                      .text(unit_name)
                      .flag(" SHARED", shared)
                      .literal(" ")
                      .data(new_settings)
                      .line());
}

CLIResponse Server::get_directory_access_rights(Flag shared) {
  return _operate(CommandLine("GETDIRECTORYACCESSRIGHTS").flag(" SHARED", shared).line());
}

// Here the word comes after the keyword's blank, with a blank of its own before the list.
CLIResponse Server::set_directory_access_rights(const Value& newAccessRights, Flag shared) {
  // With shared false, the written list follows the keyword's blank directly.
  return _operate(
      CommandLine("SETDIRECTORYACCESSRIGHTS ").flag("SHARED ", shared).data(newAccessRights).line());
}

}  // namespace mailcli
