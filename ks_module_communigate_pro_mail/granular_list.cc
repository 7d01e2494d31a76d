// The granular list of a restore; see granular_list.h.
#include "ks_module_communigate_pro_mail/granular_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/text_rules.h"

namespace cgmail {

namespace {

constexpr std::string_view kStubSuffix = ".kscp";

using ks::split;

// Lines of the list, trimmed.
std::vector<std::string> list_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : ks::split_lines(text)) lines.emplace_back(ks::trim(line));
  return lines;
}

// The path below the work directory that the list line `line` names as the archiver reads
// it, spelled as the directory walk reads it ("a/b"; "" is the work directory itself): a
// leading "/" dropped, empty and "." components dropped, a ".." taking the component before
// it with it. A ".." directly after a leading "/" stays at the top and goes; in a relative
// line it climbs above the work directory, and the line names nothing there (nullopt).
std::optional<std::string> archive_spelling(std::string_view line);

// The components of the path that `line` names, read as archive_spelling reads it; `climbs`
// tells whether a ".." of a relative line climbed above the work directory (it then stays
// among the components, where it climbed).
std::vector<std::string_view> archive_components(std::string_view line, bool* climbs) {
  const bool absolute = line.starts_with('/');
  *climbs = false;
  std::vector<std::string_view> parts;
  for (std::string_view part : split(line, '/')) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!absolute) {
      *climbs = true;
      parts.push_back(part);
    }
  }
  return parts;
}

std::optional<std::string> archive_spelling(std::string_view line) {
  bool climbs = false;
  const std::vector<std::string_view> parts = archive_components(line, &climbs);
  if (climbs) return std::nullopt;
  std::string spelled;
  for (std::string_view part : parts) {
    if (!spelled.empty()) spelled += '/';
    spelled += part;
  }
  return spelled;
}

// True when the list line `line` names a stub: the last component of the path it names, as
// the archiver reads the line, ends in ".kscp". So "a/s.kscp/" and "a/s.kscp/." name the stub
// "a/s.kscp", and "a/s.kscp/.." names the directory "a". The plan (which fills and counts the
// stub) and the release's cleaner (which keeps a chosen stub) go by this one reading. A line
// that climbs above the work directory is read the same way, so that a stub it names is
// counted as chosen and passed over.
bool names_stub(std::string_view line) {
  bool climbs = false;
  const std::vector<std::string_view> parts = archive_components(line, &climbs);
  return !parts.empty() && parts.back() != ".." && parts.back().ends_with(kStubSuffix);
}

// The path `line` names, as archive_components reads it, a climbing ".." kept: two lines
// that name one stub, whatever their spelling, give one text.
std::string path_named(std::string_view line) {
  bool climbs = false;
  std::string spelled;
  for (std::string_view part : archive_components(line, &climbs)) {
    if (!spelled.empty()) spelled += '/';
    spelled += part;
  }
  return spelled;
}

// True when `path` or one of its ancestor directories, up to the work directory itself (""),
// is among `listed` (both spelled as archive_spelling gives them): the archiver restores
// everything below a listed directory.
bool listed_with_ancestors(const std::string& path, const std::set<std::string>& listed) {
  std::string current = path;
  for (;;) {
    if (listed.contains(current)) return true;
    if (current.empty()) return false;
    const std::size_t slash = current.rfind('/');
    current.resize(slash == std::string::npos ? 0 : slash);
  }
}

// True for a line that holds a NUL or another control byte. The system reads a path only up
// to a NUL, so such a line would name one file to one question and another file to the next.
bool is_control_byte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }
bool holds_control_byte(std::string_view line) { return std::any_of(line.begin(), line.end(), is_control_byte); }

// `line` without the control bytes (and the white space among them) at its end.
std::string_view without_trailing_controls(std::string_view line) {
  while (!line.empty() && (is_control_byte(line.back()) || ks::is_white_space(line.back()))) line.remove_suffix(1);
  return line;
}

// What `relative` names below the open directory `root_fd`, asked as the fill and the removal
// ask it: a regular file, nothing at all, or something else (a link in its place or on the
// way, a directory, a component that cannot be opened).
enum class FileBelow { kRegular, kAbsent, kOther };
FileBelow file_below(int root_fd, const std::string& relative) {
  if (root_fd < 0) return FileBelow::kAbsent;  // no work directory yet: the archiver makes it
  const ks::EntryBelow entry = ks::find_entry_below(root_fd, relative);
  if (!entry.directory.reached()) return entry.directory.stop == ks::WalkStop::kMissing ? FileBelow::kAbsent : FileBelow::kOther;
  struct stat st {};
  if (::fstatat(entry.directory.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? FileBelow::kAbsent : FileBelow::kOther;
  }
  return S_ISREG(st.st_mode) ? FileBelow::kRegular : FileBelow::kOther;
}

// Every path below the work directory that `list_text` may have the archiver restore, spelled
// as archive_spelling gives it. Each line counts as read by this list's rules (trimmed, any
// line end) and as a plain line reader gives it (split at line feeds, nothing trimmed), each
// whole and up to a first NUL, where a reader of C strings stops. An empty line names
// nothing; a line that names the work directory itself ("/", ".") gives "".
std::set<std::string> listed_paths(std::string_view list_text) {
  std::set<std::string> listed;
  auto add_listed = [&listed](std::string_view line) {
    for (std::string_view reading : {line, line.substr(0, line.find('\0'))}) {
      if (reading.empty()) continue;
      if (std::optional<std::string> spelled = archive_spelling(reading)) listed.insert(std::move(*spelled));
    }
    // A stub line with control bytes after the stub's name chooses that stub, as the plan
    // counts it: the cleaner keeps it.
    if (const std::string_view bare = without_trailing_controls(line); bare.size() < line.size() && names_stub(bare)) {
      if (std::optional<std::string> spelled = archive_spelling(bare)) listed.insert(std::move(*spelled));
    }
  };
  for (std::string_view raw : split(list_text, '\n')) add_listed(raw);
  for (const std::string& line : list_lines(list_text)) add_listed(line);
  return listed;
}

}  // namespace

std::vector<std::string> accounts_named_by_list(const std::string& work_directory, std::string_view list_text) {
  std::set<std::string> first_components;
  for (const std::string& path : listed_paths(list_text)) {
    // A component with a NUL names, to the system, its part before the NUL: listed as well.
    std::string component = path.substr(0, path.find('/'));
    if (!component.empty() && component.find('\0') == std::string::npos) first_components.insert(std::move(component));
  }
  std::vector<std::string> accounts;
  for (const std::string& component : first_components) accounts.push_back(ks::join_path(work_directory, component));
  return accounts;
}

StubKeys stub_keys(std::string_view stub_entry) {
  std::string_view name = stub_entry.substr(stub_entry.rfind('/') + 1);
  if (name.ends_with(kStubSuffix)) name.remove_suffix(kStubSuffix.size());
  std::vector<std::string_view> fields = split(name, '|');
  StubKeys keys;
  keys.message_id = std::string(fields.front());
  if (fields.size() > 1) keys.key = std::string(fields[1]);
  keys.data_file_name = std::string(fields.back());
  return keys;
}

bool is_safe_relative(std::string_view path) {
  if (path.starts_with('/')) return false;
  for (std::string_view component : split(path, '/')) {
    if (component == "..") return false;
  }
  return true;
}

ks::UniqueFd open_work_directory(const std::string& work_directory) {
  return ks::UniqueFd(::open(work_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

PlanWorkDirectory open_plan_work_directory(const std::string& work_directory) {
  PlanWorkDirectory work;
  work.fd = open_work_directory(work_directory);
  if (!work.fd.is_open() && errno != ENOENT) work.reason = std::strerror(errno);
  return work;
}

GranularPlan plan_granular_restore(std::string_view list_text, const std::string& work_directory) {
  const ks::UniqueFd work = open_work_directory(work_directory);
  return plan_granular_restore(list_text, work.get());
}

GranularPlan plan_granular_restore(std::string_view list_text, int work_fd) {
  GranularPlan plan;
  // The chosen stubs passed over, each once however many lines name it; one that another
  // line plans is filled, and is not counted.
  std::set<std::string> skipped;
  // Everything the archiver may be told to restore, spelled as it reads the lines: a data
  // file named there in any spelling is the user's, never removed.
  const std::set<std::string> listed = listed_paths(list_text);
  std::vector<std::string> lines;
  for (std::string& line : list_lines(list_text)) {
    if (!holds_control_byte(line)) {
      lines.push_back(std::move(line));
      continue;
    }
    plan.warnings.push_back(
        fmt::format("Skipping a line of the granular list that holds a control character: '{}'", ks::escape_for_log(line)));
    // Read whole, up to a NUL as a reader of C strings reads it (the cleaner keeps a stub so
    // named as chosen), and without the control bytes at its end: a stub line with a stray
    // byte after its name is a chosen message all the same, and not restored.
    const std::string_view cut = std::string_view(line).substr(0, line.find('\0'));
    if (names_stub(cut)) {
      skipped.insert(path_named(cut));
    } else if (names_stub(line)) {
      skipped.insert(path_named(line));
    } else if (const std::string_view bare = without_trailing_controls(line); names_stub(bare)) {
      skipped.insert(path_named(bare));
    }
  }

  // The data files are looked for as the fill reads them and the release removes them.
  std::unordered_map<std::string, FileBelow> present_files;
  for (const std::string& line : lines) {
    if (!names_stub(line)) continue;
    const std::string shown = ks::escape_for_log(line);
    // The stub is the file the archiver restores for this line, reached in its spelling.
    const std::optional<std::string> entry = archive_spelling(line);
    if (!entry) {
      plan.warnings.push_back(fmt::format("Skipping a stub that does not lie below the work directory: '{}'", shown));
      skipped.insert(path_named(line));
      continue;
    }
    const std::string name(ks::last_component(*entry));
    if (split(name, '|').size() < 3) {
      plan.warnings.push_back(fmt::format("Skipping a file that is no email stub: '{}'", shown));
      skipped.insert(*entry);
      continue;
    }
    const StubKeys keys = stub_keys(*entry);
    if (keys.data_file_name.empty() || keys.data_file_name == "." || keys.data_file_name == "..") {
      plan.warnings.push_back(fmt::format("Skipping an email stub without a data file name: '{}'", shown));
      skipped.insert(*entry);
      continue;
    }
    const std::size_t slash = entry->rfind('/');
    const std::string stub_directory = slash == std::string::npos ? std::string() : entry->substr(0, slash);
    const std::string relative_path = ks::join_path(stub_directory, keys.data_file_name);
    const bool listed_file = listed_with_ancestors(relative_path, listed);
    // Many stubs share a data file: it is looked for once.
    auto [known, fresh] = present_files.try_emplace(relative_path, FileBelow::kAbsent);
    if (fresh) known->second = file_below(work_fd, relative_path);
    // Only a data file that is not there at all is brought back for the fill and removed
    // again: whatever stands in its place (a link, say) is left to the fill to refuse, and
    // never replaced by the archiver nor removed by the release.
    const FileBelow found = known->second;
    plan.info.sliced_mails.push_back(*entry);
    plan.info.data_files_info.push_back(DataFilesMap{keys.data_file_name, relative_path,
                                                     found == FileBelow::kAbsent && !listed_file,
                                                     found == FileBelow::kRegular && !listed_file});
  }
  for (const std::string& entry : plan.info.sliced_mails) skipped.erase(entry);
  plan.skipped_stubs = skipped.size();
  return plan;
}

std::string granular_list_additions(const GranularInfo& info, std::string_view existing_list) {
  std::string lines;
  std::set<std::string> added;
  for (const DataFilesMap& record : info.data_files_info) {
    if (!record.to_remove || !added.insert(record.d_f_relative_path).second) continue;
    lines += record.d_f_relative_path;
    lines += '\n';
  }
  // A list whose last line has no line end would glue the first added path onto it.
  if (lines.empty() || existing_list.empty() || existing_list.back() == '\n') return lines;
  std::string additions(1, '\n');
  additions += lines;
  return additions;
}

std::vector<std::string> split_stub_stores(std::string_view setting) {
  std::vector<std::string> items;
  for (std::string_view item : split(setting, '|')) items.emplace_back(item);
  return items;
}

std::vector<ListedStubDirectory> stub_directories_listed_whole(std::string_view list_text,
                                                               std::string_view user_inboxes) {
  const std::set<std::string> listed = listed_paths(list_text);
  std::vector<ListedStubDirectory> directories;
  std::set<std::string> seen;
  for (const std::string& item : split_stub_stores(user_inboxes)) {
    if (!is_safe_relative(item)) continue;
    const std::optional<std::string> spelled = archive_spelling(item);
    if (!spelled || !listed_with_ancestors(*spelled, listed) || !seen.insert(*spelled).second) continue;
    ListedStubDirectory directory{item, {}};
    const std::string prefix = spelled->empty() ? std::string() : *spelled + "/";
    for (auto path = listed.lower_bound(prefix); path != listed.end() && path->starts_with(prefix); ++path) {
      const std::string_view name = std::string_view(*path).substr(prefix.size());
      if (name.ends_with(kStubSuffix) && name.find('/') == std::string_view::npos) directory.chosen.emplace(name);
    }
    directories.push_back(std::move(directory));
  }
  return directories;
}

}  // namespace cgmail
