// The mount table of this process (Linux /proc/self/mountinfo): which directory of which file
// system each mount shows at which path, and the mounts a path passes through. The table's
// path is a parameter so tests can read fixture files.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

inline constexpr std::string_view kMountTablePath = "/proc/self/mountinfo";

// One line of the table, the fields that say what is shown where.
struct Mount {
  int id = 0;
  int parent_id = 0;  // the mount it is mounted on (one outside the table for the first at "/")
  dev_t device = 0;   // the file system's device, from "major:minor"
  std::string root;   // the directory of the file system that it shows, from that file system's root
  std::string mount_point;  // where it shows it, from this process's root directory
};

// Parses the text of a mount table. A line is
//   <id> <parent id> <major>:<minor> <root> <mount point> <options> [<optional field>...] - <type> <source> <super options>
// fields split at single blanks, the paths' blanks, tabs, line feeds and backslashes written as
// "\ooo" (three octal digits: "\040", "\011", "\012", "\134"), which are decoded. Nothing for
// a text that is not such a table: no line, an empty line, a field missing, an id or device
// that is no decimal number, a backslash not followed by three octal digits of a byte, a mount
// point that is not absolute, no "-" before the three last fields.
std::optional<std::vector<Mount>> parse_mount_table(std::string_view text);

// Reads (bounded) and parses the table at `path`; nothing when it can't be read or parsed.
std::optional<std::vector<Mount>> read_mount_table(const std::string& path = std::string(kMountTablePath));

// The mounts that show the directories of `path` (absolute and normal), from the mount at "/"
// down to the one that shows `path` itself; at each mount point the mount seen there, the
// last of those stacked on it, and none that a later mount on a directory above it hides.
// Empty when the table has no single mount at "/" (a process whose root directory is no mount
// point sees none).
std::vector<const Mount*> mounts_along(const std::vector<Mount>& table, std::string_view path);

}  // namespace ks
