// Text rules of the module's server access; see server_access.h.
#include "ks_module_communigate_pro_mail/server_access.h"

#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {

namespace {

// Drops every non-overlapping occurrence of `word`, scanning left to right, and keeps the text
// between them; for example, "BASEFOLDER=/var/mail" with "BASEFOLDER=" becomes "/var/mail".
void remove_all(std::string& text, std::string_view word) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(word, pos)) != std::string::npos; pos = hit + word.size()) {
    out.append(text, pos, hit - pos);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

// Only the first line that starts with either key counts, even if its value comes out empty; no
// such line gives an empty string.
std::string base_folder_from_script(std::string_view script) {
  static constexpr std::string_view kFolder = "BASEFOLDER=";
  static constexpr std::string_view kDirectory = "BASEDIRECTORY=";
  for (std::string_view line : ks::split_lines(script)) {
    if (!line.starts_with(kFolder) && !line.starts_with(kDirectory)) continue;
    std::string value(line);
    // Both keys are removed wherever they appear in the line, not just at its start.
    remove_all(value, kFolder);
    remove_all(value, kDirectory);
    std::string_view rest = ks::trim(value);
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    // Shell style BASEFOLDER='/var/mail' is common: one pair of single quotes goes too.
    if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'') rest = rest.substr(1, rest.size() - 2);
    return ks::normalize_posix_path(rest);
  }
  return {};
}

// "d/u.x.mbox" splits into domain "d", user_mailbox "u.x.mbox" and username "u.x", because the
// last dot is used. Without a slash only the domain is set, and without a dot the username stays
// empty.
ResourceParts split_resource(std::string_view resource) {
  ResourceParts parts;
  std::size_t slash = resource.find('/');
  if (slash == std::string_view::npos) {
    parts.domain = std::string(resource);
    return parts;
  }
  parts.domain = std::string(resource.substr(0, slash));
  parts.user_mailbox = std::string(resource.substr(slash + 1));
  std::size_t dot = parts.user_mailbox.rfind('.');
  if (dot != std::string::npos) parts.username = parts.user_mailbox.substr(0, dot);
  return parts;
}

bool holds_line_break_or_nul(std::string_view text) {
  // The length 3 keeps the NUL in the set; a plain literal would end the set before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string last_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a//b" gives "/a" because the slashes before the last part are trimmed, "/b" gives "/", and "b"
// with no slash gives "".
std::string parent_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view head = path.substr(0, slash + 1);
  std::size_t keep = head.find_last_not_of('/');
  if (keep == std::string_view::npos) return std::string(head);
  return std::string(head.substr(0, keep + 1));
}

std::string read_file_bytes(const std::string& path, std::string_view what, std::size_t max_size) {
  ks::BoundedRead file = ks::read_bounded_file(path, max_size);
  if (file.status != ks::BoundedReadStatus::kRead) {
    KS_LOG_ERROR("Unable to read {} '{}': {}", what, path, file.reason);
    // On a failed read the process ends, so a caller never sees an empty string standing for an
    // error.
    ks::end_process(ks::KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
  }
  return std::move(file.bytes);
}

std::string normalize_absolute(std::string_view path) {
  std::string normal = ks::normalize_posix_path(path);
  // A path that normalizes to two leading slashes keeps only one, so it compares equal to the
  // single-slash form.
  if (normal.starts_with("//")) normal.erase(0, 1);
  return normal;
}

// Relative paths are made absolute against the current directory, then links are followed one hop
// at a time. With max_hops 2 and three chained links, two are followed, the third sets gave_up,
// and that third link's own path is returned.
std::string resolve_mailbox_path(const std::string& path, bool* gave_up, int max_hops) {
  *gave_up = false;
  std::string current = path;
  if (!current.starts_with('/')) {
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    current = ks::join_path(cwd, current);
  }
  current = normalize_absolute(current);
  for (int hop = 0;; ++hop) {
    char target[PATH_MAX];
    // readlink does not end the target with a NUL; the returned length bounds it instead.
    ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0) return current;  // not a link (or nothing there): the path stands
    if (hop == max_hops) {
      *gave_up = true;
      return current;
    }
    std::string_view link_target(target, static_cast<std::size_t>(length));
    current = normalize_absolute(ks::join_path(parent_part(current).empty() ? "/" : parent_part(current), link_target));
  }
}

}  // namespace cgmail
