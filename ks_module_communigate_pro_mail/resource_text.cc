// Text rules of the module's resources and paths; see resource_text.h.
#include "ks_module_communigate_pro_mail/resource_text.h"

#include "ks_modules_common/platform/bounded_file.h"

namespace cgmail {

// Pure string cuts on resource names and paths, plus one wrapper that turns the framework's
// bounded read into a bool with either the bytes or a reason. None of them keeps state, so calls
// may come in any order.
ResourceParts split_resource(std::string_view resource) {
  ResourceParts parts;
  std::size_t slash = resource.find('/');
  if (slash == std::string_view::npos) {
    parts.domain = std::string(resource);
    return parts;
  }
  parts.domain = std::string(resource.substr(0, slash));
  parts.user_mailbox = std::string(resource.substr(slash + 1));
  // rfind on user_mailbox: "first.last.macnt" gives "first.last", and any later "/" stays in the
  // name ("d/a/b.macnt" gives "a/b").
  std::size_t dot = parts.user_mailbox.rfind('.');
  if (dot != std::string::npos) parts.username = parts.user_mailbox.substr(0, dot);
  return parts;
}

bool holds_line_break_or_nul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a bare literal would end at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string parent_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view head = path.substr(0, slash + 1);
  std::size_t keep = head.find_last_not_of('/');
  // For "/user1.macnt" head is "/", all slashes, so "/" is kept; "a//b" gives head "a//", trimmed
  // to "a".
  if (keep == std::string_view::npos) return std::string(head);
  return std::string(head.substr(0, keep + 1));
}

bool read_file_bytes(const std::string& path, std::size_t max_size, std::string* bytes, std::string* error) {
  ks::BoundedRead file = ks::read_bounded_file(path, max_size);
  // On failure bytes is left as it was, and only error is written.
  if (file.status != ks::BoundedReadStatus::kRead) {
    *error = std::move(file.reason);
    return false;
  }
  *bytes = std::move(file.bytes);
  return true;
}

}  // namespace cgmail
