// Declared-defaults check and local restriction check.
#include "ks_modules_common/utils/module_utils.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/text_rules.h"

namespace ks {
namespace {

// A restriction list names paths, one a line; far below this even on a large host.
constexpr std::size_t kMaxRestrictionListSize = 4 * 1024 * 1024;

// Logs the reason with the path and ends the process with KS_MODULE_ERROR_WRONG_OPERATION; it
// never returns, so callers need no value after calling it.
[[noreturn]] void refuse_restriction_list(const std::string& path, std::string_view reason) {
  KS_LOG_ERROR("Unable to read the local restriction list '{}': {}", path, reason);
  end_process(KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
}

// The list's text, or nothing when no file is there. A named pipe, a device or an oversized
// file is refused before it can hold the run or its memory.
std::optional<std::string> read_restriction_list(const std::string& path) {
  // The cap is 4 × 1024 × 1024 = 4194304 bytes, the size named in the refusal for a larger file.
  BoundedRead list = read_bounded_file(path, kMaxRestrictionListSize);
  // A list that is gone between the path_exists test in check_local_restrictions and this read
  // gives no exclusions rather than an error.
  if (list.status == BoundedReadStatus::kMissing) return std::nullopt;
  if (list.status == BoundedReadStatus::kRefused) refuse_restriction_list(path, list.reason);
  return std::move(list.bytes);
}

}  // namespace

// Throws for any status other than kRead, a missing file included; the directory test comes first
// so that this case gets its own reason text.
std::string read_text_file(const std::string& path) {
  if (is_existing_directory(path)) throw std::runtime_error(fmt::format("Unable to read '{}': Is a directory", path));
  // Uncapped: the file is the host's own configuration, which its reader has no size to hold
  // it to.
  BoundedRead file = read_bounded_file(path, std::numeric_limits<std::size_t>::max());
  if (file.status != BoundedReadStatus::kRead) {
    throw std::runtime_error(fmt::format("Unable to read '{}': {}", path, file.reason));
  }
  return std::move(file.bytes);
}

void custom_checks(OptionValue& options, const std::optional<std::vector<OptionDefault>>& checks_collection) {
  if (!checks_collection) return;
  for (const auto& check : *checks_collection) {
    const OptionValue* current = options.find(check.option_name);
    // An absent or false value takes the default even when the default is itself null or false.
    if (current == nullptr || !current->truthy()) {
      options.set(check.option_name, check.default_value);
      continue;
    }
    if (check.check_range.empty()) continue;
    // Compares whole OptionValues, kind included, so the text "1" falls outside the number range
    // {1, 2} and a bool true falls outside {"t", "f"}.
    bool allowed = std::find(check.check_range.begin(), check.check_range.end(), *current) !=
                   check.check_range.end();
    if (!allowed) options.set(check.option_name, check.default_value);
  }
}

std::vector<std::string> parse_restriction_entries(std::string_view text) {
  std::vector<std::string> entries;
  // Trimming turns "\t/data/b\t\r" into the entry "/data/b" and lets an indented "#" line count as
  // a comment; a "#" later in a line stays part of the entry.
  for (std::string_view piece : split(text, '\n')) {
    const std::string_view line = trim(piece);
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
  }
  return entries;
}

std::vector<std::string> match_restrictions(const std::vector<std::string>& resources,
                                            const std::vector<std::string>& entries) {
  std::vector<std::string> excluded;
  for (const auto& resource : resources) {
    for (const auto& entry : entries) {
      // For equal texts the first branch wins, so the resource is added once. With entries "/data"
      // and "/data/a", the resource "/data/a/b" is added twice.
      if (resource.starts_with(entry))
        excluded.push_back(resource);
      else if (entry.starts_with(resource))
        excluded.push_back(entry);
    }
  }
  return excluded;
}

std::vector<std::string> check_local_restrictions(const std::vector<std::string>& resources,
                                                  const std::string& restrictions_list) {
  if (!path_exists(restrictions_list) || resources.empty()) return {};
  std::optional<std::string> text = read_restriction_list(restrictions_list);
  if (!text) return {};
  auto excluded = match_restrictions(resources, parse_restriction_entries(*text));
  // An entry below a resource is added as the entry, not as the resource, so that resource still
  // counts as left. {"/data"} under "/data/x" goes on, while {"/data/x/y"} is fully covered and
  // ends the run.
  bool any_left = std::any_of(resources.begin(), resources.end(), [&](const std::string& resource) {
    return std::find(excluded.begin(), excluded.end(), resource) == excluded.end();
  });
  if (!any_left) {
    KS_LOG_ERROR("The backup was interrupted. Copying of the specified resources is not allowed");
    end_process(setts().KS_MODULE_BACKUP_ERROR);
  }
  return excluded;
}

std::vector<std::string> check_local_restrictions(const std::vector<std::string>& resources) {
  return check_local_restrictions(resources, setts().LOCAL_RESTRICTION_LIST);
}

}  // namespace ks
