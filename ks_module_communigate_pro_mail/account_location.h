// The account's location: the account directory that the server names with its symbolic
// links followed, and whether a restore writes into the live store below the base directory
// that the management script names (management_script.h). The module's members that connect,
// ask the server and make the in-place test are defined in account_location.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/mount_table.h"

namespace cgmail {

// POSIX normalisation that also folds a leading "//" into "/".
std::string normalize_absolute(std::string_view path);

// Sets `resolved` to `path` made absolute against the working directory and normalised, with
// the last component followed while it is a symbolic link (a relative target is read against
// the link's directory), at most `max_hops` times. Returns true; false, with `error` saying
// so, when links remain after that (`resolved` is then the path reached so far).
bool resolve_mailbox_path(const std::string& path, std::string* resolved, std::string* error, int max_hops = 40);

// True when the account directory recorded at backup (`recorded_path`) lies directly in
// `work_directory`: the normalised parent of the one and the normalised other are the same
// text (also once the white space that the -e string drops, by its own rule, is dropped
// from the work directory) or, when both exist, the same directory on disk. False for an
// empty recorded path.
bool restores_in_place(const std::string& recorded_path, const std::string& work_directory);

// True when `path` (made absolute, the symbolic links of its existing part resolved) or one
// of the directories above it is the directory `directory` itself, compared by device and
// inode, so that a bind mount or a link to it counts as well; a path that does not exist
// yet is judged by its existing ancestors. False when either is empty or `directory` is no
// existing directory.
bool lies_in_directory(const std::string& path, const std::string& directory);

// Whether `path` lies in the live store below the base directory `base_folder`: inside
// when it, or a directory above it, is (by device and inode, so that a bind mount or a link
// counts too) the base directory itself (see lies_in_directory), a directory that a mount
// inside the store shows (see store_mount_points), or one of the store's directories that
// hold accounts: <base>/Accounts, <base>/Domains, each domain directory in the latter, and the
// account subdirectories ("*.sub") and storage mount points ("*.mnt") in any of these, however
// deep they nest; a storage mount point in Domains holds domains as Domains does. Inside at
// once when the path, its links resolved, leads through <base>, <base>/Accounts or
// <base>/Domains, their links resolved. Otherwise a real directory below these is not there,
// unless a mount shows it at another path: every mount point inside the store that may show
// a directory found elsewhere is opened and searched below as a followed link is; every
// directory that holds accounts is opened only when a mount on the path may show one of them
// (mounts_may_show_store), or when the mount table, the path or a root can't be told. Else
// Accounts and Domains are listed once each, and the storage mount points in Domains, and
// only their entries that are symbolic links (or whose type the listing does not give) are
// opened, each searched below as a whole; so a link inside a real domain directory or a real
// "*.sub" or "*.mnt" directory of accounts is not followed. What is not there, or is no
// directory, holds no account; when one of the directories opened or listed can't be for any
// other reason (too many open files, an I/O error, a stale handle, a link loop) and the path
// was not found inside, the answer is kUnknown, with `reason` (when given) naming the
// directory and the failure. Outside when either is empty or `base_folder` is not there.
enum class LiveStore { kOutside, kInside, kUnknown };
LiveStore lies_in_live_store(const std::string& path, const std::string& base_folder, std::string* reason = nullptr);

// Whether a mount on the path `work` may show, at `work` or above it, one of `store_roots` or
// a directory reached from one through directory entries (mount points among them, links
// not) at another path than the one the roots lead to, as the mount table `table` tells.
// `work` and the roots are absolute normal paths with their links resolved. Such a directory
// lies on the file system of a root or on one mounted at or below a root. A mount shows each
// directory of its file system at one path only, so the mount that shows a root and those
// mounted at or below one show none elsewhere; any other mount of the latter file systems
// may; so may any other mount of a root's file system (a bind mount, or that file system
// mounted twice), unless all it shows on the path is its file system's root directory, which
// no entry leads to. True also when the table tells no mounts along one of the paths (see
// ks::mounts_along). A mount inside the store may itself show there a directory that the
// mount of a root shows at its own path (a domain bound in from the store's own disk): that
// is not told here, but by opening the mount point (store_mount_points).
bool mounts_may_show_store(const std::vector<ks::Mount>& table, const std::string& work,
                           const std::vector<std::string>& store_roots);

// A mount point inside the store, and what the store keeps there: accounts (a domain, or a
// "*.sub" or "*.mnt" directory below Accounts or a domain), domains (a storage mount point in
// Domains, which may also be a domain so named), or neither (another directory of the base
// directory, an account's own directory).
struct StoreMountPoint {
  std::string path;
  bool holds_accounts = false;
  bool holds_domains = false;
};

// The mount points of `table` that lie below the base directory `base`, or below `accounts`
// or `domains` (<base>/Accounts and <base>/Domains), at any depth, other than these three
// themselves, and that may show there a directory found at another path too: all but those
// that show the root directory of a file system that no other mount of the table shows. The
// paths are absolute and normal, with their links resolved; an empty one is not there. In
// the table's order, each mount point once.
std::vector<StoreMountPoint> store_mount_points(const std::vector<ks::Mount>& table, const std::string& base,
                                               const std::string& accounts, const std::string& domains);

// True when the base directory `base_folder` can tell where a restore lands: an absolute
// path of an existing directory.
bool usable_base_folder(const std::string& base_folder);

}  // namespace cgmail
