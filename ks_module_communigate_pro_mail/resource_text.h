// Text rules of the module's resources and paths: the parts of a resource name, the bytes a
// protocol line cannot carry, the parent of a path; and the bounded
// read of the files the module is given (the management script, the granular list).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cgmail {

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

// Everything before the last "/" of `path`, trailing slashes dropped unless only slashes
// remain; empty when there is no "/".
std::string parent_part(std::string_view path);

// Reads the file `path` into `bytes` through the framework's bounded read: a regular file of
// at most `max_size` bytes, opened without waiting, signals served while it is read. False,
// with `error` set to the reason, for anything else (missing, a named pipe, a device, a
// directory, too large, unreadable).
bool read_file_bytes(const std::string& path, std::size_t max_size, std::string* bytes, std::string* error);

}  // namespace cgmail
