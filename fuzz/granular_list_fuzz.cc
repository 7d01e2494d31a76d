// Feeds hostile granular lists to the restore planner and the stub name reader, against a
// scratch work directory made once (a data file, a directory, links in and out of it). The
// plan may only name stubs that lie below the work directory, each with its data file beside
// it; a data file is to be removed only when it is not there and not listed; the lines added
// to the list name each of those once, and a list with them added plans no removal of them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ks_module_communigate_pro_mail/granular_list.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/text_rules.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "granular_list_fuzz: %s\n", what);
  std::abort();
}

// The work directory of a restore: an account's sliced mailbox with a data file and a stub,
// a text mailbox, and links (one to a data file beside it, one out of the work directory).
const std::string& work_directory() {
  static const std::string* root = [] {
    char pattern[] = "/dev/shm/granular_list_fuzz.XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "scratch directory");
    auto* path = new std::string(pattern);
    const fs::path wd(*path);
    fs::create_directories(wd / "user" / "INBOX.mslc");
    std::FILE* data = std::fopen((wd / "user" / "INBOX.mslc" / "data01").c_str(), "w");
    require(data != nullptr, "scratch data file");
    std::fputs("\x01\x01\x01 X 47 2022\nbody\n", data);
    std::fclose(data);
    std::fclose(std::fopen((wd / "user" / "INBOX.mslc" / "47|2022|data01.kscp").c_str(), "w"));
    std::fclose(std::fopen((wd / "user" / "INBOX.mbox").c_str(), "w"));
    fs::create_symlink("data01", wd / "user" / "INBOX.mslc" / "data02");
    fs::create_symlink("/etc", wd / "user" / "out");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*root, ignored);
    });
    return path;
  }();
  return *root;
}

// True when anything at all, a link included, stands at `path`.
bool is_there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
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
  const std::string& wd = work_directory();

  std::set<std::string> listed;
  // Lines the plan must either take or warn of: the stub lines, and every line holding a
  // control byte, which is passed over whatever it names.
  std::size_t judged_lines = 0;
  for (std::string_view line : ks::split_lines(list)) {
    line = ks::trim(line);
    listed.insert(without_trailing_slashes(line));
    const bool control = std::any_of(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
    if (control || line.ends_with(".kscp")) ++judged_lines;
    check_keys(line);
  }

  const cgmail::GranularPlan plan = cgmail::plan_granular_restore(list, wd);
  const cgmail::GranularInfo& info = plan.info;
  require(info.sliced_mails.size() == info.data_files_info.size(), "a stub without its data file record");
  require(info.sliced_mails.size() + plan.warnings.size() == judged_lines, "a stub line neither planned nor warned of");
  std::set<std::string> to_remove;
  for (std::size_t i = 0; i < info.sliced_mails.size(); ++i) {
    const std::string& stub = info.sliced_mails[i];
    const cgmail::DataFilesMap& record = info.data_files_info[i];
    require(stub.ends_with(".kscp") && listed.contains(without_trailing_slashes(stub)), "a planned stub not listed");
    require(std::none_of(stub.begin(), stub.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }),
            "a planned stub holds a control byte");
    require(cgmail::is_safe_relative(stub) && cgmail::is_safe_relative(record.d_f_relative_path),
            "a planned path outside the work directory");
    require(!record.d_f_name.empty() && record.d_f_name != "." && record.d_f_name != ".." &&
                record.d_f_name.find('/') == std::string::npos,
            "a data file name that names no file");
    const std::size_t slash = stub.rfind('/');
    require(record.d_f_relative_path ==
                (slash == std::string::npos ? record.d_f_name : stub.substr(0, slash + 1) + record.d_f_name) ||
                ks::normalize_posix_path(record.d_f_relative_path) ==
                    ks::normalize_posix_path(stub.substr(0, slash + 1) + record.d_f_name),
            "a data file away from its stub");
    if (record.to_remove) {
      require(!is_there(ks::join_path(wd, record.d_f_relative_path)), "a data file that is there to be removed");
      require(!listed.contains(record.d_f_relative_path), "a listed data file to be removed");
      to_remove.insert(record.d_f_relative_path);
    }
  }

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
  const cgmail::GranularPlan again = cgmail::plan_granular_restore(extended, wd);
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
