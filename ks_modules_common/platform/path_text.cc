// Path text rules.
#include "ks_modules_common/platform/path_text.h"

#include <vector>

namespace ks {

std::string normalize_posix_path(std::string_view path) {
  if (path.empty()) return ".";
  // Leading separators: one, or exactly two (kept by POSIX as implementation-defined), or
  // three and more which collapse to one.
  size_t leading = path.find_first_not_of('/');
  if (leading == std::string_view::npos) leading = path.size();
  std::string root = leading == 0 ? "" : (leading == 2 ? "//" : "/");

  std::vector<std::string_view> parts;
  size_t at = leading;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (!root.empty()) continue;  // ".." directly after the root stays at the root
    }
    parts.push_back(part);
  }

  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string join_path(std::string_view first, std::string_view second) {
  if (second.starts_with('/') || first.empty()) return std::string(second);
  std::string out(first);
  if (!out.ends_with('/')) out += '/';
  out += second;
  return out;
}

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace ks
