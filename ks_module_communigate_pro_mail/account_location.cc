// The account's location; see account_location.h.
#include "ks_module_communigate_pro_mail/account_location.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "MailCLI/connection.h"
#include "MailCLI/errors.h"
#include "ks_module_communigate_pro_mail/communigate_mail_module.h"
#include "ks_module_communigate_pro_mail/management_script.h"
#include "ks_module_communigate_pro_mail/resource_text.h"
#include "ks_modules_common/core/components/kestrune_codes.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"
#include "ks_modules_common/structs/module_arguments.h"

namespace cgmail {

using Codes = ks::KSCodes;

namespace {

// A directory's identity on disk.
struct Identity {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

// A directory walk upwards ends at the root, where ".." is the directory itself; this many
// steps is far beyond any real tree.
constexpr int kMaxDepth = 1 << 16;

// The identities of `path` (made absolute, the symbolic links of its existing part resolved)
// and of every existing directory above it. The directories above are also found from the
// directory itself, through "..", as the kernel finds them: the resolved path may be too long
// to be written (a link to a deep directory), and then the text of the path alone would lose
// the directories its links lead through.
std::set<Identity> identities_up_from(const std::string& path) {
  std::error_code error;
  std::string current = std::filesystem::weakly_canonical(path, error).string();
  if (error) current = normalize_absolute(path);
  std::set<Identity> identities;
  for (;;) {
    if (struct stat st {}; ::stat(current.c_str(), &st) == 0) identities.insert(identity_of(st));
    if (current.empty() || current == "/") break;
    current = parent_part(current);
    if (current.empty()) current = "/";
  }
  // The deepest part of the path, as given, that can be opened: a directory not made yet
  // lies below it.
  std::string named = path;
  ks::UniqueFd at;
  while (!named.empty()) {
    at = ks::UniqueFd(::open(named.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.is_open()) break;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    const std::size_t slash = named.rfind('/');
    if (slash == std::string::npos || named == "/") break;
    named.erase(slash == 0 ? 1 : slash);
  }
  std::optional<Identity> below;
  for (int step = 0; at.is_open() && step < kMaxDepth; ++step) {
    struct stat st {};
    if (::fstat(at.get(), &st) != 0 || identity_of(st) == below) break;  // the root: ".." is itself
    identities.insert(identity_of(st));
    below = identity_of(st);
    at = ks::UniqueFd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return identities;
}

// What a directory of the store holds: accounts (Accounts, a domain, an account subdirectory
// "*.sub" or a storage mount point "*.mnt" in any of these), or domains (Domains, and a
// storage mount point in it).
enum class Holds { kAccounts, kDomains };

// Walks the directories of the store, from the open directory `directory` down, and says
// whether one of them is among `wanted`. Each directory is searched once for what it holds
// (`visited`), so a link that leads back up does not loop. What can't be looked at (an entry
// that can't be opened for another reason than that it is not there or no directory, a
// listing that fails) is remembered in `failure()`: a wanted directory may lie behind it.
// With `links_only`, a listing opens only its entries that are symbolic links, or whose type
// the listing does not tell, and, in a directory of domains, its storage mount points, whose
// domains are listed the same way; below such a link every directory of the store is opened.
class AccountHomes {
 public:
  explicit AccountHomes(const std::set<Identity>& wanted) : wanted_(wanted) {}

  // True when `directory` (named `shown`) is wanted, or one of the directories below it that
  // hold accounts or domains (`holds` tells which it holds itself), however deep.
  bool search(const ks::UniqueFd& directory, const std::string& shown, Holds holds, bool links_only = false) {
    const std::optional<Identity> identity = identity_at(directory, shown);
    if (!identity) return false;
    if (wanted_.contains(*identity)) return true;
    // A search of all its entries serves in place of a search of its links only.
    if (visited_.contains({*identity, holds, false}) || !visited_.insert({*identity, holds, links_only}).second) {
      return false;
    }
    return any_entry(directory, shown, holds, links_only);
  }

  // True when `directory` (named `shown`) itself is wanted.
  bool is_wanted(const ks::UniqueFd& directory, const std::string& shown) {
    const std::optional<Identity> identity = identity_at(directory, shown);
    return identity && wanted_.contains(*identity);
  }

  // The first directory that could not be looked at, and why; empty when none.
  const std::string& failure() const { return failure_; }

  // Remembers that `shown` could not be looked at, for errno.
  void fail(const std::string& shown) {
    if (failure_.empty()) failure_ = fmt::format("'{}': {}", ks::escape_for_log(shown), std::strerror(errno));
  }

 private:
  std::optional<Identity> identity_at(const ks::UniqueFd& directory, const std::string& shown) {
    struct stat st {};
    if (::fstat(directory.get(), &st) == 0) return identity_of(st);
    fail(shown);
    return std::nullopt;
  }

  bool any_entry(const ks::UniqueFd& directory, const std::string& shown, Holds holds, bool links_only) {
    // The listing gets a descriptor of its own: closedir closes it.
    const int copy = ::dup(directory.get());
    if (copy < 0) {
      fail(shown);
      return false;
    }
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
      fail(shown);
      ::close(copy);
      return false;
    }
    ::rewinddir(listing);
    bool found = false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        if (errno != 0) fail(shown);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Every entry of a directory of domains is a domain; a storage mount point there holds
      // domains as well (a domain's own name may end so too).
      const bool storage = name.ends_with(".mnt");
      if (holds == Holds::kAccounts && !storage && !name.ends_with(".sub")) continue;
      const bool linked = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
      const bool domains_listed = links_only && !linked && holds == Holds::kDomains && storage;
      if (links_only && !linked && !domains_listed) continue;
      const std::string inner_shown = ks::join_path(shown, name);
      const ks::UniqueFd inner(::openat(directory.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!inner.is_open()) {
        // Gone since it was listed, or no directory: nothing of the store lies behind it.
        if (errno != ENOENT && errno != ENOTDIR) fail(inner_shown);
        continue;
      }
      found = (!domains_listed && search(inner, inner_shown, Holds::kAccounts)) ||
              (holds == Holds::kDomains && storage && search(inner, inner_shown, Holds::kDomains, domains_listed));
      if (found) break;
    }
    ::closedir(listing);
    return found;
  }

  const std::set<Identity>& wanted_;
  std::set<std::tuple<Identity, Holds, bool>> visited_;
  std::string failure_;
};

}  // namespace

std::string normalize_absolute(std::string_view path) {
  std::string normal = ks::normalize_posix_path(path);
  if (normal.starts_with("//")) normal.erase(0, 1);
  return normal;
}

bool resolve_mailbox_path(const std::string& path, std::string* resolved, std::string* error, int max_hops) {
  std::string& current = *resolved;
  current = path;
  if (!current.starts_with('/')) {
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    current = ks::join_path(cwd, current);
  }
  current = normalize_absolute(current);
  for (int hop = 0;; ++hop) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0) return true;  // not a link (or nothing there): the path stands
    if (hop == max_hops) {
      *error = fmt::format("more than {} symbolic links", max_hops);
      return false;
    }
    std::string_view link_target(target, static_cast<std::size_t>(length));
    current = normalize_absolute(ks::join_path(parent_part(current).empty() ? "/" : parent_part(current), link_target));
  }
}

bool restores_in_place(const std::string& recorded_path, const std::string& work_directory) {
  if (recorded_path.empty() || work_directory.empty()) return false;
  const std::string account = normalize_absolute(recorded_path);
  const std::string parent = parent_part(account);
  if (parent.empty()) return false;
  const std::string work = normalize_absolute(work_directory);
  if (parent == work) return true;
  // The setting reaches a restore through the -e string, which loses all white space: a
  // live account below a directory with blanks must still count as in place, or the
  // archiver would write under the running server. The same rule as the -e string's, or a
  // blank that only one of them knows would make the two differ.
  if (parent == ks::remove_whitespace(work)) return true;
  struct stat parent_stat {};
  struct stat work_stat {};
  return ::stat(parent.c_str(), &parent_stat) == 0 && ::stat(work.c_str(), &work_stat) == 0 &&
         parent_stat.st_dev == work_stat.st_dev && parent_stat.st_ino == work_stat.st_ino;
}

bool lies_in_directory(const std::string& path, const std::string& directory) {
  if (path.empty() || directory.empty()) return false;
  struct stat outer {};
  if (::stat(directory.c_str(), &outer) != 0 || !S_ISDIR(outer.st_mode)) return false;
  // By identity, not by text: a bind mount or a second link to the store names the same
  // directory under another path.
  return identities_up_from(path).contains(identity_of(outer));
}

namespace {

// True when `path` is `directory` or lies below it (both absolute and normal).
bool lies_at_or_below(std::string_view path, std::string_view directory) {
  return path.starts_with(directory) &&
         (path.size() == directory.size() || directory.ends_with('/') || path[directory.size()] == '/');
}

// How far the store must be searched for the work directory.
enum class StoreReach {
  kInside,     // its path, links resolved, leads through a root of the store: no search
  kLinks,      // only the links among the entries of Accounts and Domains can lead there
  kEverything  // a mount may show a directory of the store there, or that can't be told
};

struct StoreSearch {
  StoreReach reach = StoreReach::kEverything;
  std::vector<StoreMountPoint> mount_points;  // the mount points inside the store to open besides
};

// The search that tells whether `path` lies in the store below `base_folder`, from the mount
// table and the paths of the work directory and of the store's roots (<base>, <base>/Accounts
// and <base>/Domains), their links resolved. Without a mount that shows the store's
// directories at another path than their own, a real directory of the store is the work
// directory or above it only when the work directory's path leads through a root: a
// directory reached from a root through real directories lies below that root. Anywhere else
// only a link can lead, or a mount inside the store that shows a directory found elsewhere.
StoreSearch store_search(const std::string& path, const std::string& base_folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return {};
  const std::string work = normalize_absolute(canonical.string());
  std::vector<std::string> roots;
  std::string resolved_roots[3];
  const std::string named_roots[3] = {base_folder, ks::join_path(base_folder, "Accounts"),
                                      ks::join_path(base_folder, "Domains")};
  for (int i = 0; i < 3; ++i) {
    // What is not there holds no account, as in the search.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(named_roots[i].c_str(), nullptr), &std::free);
    if (resolved == nullptr && errno != ENOENT && errno != ENOTDIR) return {};
    if (resolved == nullptr) continue;
    if (lies_at_or_below(work, resolved.get())) return {StoreReach::kInside, {}};
    resolved_roots[i] = resolved.get();
    roots.emplace_back(resolved.get());
  }
  const std::optional<std::vector<ks::Mount>> table = ks::read_mount_table();
  if (!table) return {};
  StoreSearch search;
  search.reach = mounts_may_show_store(*table, work, roots) ? StoreReach::kEverything : StoreReach::kLinks;
  search.mount_points = store_mount_points(*table, resolved_roots[0], resolved_roots[1], resolved_roots[2]);
  return search;
}

// What a directory of the store holds, as the search takes it.
struct Role {
  bool accounts = false;
  bool domains = false;
};

// What the store keeps in the directory that the components of `relative` lead to from a
// directory that keeps `role`: a domain in a directory of domains holds accounts, and so does
// a storage mount point there, which holds domains too; an account subdirectory or a storage
// mount point in a directory that holds accounts holds accounts. Anything else holds neither.
Role role_below(Role role, std::string_view relative) {
  for (std::string_view part : ks::path_components(relative)) {
    const bool storage = part.ends_with(".mnt");
    role = Role{role.domains || (role.accounts && (storage || part.ends_with(".sub"))), role.domains && storage};
  }
  return role;
}

}  // namespace

bool mounts_may_show_store(const std::vector<ks::Mount>& table, const std::string& work,
                           const std::vector<std::string>& store_roots) {
  std::set<const ks::Mount*> showing;  // the mounts that show the roots, or are mounted at or below one
  std::set<dev_t> holding;             // the file systems of the roots
  std::set<dev_t> inside;              // those mounted at or below a root
  for (const std::string& root : store_roots) {
    const std::vector<const ks::Mount*> along = ks::mounts_along(table, root);
    if (along.empty()) return true;
    showing.insert(along.back());
    holding.insert(along.back()->device);
    for (const ks::Mount& mount : table) {
      if (!lies_at_or_below(mount.mount_point, root)) continue;
      showing.insert(&mount);
      inside.insert(mount.device);
    }
  }
  const std::vector<const ks::Mount*> along = ks::mounts_along(table, work);
  if (along.empty()) return true;
  for (std::size_t i = 0; i < along.size(); ++i) {
    const ks::Mount& mount = *along[i];
    // A mount shows each directory of its file system at one path: one that shows a root,
    // or is mounted below one, shows the store's directories where the roots' paths lead.
    if (showing.contains(&mount)) continue;
    if (inside.contains(mount.device)) return true;
    if (!holding.contains(mount.device)) continue;
    // It shows the directories of the path from its mount point down to the next mount
    // point, or to `work`. No entry below a root leads to a file system's root directory;
    // a mount at or below a root does, and its file system is in `inside`.
    const bool only_its_root = mount.root == "/" && (i + 1 < along.size()
                                                         ? parent_part(along[i + 1]->mount_point) == mount.mount_point
                                                         : work == mount.mount_point);
    if (!only_its_root) return true;
  }
  return false;
}

std::vector<StoreMountPoint> store_mount_points(const std::vector<ks::Mount>& table, const std::string& base,
                                               const std::string& accounts, const std::string& domains) {
  const std::pair<const std::string*, Role> roots[] = {
      {&base, Role{}}, {&accounts, Role{true, false}}, {&domains, Role{false, true}}};
  // Mounts per file system and the paths taken so far, each asked once per mount: a table
  // may hold many thousand bind mounts inside the store.
  std::unordered_map<dev_t, std::size_t> mounts_of_device;
  for (const ks::Mount& mount : table) ++mounts_of_device[mount.device];
  std::unordered_set<std::string_view> taken;
  std::vector<StoreMountPoint> points;
  for (const ks::Mount& mount : table) {
    const std::string& at = mount.mount_point;
    if (at == accounts || at == domains || taken.contains(at)) continue;
    bool inside = false;
    Role role;
    for (const auto& [root, root_role] : roots) {
      if (root->empty() || at == *root || !lies_at_or_below(at, *root)) continue;
      inside = true;
      const Role below = role_below(root_role, std::string_view(at).substr(root->size()));
      role = Role{role.accounts || below.accounts, role.domains || below.domains};
    }
    if (!inside) continue;
    // A mount of a file system's root directory that no other mount shows shows nothing
    // that another path leads to.
    if (mount.root == "/" && mounts_of_device[mount.device] < 2) continue;
    taken.insert(at);
    points.push_back(StoreMountPoint{at, role.accounts, role.domains});
  }
  return points;
}

LiveStore lies_in_live_store(const std::string& path, const std::string& base_folder, std::string* reason) {
  if (path.empty() || base_folder.empty()) return LiveStore::kOutside;
  if (lies_in_directory(path, base_folder)) return LiveStore::kInside;
  const StoreSearch search = store_search(path, base_folder);
  if (search.reach == StoreReach::kInside) return LiveStore::kInside;
  // Every directory that holds accounts is opened only when a mount may show one here;
  // otherwise Accounts and Domains are listed once each, and only their links followed.
  const bool links_only = search.reach == StoreReach::kLinks;
  const std::set<Identity> wanted = identities_up_from(path);
  AccountHomes homes(wanted);
  // What is not there, or is no directory, holds no account; any other failure to look
  // leaves the answer open.
  auto open_below = [&homes](int at, const char* name, const std::string& shown) {
    ks::UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open() && errno != ENOENT && errno != ENOTDIR) homes.fail(shown);
    return fd;
  };
  auto answer = [&](bool inside) {
    if (inside) return LiveStore::kInside;
    if (homes.failure().empty()) return LiveStore::kOutside;
    if (reason != nullptr) *reason = homes.failure();
    return LiveStore::kUnknown;
  };
  // A mount inside the store may show there a directory found elsewhere, the work directory
  // or one above it: each is searched below as a followed link is.
  for (const StoreMountPoint& point : search.mount_points) {
    const ks::UniqueFd shown = open_below(AT_FDCWD, point.path.c_str(), point.path);
    if (!shown.is_open()) continue;
    if (homes.is_wanted(shown, point.path) ||
        (point.holds_accounts && homes.search(shown, point.path, Holds::kAccounts)) ||
        (point.holds_domains && homes.search(shown, point.path, Holds::kDomains))) {
      return answer(true);
    }
  }
  const ks::UniqueFd base = open_below(AT_FDCWD, base_folder.c_str(), base_folder);
  if (!base.is_open()) return answer(false);
  // The accounts of the main domain lie in Accounts, those of the other domains in a
  // directory of each domain in Domains or in a storage mount point there; any of them may
  // spread its accounts over account subdirectories and storage mount points. A bind mount
  // of any one of these is the live store too.
  const std::string accounts_shown = ks::join_path(base_folder, "Accounts");
  const ks::UniqueFd accounts = open_below(base.get(), "Accounts", accounts_shown);
  if (accounts.is_open() && homes.search(accounts, accounts_shown, Holds::kAccounts, links_only)) return answer(true);
  const std::string domains_shown = ks::join_path(base_folder, "Domains");
  const ks::UniqueFd domains = open_below(base.get(), "Domains", domains_shown);
  if (!domains.is_open()) return answer(false);
  return answer(homes.search(domains, domains_shown, Holds::kDomains, links_only));
}

bool usable_base_folder(const std::string& base_folder) {
  struct stat st {};
  return base_folder.starts_with('/') && ::stat(base_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------
// The module's members

std::pair<int, std::unique_ptr<mailcli::Server>> CommunigateMailModule::cg_connector() {
  auto server = std::make_unique<mailcli::Server>(server_address, server_port);
  try {
    server->connect();
  } catch (const mailcli::ConnectionTimeOut& error) {
    KS_LOG_ERROR("CommuniGate connection error. Reason: {}", error.what());
    return {Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE, std::move(server)};
  } catch (const mailcli::SocketError& error) {
    KS_LOG_ERROR("CommuniGate connection error. Reason: {}", error.what());
    return {Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE, std::move(server)};
  }
  try {
    server->login(admin_login, admin_password);
  } catch (const mailcli::FailedLogin& error) {
    KS_LOG_ERROR("CommuniGate authentication error. Reason: {}", error.what());
    return {Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE, std::move(server)};
  }
  return {Codes::KS_MODULE_NO_ERROR, std::move(server)};
}

std::string CommunigateMailModule::get_user_mailbox_path(const std::string& domain, const std::string& user_email) {
  auto [code, server] = cg_connector();
  if (code != Codes::KS_MODULE_NO_ERROR) return {};
  mailcli::CLIResponse domain_location = server->get_domain_location(domain);
  mailcli::CLIResponse account_location = server->get_account_location(user_email);
  server->disconnect();

  auto location_text = [](const mailcli::CLIResponse& reply, std::string_view command) {
    if (!reply.body.is_text()) {
      throw std::runtime_error(fmt::format("{} answered with a {} instead of a path", command,
                                           mailcli::kind_name(reply.body.kind())));
    }
    return reply.body.as_text().str();
  };
  std::string joined = ks::join_path(ks::join_path(get_base_folder(), location_text(domain_location, "GETDOMAINLOCATION")),
                                     location_text(account_location, "GETACCOUNTLOCATION"));
  std::string path;
  // Too many links is no failure of the backup: the path reached so far is archived.
  if (std::string error; !resolve_mailbox_path(joined, &path, &error)) {
    KS_LOG_WARNING("Too many symbolic links below the mailbox path: '{}'", path);
  }
  return path;
}

std::string CommunigateMailModule::read_file_or_end(const std::string& path, std::string_view what,
                                                    std::size_t max_size) {
  std::string bytes;
  if (std::string error; !read_file_bytes(path, max_size, &bytes, &error)) {
    KS_LOG_ERROR("Unable to read {} '{}': {}", what, path, error);
    ks::end_process(Codes::KS_MODULE_ERROR_WRONG_OPERATION);
  }
  return bytes;
}

std::string CommunigateMailModule::get_base_folder() {
  return base_folder_from_script(read_file_or_end(cgate_management_script, "the management script", kMaxManagementScriptSize));
}

CommunigateMailModule::InPlace CommunigateMailModule::restores_into_live_store(const std::string& recorded_path) {
  if (restores_in_place(recorded_path, arguments.work_directory)) return InPlace::kYes;
  // The setting alone is not enough: a run by hand, or one that lost the setting, would
  // write under the running server. A base directory that is no absolute path of an
  // existing directory tells nothing about where the restore lands.
  std::string script;
  std::string problem;
  std::string base_folder;
  LiveStore store = LiveStore::kUnknown;
  if (std::string error; !read_file_bytes(cgate_management_script, kMaxManagementScriptSize, &script, &error)) {
    problem = fmt::format("the management script '{}' could not be read: {}", cgate_management_script, error);
  } else if (base_folder = base_folder_from_script(script); base_folder.empty()) {
    problem = fmt::format("the management script '{}' names no base directory", cgate_management_script);
  } else if (const OtherBaseFolder other = other_base_folder_setting(script, base_folder); !other.line.empty()) {
    problem = fmt::format("the management script '{}' sets the base directory to '{}' but otherwise in the line '{}'",
                          cgate_management_script, ks::escape_for_log(base_folder), ks::escape_for_log(other.line));
  } else if (const std::string doubt = base_folder_doubt(script, base_folder); !doubt.empty()) {
    problem = fmt::format("the management script '{}' {}", cgate_management_script, doubt);
  } else if (!usable_base_folder(base_folder)) {
    problem = fmt::format("the base directory '{}' that the management script '{}' names is no absolute path of an "
                          "existing directory",
                          ks::escape_for_log(base_folder), cgate_management_script);
  } else if (std::string why; (store = lies_in_live_store(arguments.work_directory, base_folder, &why)) ==
                              LiveStore::kUnknown) {
    problem = fmt::format("the live store below '{}' could not be searched: {}", ks::escape_for_log(base_folder), why);
  }
  if (!problem.empty()) {
    // Fail closed: nobody can tell whether the archiver would write under the running server.
    // A restore that goes on only because the server is stopped takes the turn on the store
    // before it looks, as an in-place restore does, and keeps it to its end: no other restore
    // starts the server under its archiver. It may write the live accounts it names as well:
    // it holds their locks, taken first as in place, so that backups and retries wait for it.
    hold_restore_accounts(recorded_path);
    if (!server_.hold_store()) return InPlace::kRefused;
    const ServerLookup server = get_cgserver_pid();
    if (server.state == ServerState::kUnknown) {
      KS_LOG_ERROR("Unable to tell whether CommuniGate server runs: {}; nothing was stopped or restored",
                   server.problem);
      return InPlace::kRefused;
    }
    if (server.state == ServerState::kRuns) {
      KS_LOG_ERROR("Unable to tell whether the restore writes into the live CommuniGate store: {}; nothing was "
                   "stopped or restored",
                   problem);
      return InPlace::kRefused;
    }
    KS_LOG_WARNING("Unable to tell whether the restore writes into the live CommuniGate store: {}; the server does "
                   "not run, so the restore goes on as one into a separate directory",
                   problem);
    return InPlace::kNo;
  }
  if (recorded_path.empty()) {
    KS_LOG_WARNING("The setting user_mailbox_path is absent: the in-place test used the CommuniGate server's base "
                   "directory '{}'",
                   base_folder);
  }
  return store == LiveStore::kInside ? InPlace::kYes : InPlace::kNo;
}

}  // namespace cgmail
