// Feeds hostile granular lists to the restore planner and the stub name reader, against a
// scratch work directory made once (data files, a stub, links in and out of it). Judged
// without the planner's own path rules:
// - a line is read as the archiver reads it (lexical normalisation of std::filesystem, the
//   leading "/" dropped): a data file that a line names, or whose directory a line names, is
//   listed;
// - a planned stub is the archiver's reading of a stub line, and every stub line is either
//   planned or counted as skipped;
// - a data file is to be removed exactly when nothing is there and it is not listed, and
//   already present exactly when a regular file is there and it is not listed, "there" taken
//   from the work directory's tree as it was read before any input;
// - once the release's removal of what the plan marks has run, the tree is the same, entry by
//   entry, by identity and bytes: only data files that were not there are ever removed;
// - the lines added to the list name each removal once, and the extended list plans none.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ks_module_communigate_pro_mail/granular_list.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "granular_list_fuzz: %s\n", what);
  std::abort();
}

// One entry of the work directory's tree: what it is, which file it is, and what it holds
// (a regular file's bytes, a link's target).
struct TreeEntry {
  fs::file_type type = fs::file_type::none;
  dev_t device = 0;
  ino_t inode = 0;
  std::string content;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;  // relative path "a/b" -> entry

// Every entry below `root`, links not followed.
Tree read_tree(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    require(::lstat(it->path().c_str(), &st) == 0, "lstat in the scratch tree");
    TreeEntry entry{it->symlink_status().type(), st.st_dev, st.st_ino, {}};
    if (entry.type == fs::file_type::regular) {
      std::ifstream in(it->path(), std::ios::binary);
      entry.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (entry.type == fs::file_type::symlink) {
      entry.content = fs::read_symlink(it->path()).string();
    }
    require(tree.emplace(it->path().lexically_relative(root).string(), std::move(entry)).second, "one entry twice");
  }
  return tree;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  require(static_cast<bool>(out), "scratch file");
}

// The work directory of a restore: an account's sliced mailbox with data files and a stub, a
// text mailbox, a directory where a data file could be, and links (one to a data file beside
// it, one out of the work directory).
struct Scratch {
  std::string root;
  ks::UniqueFd fd;
  Tree tree;  // as it was before any input
};

const Scratch& scratch() {
  static const Scratch* made = [] {
    char pattern[] = "/dev/shm/granular_list_fuzz.XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "scratch directory");
    auto* s = new Scratch{pattern, {}, {}};
    const fs::path wd(s->root);
    fs::create_directories(wd / "user" / "INBOX.mslc" / "data03");
    write_file(wd / "user" / "INBOX.mslc" / "data01", "\x01\x01\x01 X 47 2022\nbody\n");
    write_file(wd / "user" / "INBOX.mslc" / "data09", "\x01\x01\x01 X 9 1\nnine\n");
    write_file(wd / "user" / "INBOX.mslc" / "47|2022|data01.kscp", "");
    write_file(wd / "user" / "INBOX.mbox", "From <>(_-1) Wed Oct 19\n");
    fs::create_symlink("data01", wd / "user" / "INBOX.mslc" / "data02");
    fs::create_symlink("/etc", wd / "user" / "out");
    s->fd = cgmail::open_work_directory(s->root);
    require(s->fd.is_open(), "scratch directory open");
    s->tree = read_tree(wd);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch().root, ignored);
    });
    return s;
  }();
  return *made;
}

// The path below the work directory that `line` names as the archiver reads it ("a/b"; "" the
// work directory itself), or nullopt when it climbs above it.
std::optional<std::string> archiver_path(std::string_view line) {
  const bool absolute = line.starts_with('/');
  std::string normal = fs::path(std::string(line)).lexically_normal().string();
  if (absolute) {
    normal.erase(0, normal.find_first_not_of('/') == std::string::npos ? normal.size() : normal.find_first_not_of('/'));
  } else if (normal == ".." || normal.starts_with("../")) {
    return std::nullopt;
  }
  if (normal == ".") normal.clear();
  while (normal.ends_with('/')) normal.pop_back();
  return normal;
}

// True when `line` names a stub as the archiver reads it: the last component of its normal
// form ends in ".kscp" ("a/s.kscp/." names "a/s.kscp"; "a/s.kscp/.." names "a").
bool names_stub(std::string_view line) {
  std::string normal = fs::path(std::string(line)).lexically_normal().string();
  while (normal.ends_with('/')) normal.pop_back();
  const std::string_view name = ks::last_component(normal);
  return name != ".." && name.ends_with(".kscp");
}

bool holds_control_byte(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

// `line` without the control bytes and blanks at its end.
std::string_view without_trailing_controls(std::string_view line) {
  while (!line.empty() && (holds_control_byte(line.substr(line.size() - 1)) || ks::is_white_space(line.back()))) {
    line.remove_suffix(1);
  }
  return line;
}

// The paths the lines name: each line read as a whole and, for a reader that stops at a NUL,
// up to its first NUL. Lines as the module splits and trims them, and raw, split at line
// feeds only, as a plain line reader gives them.
std::set<std::string> listed_paths(std::string_view list) {
  std::set<std::string> listed;
  auto add = [&listed](std::string_view line) {
    for (std::string_view reading : {line, line.substr(0, line.find('\0'))}) {
      if (reading.empty()) continue;
      if (std::optional<std::string> path = archiver_path(reading)) listed.insert(*path);
    }
    // A stub line with control bytes (and blanks) after the stub's name chooses that stub.
    const std::string_view bare = without_trailing_controls(line);
    if (bare.size() < line.size() && names_stub(bare)) {
      if (std::optional<std::string> path = archiver_path(bare)) listed.insert(*path);
    }
  };
  for (std::string_view line : ks::split_lines(list)) add(ks::trim(line));
  for (std::string_view line : ks::split(list, '\n')) add(line);
  return listed;
}

// True when `path` or a directory above it, the work directory included, is listed.
bool is_listed(const std::string& path, const std::set<std::string>& listed) {
  fs::path current(path);
  for (;;) {
    if (listed.contains(current.string())) return true;
    if (current.empty()) return false;
    current = current.parent_path();
  }
}

// What stands at `path` in `tree`: a regular file, nothing (a name on the way, or the last,
// is missing, every one before it a directory), or something else (another type there, or a
// link, a file or a name longer than any directory holds on the way).
enum class AtPath { kRegular, kAbsent, kOther };
AtPath at_path(const std::string& path, const Tree& tree) {
  std::string prefix;
  std::vector<std::string_view> parts = ks::split(path, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() > NAME_MAX) return AtPath::kOther;
    prefix += (i == 0 ? "" : "/") + std::string(parts[i]);
    auto found = tree.find(prefix);
    if (found == tree.end()) return AtPath::kAbsent;
    if (i + 1 == parts.size()) return found->second.type == fs::file_type::regular ? AtPath::kRegular : AtPath::kOther;
    if (found->second.type != fs::file_type::directory) return AtPath::kOther;
  }
  return AtPath::kOther;  // no components: the work directory itself
}

// The release's removal of a data file restored only for filling: the regular file reached
// below the work directory without following a link.
void remove_as_the_release_does(int work_fd, const std::string& relative_path) {
  const ks::EntryBelow entry = ks::find_entry_below(work_fd, relative_path);
  if (!entry.directory.reached()) return;
  struct stat st {};
  if (::fstatat(entry.directory.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return;
  }
  (void)::unlinkat(entry.directory.fd.get(), entry.name.c_str(), 0);
}

void check_keys(std::string_view line) {
  const cgmail::StubKeys keys = cgmail::stub_keys(line);
  const std::string_view name = ks::last_component(line);
  require(keys.message_id.find('|') == std::string::npos && keys.key.find('|') == std::string::npos &&
              keys.data_file_name.find('|') == std::string::npos,
          "a stub key holds the separator");
  require(keys.message_id.find('/') == std::string::npos && keys.data_file_name.find('/') == std::string::npos,
          "a stub key holds a path separator");
  require(name.starts_with(keys.message_id), "the message id is not the name's first field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  const Scratch& wd = scratch();
  const std::set<std::string> listed = listed_paths(list);

  // The stubs the archiver restores for the stub lines; the lines the plan must take or count.
  std::set<std::string> stub_paths;
  std::size_t stub_lines = 0;
  std::size_t control_lines = 0;  // control-byte lines that are no stub line
  for (std::string_view line : ks::split_lines(list)) {
    line = ks::trim(line);
    check_keys(line);
    const bool control = holds_control_byte(line);
    // A line cut at a NUL names a stub to a reader of C strings, and one with control bytes
    // (and blanks) after the stub's name names it to the operator: chosen too, and counted.
    const std::string_view bare = without_trailing_controls(line);
    if (!names_stub(line) && !(control && (names_stub(line.substr(0, line.find('\0'))) || names_stub(bare)))) {
      control_lines += control ? 1 : 0;
      continue;
    }
    ++stub_lines;
    if (std::optional<std::string> path = archiver_path(line); path && !control) stub_paths.insert(*path);
  }

  const cgmail::GranularPlan plan = cgmail::plan_granular_restore(list, wd.fd.get());
  const cgmail::GranularInfo& info = plan.info;
  require(info.sliced_mails.size() == info.data_files_info.size(), "a stub without its data file record");
  // Every stub line is planned or passed over with a warning; the stubs passed over are counted
  // once each, however many lines name them, and not at all when another line plans them.
  const std::size_t planned = info.sliced_mails.size();
  require(planned <= stub_lines, "more stubs planned than stub lines");
  const std::size_t passed_over = stub_lines - planned;
  require(plan.warnings.size() == passed_over + control_lines, "a line passed over without a warning");
  require(plan.skipped_stubs <= passed_over, "a stub counted that no line passed over");
  std::set<std::string> unplanned = stub_paths;
  for (const std::string& stub : info.sliced_mails) unplanned.erase(stub);
  require(plan.skipped_stubs >= unplanned.size(), "a stub line neither planned nor counted");

  std::set<std::string> to_remove;
  for (std::size_t i = 0; i < info.sliced_mails.size(); ++i) {
    const std::string& stub = info.sliced_mails[i];
    const cgmail::DataFilesMap& record = info.data_files_info[i];
    require(stub_paths.contains(stub), "a planned stub that is no stub line as the archiver reads it");
    require(cgmail::is_safe_relative(stub) && cgmail::is_safe_relative(record.d_f_relative_path),
            "a planned path outside the work directory");
    require(!record.d_f_name.empty() && record.d_f_name != "." && record.d_f_name != ".." &&
                record.d_f_name.find('/') == std::string::npos,
            "a data file name that names no file");
    require(record.d_f_relative_path == fs::path(stub).replace_filename(record.d_f_name).string(),
            "a data file away from its stub");
    const bool listed_file = is_listed(record.d_f_relative_path, listed);
    const AtPath there = at_path(record.d_f_relative_path, wd.tree);
    require(record.to_remove == (there == AtPath::kAbsent && !listed_file),
            "a data file to be removed that is there or listed, or one not there and not listed that is kept");
    require(record.already_present == (there == AtPath::kRegular && !listed_file),
            "a data file taken as already present that is not, or the reverse");
    if (record.to_remove) to_remove.insert(record.d_f_relative_path);
  }

  // The release removes what the plan marks; whatever was there before stays as it was.
  for (const std::string& path : to_remove) remove_as_the_release_does(wd.fd.get(), path);
  require(read_tree(wd.root) == wd.tree, "a file of the work directory was removed or changed");

  const std::string additions = cgmail::granular_list_additions(info, list);
  require(additions.empty() == to_remove.empty(), "additions without removals, or the reverse");
  if (additions.empty()) return 0;
  require(additions.back() == '\n', "additions not ended by a line feed");
  const bool glued = !list.empty() && list.back() != '\n';
  require(additions.starts_with('\n') == glued, "the first addition glued to the list's last line");
  std::multiset<std::string> added;
  const std::string_view added_lines = std::string_view(additions).substr(glued ? 1 : 0, additions.size() - glued - 1);
  for (std::string_view line : ks::split(added_lines, '\n')) added.emplace(line);
  require(added == std::multiset<std::string>(to_remove.begin(), to_remove.end()), "additions other than the removals");

  // The archiver reads the list with the additions: a data file it is told of is listed then.
  // Only paths that a trimmed line keeps as they are can be listed again.
  const std::string extended = std::string(list) + additions;
  const cgmail::GranularPlan again = cgmail::plan_granular_restore(extended, wd.fd.get());
  require(again.info.sliced_mails == info.sliced_mails, "the added lines changed the stubs");
  for (const cgmail::DataFilesMap& record : again.info.data_files_info) {
    if (record.to_remove) {
      require(ks::trim(record.d_f_relative_path) != record.d_f_relative_path ||
                  record.d_f_relative_path.find_first_of("\r\n") != std::string::npos,
              "a data file still to be removed after it was listed");
    }
  }
  return 0;
}
