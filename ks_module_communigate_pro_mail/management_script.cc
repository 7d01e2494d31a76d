// The management script's reading; see management_script.h.
#include "ks_module_communigate_pro_mail/management_script.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {

namespace {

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

constexpr std::string_view kFolder = "BASEFOLDER=";
constexpr std::string_view kDirectory = "BASEDIRECTORY=";

// The base directory of `line`, which begins with one of the two names.
std::string base_folder_of_line(std::string_view line) {
  std::string value(line);
  remove_all(value, kFolder);
  remove_all(value, kDirectory);
  std::string_view rest = ks::trim(value);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  // Shell style BASEFOLDER='/var/mail' is common: one pair of single quotes goes too.
  if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'') rest = rest.substr(1, rest.size() - 2);
  return ks::normalize_posix_path(rest);
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::string_view kNames[] = {"BASEFOLDER", "BASEDIRECTORY"};

// The name of the two that starts at `at` in `line` as a whole variable name (no name byte
// just before or just after it); empty when none does.
std::string_view name_at(std::string_view line, std::size_t at) {
  if (at > 0 && is_name_byte(line[at - 1])) return {};
  for (std::string_view name : kNames) {
    if (line.substr(at).starts_with(name) && (at + name.size() == line.size() || !is_name_byte(line[at + name.size()]))) {
      return name;
    }
  }
  return {};
}

// Where the first of the two names, followed by "=", starts a shell word in `line` (at its
// start, or after a byte that can't belong to a variable name, so OLD_BASEFOLDER= is no
// setting); npos when neither does.
std::size_t first_setting(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const std::string_view name = name_at(line, at);
    if (!name.empty() && line.substr(at + name.size()).starts_with('=')) return at;
  }
  return std::string_view::npos;
}

// The last word of `text` (blanks around it dropped).
std::string_view last_word(std::string_view text) {
  text = ks::trim(text);
  const std::size_t blank = text.find_last_of(" \t");
  return blank == std::string_view::npos ? text : text.substr(blank + 1);
}

// True when the name `name` at `at` in `line` only reads the value or marks the variable:
// "$NAME", "${NAME}", "${NAME%/}", "${#NAME}", but not "${NAME=x}" or "${NAME:=x}", which set
// it; "export NAME" and "readonly NAME".
bool only_reads(std::string_view line, std::size_t at, std::string_view name) {
  const std::string_view before = line.substr(0, at);
  const std::string_view after = line.substr(at + name.size());
  if (before.ends_with('$')) return true;
  if (before.ends_with("${") || before.ends_with("${#") || before.ends_with("${!")) {
    return !after.starts_with('=') && !after.starts_with(":=");
  }
  const std::string_view command = last_word(before);
  return (command == "export" || command == "readonly") && before.ends_with(' ');
}

// A word of a shell line as the source scan takes it: its text, and whether a command starts
// there.
struct ShellWord {
  std::string_view text;
  bool starts_command = false;
};

// The words of `line`, split at blanks and at the operators ; & | ( ) (which start a new
// command), quotes kept inside their word. A word after a keyword that takes a command
// (then, do, if...) or after an assignment prefix starts a command too.
std::vector<ShellWord> shell_words(std::string_view line) {
  static constexpr std::string_view kOperators = ";&|()`";
  static constexpr std::string_view kKeywords[] = {"then", "do", "else", "elif", "if", "while", "until", "!", "{",
                                                    "}", "exec", "command", "builtin"};
  std::vector<ShellWord> words;
  bool at_command = true;
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    if (kOperators.find(c) != std::string_view::npos) {
      at_command = true;
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && kOperators.find(line[at]) == std::string_view::npos) {
      if (line[at] == '\'' || line[at] == '"') {
        const std::size_t close = line.find(line[at], at + 1);
        at = close == std::string_view::npos ? line.size() : close + 1;
      } else {
        ++at;
      }
    }
    const std::string_view text = line.substr(start, at - start);
    words.push_back(ShellWord{text, at_command});
    const std::size_t equals = text.find('=');
    const bool assignment = equals != std::string_view::npos && equals > 0 &&
                            std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(equals), is_name_byte);
    at_command = at_command && (assignment || std::find(std::begin(kKeywords), std::end(kKeywords), text) !=
                                                   std::end(kKeywords));
  }
  return words;
}

// The file that the word `word` of a "." or "source" command names, with quotes dropped and
// the base directory's names replaced by `base_folder`; empty when it can't be told without
// running the shell (another expansion, a pattern, a path that is not absolute, which the
// shell looks for along PATH or from a working directory nobody knows here).
std::string sourced_path(std::string_view word, const std::string& base_folder) {
  std::string path;
  for (char c : word) {
    if (c != '"' && c != '\'') path += c;
  }
  std::string replaced;
  for (std::size_t at = 0; at < path.size();) {
    if (path[at] != '$') {
      replaced += path[at++];
      continue;
    }
    // "$NAME" or "${NAME}" of one of the two names; any other expansion can't be told.
    const bool braced = at + 1 < path.size() && path[at + 1] == '{';
    const std::size_t name_start = at + (braced ? 2 : 1);
    const std::string_view name = name_at(path, name_start);
    if (name.empty()) return {};
    std::size_t end = name_start + name.size();
    if (braced) {
      if (end >= path.size() || path[end] != '}') return {};
      ++end;
    }
    replaced += base_folder;
    at = end;
  }
  if (!replaced.starts_with('/') || replaced.find_first_of("`*?[~\\") != std::string::npos) return {};
  return replaced;
}

}  // namespace

OtherBaseFolder other_base_folder_setting(std::string_view script, const std::string& base_folder) {
  for (std::string_view line : ks::split_lines(script)) {
    if (ks::trim(line).starts_with('#')) continue;
    const std::size_t at = first_setting(line);
    if (at == std::string_view::npos) continue;
    if (std::string setting = base_folder_of_line(line.substr(at)); setting != base_folder) {
      return OtherBaseFolder{std::move(setting), std::string(ks::trim(line))};
    }
  }
  return {};
}

std::string base_folder_named_otherwise(std::string_view script) {
  for (std::string_view line : ks::split_lines(script)) {
    if (ks::trim(line).starts_with('#')) continue;
    const std::size_t setting = first_setting(line);
    for (std::size_t at = 0; at < line.size(); ++at) {
      const std::string_view name = name_at(line, at);
      if (name.empty() || only_reads(line, at, name)) continue;
      // The setting the settings' reader takes from this line ("${NAME=x}" is none).
      if (at == setting && !line.substr(0, at).ends_with("${")) continue;
      return std::string(line);
    }
  }
  return {};
}

SourcedFiles sourced_files(std::string_view script, const std::string& base_folder) {
  SourcedFiles sourced;
  for (std::string_view line : ks::split_lines(script)) {
    if (ks::trim(line).starts_with('#')) continue;
    const std::vector<ShellWord> words = shell_words(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!words[i].starts_command || (words[i].text != "." && words[i].text != "source")) continue;
      // The file is the command's first word; one continued on the next line can't be told.
      std::string path = i + 1 < words.size() ? sourced_path(words[i + 1].text, base_folder) : std::string();
      if (path.empty()) {
        if (sourced.unknown.empty()) sourced.unknown = std::string(ks::trim(line));
        continue;
      }
      if (std::find(sourced.paths.begin(), sourced.paths.end(), path) == sourced.paths.end()) {
        sourced.paths.push_back(std::move(path));
      }
    }
  }
  return sourced;
}

namespace {

// base_folder_doubt for the text `text` of the file `shown` (empty for the management script
// itself), sourced `depth` files deep; `seen` holds the files already judged.
std::string doubt_in(std::string_view text, const std::string& shown, const std::string& base_folder, int depth,
                     std::set<std::string>& seen) {
  const std::string where = shown.empty() ? std::string() : fmt::format("sources '{}', which ", ks::escape_for_log(shown));
  if (!shown.empty()) {
    if (const OtherBaseFolder other = other_base_folder_setting(text, base_folder); !other.line.empty()) {
      return fmt::format("{}sets the base directory otherwise in the line '{}'", where, ks::escape_for_log(other.line));
    }
  }
  if (const std::string line = base_folder_named_otherwise(text); !line.empty()) {
    return fmt::format("{}names the base directory in a way that only the shell can follow: '{}'", where,
                       ks::escape_for_log(ks::trim(line)));
  }
  const SourcedFiles sourced = sourced_files(text, base_folder);
  // What the script itself sources by a path only the shell can tell (a setting's file
  // named by a variable, say) may set anything; a shell library that the sourced file takes
  // in from a directory of hooks is the system's, not followed.
  if (shown.empty() && !sourced.unknown.empty()) {
    return fmt::format("sources a file that only the shell can tell: '{}'", ks::escape_for_log(sourced.unknown));
  }
  for (const std::string& path : sourced.paths) {
    if (!seen.insert(path).second) continue;
    if (depth == kMaxSourcedDepth) {
      return fmt::format("{}sources '{}', more than {} files deep", where, ks::escape_for_log(path), kMaxSourcedDepth);
    }
    const ks::BoundedRead file = ks::read_bounded_file(path, kMaxManagementScriptSize);
    if (file.status == ks::BoundedReadStatus::kMissing) continue;  // the shell finds nothing there either
    if (file.status != ks::BoundedReadStatus::kRead) {
      return fmt::format("{}sources '{}', which could not be read: {}", where, ks::escape_for_log(path), file.reason);
    }
    if (std::string doubt = doubt_in(file.bytes, path, base_folder, depth + 1, seen); !doubt.empty()) {
      return where + doubt;
    }
  }
  return {};
}

}  // namespace

std::string base_folder_doubt(std::string_view script, const std::string& base_folder) {
  std::set<std::string> seen;
  return doubt_in(script, {}, base_folder, 0, seen);
}

std::string base_folder_from_script(std::string_view script) {
  for (std::string_view line : ks::split_lines(script)) {
    if (line.starts_with(kFolder) || line.starts_with(kDirectory)) return base_folder_of_line(line);
  }
  return {};
}

std::vector<std::string> base_folder_settings(std::string_view script) {
  std::vector<std::string> settings;
  for (std::string_view line : ks::split_lines(script)) {
    const std::string_view text = ks::trim(line);
    if (text.starts_with('#')) continue;
    if (const std::size_t at = first_setting(line); at != std::string_view::npos) {
      settings.push_back(base_folder_of_line(line.substr(at)));
    }
  }
  return settings;
}

}  // namespace cgmail
