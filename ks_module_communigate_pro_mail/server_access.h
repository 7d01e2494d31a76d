// Text rules of the module's access to the mail server and its files: the base-directory line
// of the management script, the output of pidof, the parts of a resource name, the account
// path through symbolic links, and values shown in messages. Pure functions apart from
// resolve_mailbox_path, which reads links.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/proc_table.h"

namespace cgmail {

// The base directory named by the first line of `script` that begins with "BASEFOLDER=" or
// "BASEDIRECTORY=" ("\n", "\r\n" and "\r" end lines): every occurrence of either name is
// removed from that line, white space trimmed, double quotes stripped at both ends, then one
// pair of single quotes around the whole value, and the rest normalised as a POSIX path (an
// empty value gives "."). Empty when no line matches. The script is taken as bytes.
std::string base_folder_from_script(std::string_view script);

// A backup's resource, domain "/" account directory name, taken apart at the first "/" (the
// whole text is the domain when there is none) and, for the user name, at the account
// directory name's last "." (empty when it has none).
struct ResourceParts {
  std::string domain;
  std::string user_mailbox;
  std::string username;
};
ResourceParts split_resource(std::string_view resource);

// True when `text` holds a CR, a LF or a NUL, which a protocol line cannot carry.
bool holds_line_break_or_nul(std::string_view text);

// The last path component (the text after the last "/"; the whole text without one).
std::string last_component(std::string_view path);

// Everything before the last "/" of `path`, trailing slashes dropped unless only slashes
// remain; empty when there is no "/".
std::string parent_part(std::string_view path);

// `path` made absolute against the working directory and normalised, with the last component
// followed while it is a symbolic link (a relative target is read against the link's
// directory), at most `max_hops` times. `gave_up` is set when links remain after that.
std::string resolve_mailbox_path(const std::string& path, bool* gave_up, int max_hops = 40);

// The management script is an init script of a few KiB; a file a thousand times that size is
// no script of the mail server.
inline constexpr std::size_t kMaxManagementScriptSize = 4 * 1024 * 1024;
// The granular list names one path a line, a stub entry well under 100 bytes: this holds
// more than half a million chosen messages, while the list and the restore plan made of it
// stay within a few hundred MiB of memory.
inline constexpr std::size_t kMaxGranularListSize = 64 * 1024 * 1024;

// The bytes of the file `path`, read through the framework's bounded read: a regular file of
// at most `max_size` bytes, opened without waiting, signals served while it is read. Anything
// else (missing, a named pipe, a device, a directory, too large, unreadable) ends the process
// with status 1 after the ERROR "Unable to read <what> '<path>': <reason>".
std::string read_file_bytes(const std::string& path, std::string_view what, std::size_t max_size);

// POSIX normalisation that also folds a leading "//" into "/".
std::string normalize_absolute(std::string_view path);

}  // namespace cgmail
