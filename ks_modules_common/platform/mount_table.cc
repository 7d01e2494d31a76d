// The mount table; see mount_table.h.
#include "ks_modules_common/platform/mount_table.h"

#include <sys/sysmacros.h>


#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/text_rules.h"

namespace ks {
namespace {

// A system with tens of thousands of mounts writes a few MiB; more is no table of this kind.
constexpr std::size_t kMaxMountTableSize = 64 * 1024 * 1024;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A path field with each "\ooo" (three octal digits of a byte) decoded; nothing when a
// backslash starts anything else.
std::optional<std::string> decode_path(std::string_view field) {
  std::string path;
  path.reserve(field.size());
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\') {
      path += field[at];
      continue;
    }
    const std::string_view digits = field.substr(at + 1, 3);
    if (digits.size() != 3 || digits[0] > '3' || !is_octal(digits[0]) || !is_octal(digits[1]) ||
        !is_octal(digits[2])) {
      return std::nullopt;
    }
    path += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
    at += 3;
  }
  return path;
}

// One line of the table; see parse_mount_table.
std::optional<Mount> parse_line(std::string_view line) {
  const std::vector<std::string_view> fields = split(line, ' ');
  // Six fixed fields, the optional ones, "-", then type, source and super options.
  if (fields.size() < 10) return std::nullopt;
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (fields.size() - separator < 4) return std::nullopt;
  Mount mount;
  const std::size_t colon = fields[2].find(':');
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (!parse_whole_number(fields[0], mount.id) || !parse_whole_number(fields[1], mount.parent_id) ||
      colon == std::string_view::npos || !parse_whole_number(fields[2].substr(0, colon), major_number) ||
      !parse_whole_number(fields[2].substr(colon + 1), minor_number)) {
    return std::nullopt;
  }
  mount.device = makedev(major_number, minor_number);
  std::optional<std::string> root = decode_path(fields[3]);
  std::optional<std::string> mount_point = decode_path(fields[4]);
  if (!root || root->empty() || !mount_point || !mount_point->starts_with('/')) return std::nullopt;
  mount.root = std::move(*root);
  mount.mount_point = std::move(*mount_point);
  return mount;
}

// The mount seen at `mount`'s mount point: the last of those stacked on it. No more steps
// than the table has lines, so a table whose parents go round can't hold it.
const Mount* top_of(const std::vector<Mount>& table, const Mount* mount) {
  for (std::size_t step = 0; step < table.size(); ++step) {
    const Mount* above = nullptr;
    for (const Mount& candidate : table) {
      if (&candidate != mount && candidate.parent_id == mount->id && candidate.mount_point == mount->mount_point) {
        above = &candidate;
        break;
      }
    }
    if (above == nullptr) break;
    mount = above;
  }
  return mount;
}

}  // namespace

std::optional<std::vector<Mount>> parse_mount_table(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::vector<Mount> table;
  for (std::string_view line : split(text, '\n')) {
    std::optional<Mount> mount = parse_line(line);
    if (!mount) return std::nullopt;
    table.push_back(std::move(*mount));
  }
  return table;
}

std::optional<std::vector<Mount>> read_mount_table(const std::string& path) {
  const BoundedRead file = read_bounded_file(path, kMaxMountTableSize);
  if (file.status != BoundedReadStatus::kRead) return std::nullopt;
  return parse_mount_table(file.bytes);
}

std::vector<const Mount*> mounts_along(const std::vector<Mount>& table, std::string_view path) {
  // The first mount at "/" is mounted on none of the others there.
  const Mount* first = nullptr;
  for (const Mount& mount : table) {
    if (mount.mount_point != "/") continue;
    bool on_another = false;
    for (const Mount& below : table) {
      on_another = on_another || (&below != &mount && below.id == mount.parent_id && below.mount_point == "/");
    }
    if (on_another) continue;
    if (first != nullptr) return {};
    first = &mount;
  }
  if (first == nullptr) return {};
  std::vector<const Mount*> along{top_of(table, first)};
  // Down the path a directory at a time: a mount there counts when it is mounted on the mount
  // seen just above, so one that a later mount above it hides is passed over.
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = path.find('/', end + 1);
    const std::string_view directory = path.substr(0, end);
    if (directory == "/") break;
    for (const Mount& mount : table) {
      if (&mount != along.back() && mount.parent_id == along.back()->id && mount.mount_point == directory) {
        along.push_back(top_of(table, &mount));
        break;
      }
    }
  }
  return along;
}

}  // namespace ks
