// The granular list of a restore; see granular_list.h.
#include "ks_module_communigate_pro_mail/granular_list.h"

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/resource_text.h"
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

std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// True when `path` or one of its ancestor directories is among `listed`: the archiver
// restores everything below a listed directory.
bool listed_with_ancestors(const std::string& path, const std::set<std::string>& listed) {
  std::string current = path;
  for (;;) {
    if (listed.contains(current)) return true;
    std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) return false;
    current = without_trailing_slashes(current.substr(0, slash));
  }
}

bool is_regular_file_here(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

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

GranularPlan plan_granular_restore(std::string_view list_text, const std::string& work_directory) {
  const std::vector<std::string> lines = list_lines(list_text);
  std::set<std::string> listed;
  for (const std::string& line : lines) listed.insert(without_trailing_slashes(line));

  GranularPlan plan;
  for (const std::string& entry : lines) {
    if (!entry.ends_with(kStubSuffix)) continue;
    const std::string shown = ks::escape_for_log(entry);
    if (!is_safe_relative(entry)) {
      plan.warnings.push_back(fmt::format("Skipping a stub that does not lie below the work directory: '{}'", shown));
      continue;
    }
    const std::string name(ks::last_component(entry));
    if (split(name, '|').size() < 3) {
      plan.warnings.push_back(fmt::format("Skipping a file that is no email stub: '{}'", shown));
      continue;
    }
    const StubKeys keys = stub_keys(entry);
    if (keys.data_file_name.empty() || keys.data_file_name == "." || keys.data_file_name == "..") {
      plan.warnings.push_back(fmt::format("Skipping an email stub without a data file name: '{}'", shown));
      continue;
    }
    const std::string stub_directory = entry.find('/') == std::string::npos ? "" : parent_part(entry);
    const std::string relative_path = ks::join_path(stub_directory, keys.data_file_name);
    const bool to_remove = !is_regular_file_here(ks::join_path(work_directory, relative_path)) &&
                           !listed_with_ancestors(relative_path, listed);
    plan.info.sliced_mails.push_back(entry);
    plan.info.data_files_info.push_back(DataFilesMap{keys.data_file_name, relative_path, to_remove});
  }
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

}  // namespace cgmail
