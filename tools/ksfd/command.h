// The stand-in archiver's command-line grammar: exactly the word lists that the framework's
// archiver wrapper builds, in their fixed order. Anything else is refused with a reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ksfd_standin {

enum class Operation { kList, kMake, kUpdate, kUnpack, kGranularRestore };

// The archive that an operation works on: a local file, or a named archive on a media
// server (a record id is the archive name there).
struct ArchiveRef {
  bool local = true;
  std::string path;          // local mode
  std::string name;          // remote mode: archive name or record id
  std::string media_server;  // remote mode
};

struct Command {
  Operation operation = Operation::kList;
  ArchiveRef archive;
  std::vector<std::string> items;  // make, update: paths to archive (the -c/--add list)
  int parallelism = 1;
  std::string task_id, secret_file;  // remote make, unpack, granular restore
  std::string signature_file;        // -g
  std::vector<std::string> exclude;  // -x list
  std::string exclude_file;          // -X
  std::string meta_file;             // -m (make: written; restores: read)
  bool numeric_owner = false;
  std::string reference_meta;     // -S
  std::string compression;        // -z word, empty for none
  std::string restore_list;       // -f
  std::string target_directory;   // -d
  std::string list_target;        // -l
  bool verbose = false;           // -v 1
  bool list_nothing = false;      // the tool path alone
};

// The names a restore list (-f) gives, read as the restore plan reads its granular list: lines
// ended by "\n", "\r\n" or a lone "\r", each without the C locale's white space (blank, tab,
// line feed, carriage return, vertical tab, form feed) at either end; empty lines name nothing.
std::vector<std::string> restore_list_names(std::string_view text);

// Parses argv[1..]. Returns an empty text on success, otherwise the reason.
std::string parse_command(const std::vector<std::string>& args, Command& command);

}  // namespace ksfd_standin
