// Test-only fixtures: scratch directories and crafted tars written through libarchive.
#include "ks_modules_common/utils/test_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ks::fixtures {
namespace fs = std::filesystem;

// Forks: the child drops its supplementary groups, takes the account's ids, runs `body`, and
// writes its result into the pipe. The parent reads until end of file and then reaps the child.
// The child leaves with _exit so it runs no exit handlers or destructors of the state it copied
// from the parent. A pipe failure returns "no pipe" and no child is started.
std::string as_account(uid_t account, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The group id is set before the user id: once the uid has become an unprivileged account,
    // setresgid would be refused.
    const std::string said = ::setgroups(0, nullptr) != 0 || ::setresgid(account, account, account) != 0 ||
                                     ::setresuid(account, account, account) != 0
                                 ? "could not become " + std::to_string(account)
                                 : body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  // End of file comes only when every write end is closed, which is why the parent closed its own
  // copy before this loop; the child's copy closes when it exits.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return said;
}

ScratchDir::ScratchDir(const std::string& parent) {
  // mkdtemp replaces the six X characters in place, so the pattern needs a writable buffer; the
  // directory is created with owner-only permissions.
  std::string pattern = ((parent.empty() ? fs::temp_directory_path() : fs::path(parent)) / "ks_inputs_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing when removal fails.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Joins with a plain "/" and no normalisation, so a relative part such as "a/b" gives a nested
// path under path_.
std::string ScratchDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void write_file(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open or write leaves the stream in a failed state, and that is checked only here,
  // after writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// libarchive's status codes are negative for trouble, and only codes below ARCHIVE_WARN, meaning
// failed or fatal, throw; warnings pass.
void check(int rc, archive* a) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

void set_format(archive* a, FixtureFormat format) {
  switch (format) {
    case FixtureFormat::ustar:
      check(archive_write_set_format_ustar(a), a);
      break;
    case FixtureFormat::pax:
      check(archive_write_set_format_pax(a), a);
      break;
    case FixtureFormat::gnutar:
      check(archive_write_set_format_gnutar(a), a);
      break;
    case FixtureFormat::v7:
      check(archive_write_set_format_v7tar(a), a);
      break;
  }
}

}  // namespace

// Each member becomes one entry with a fixed mtime, so the bytes of the archive depend only on the
// members and the format. Types get default permissions, overridden by `permissions` when
// non-zero, so a mode of 0 cannot be asked for.
void write_fixture_tar(const std::string& path, const std::vector<FixtureMember>& members,
                       FixtureFormat format) {
  archive* a = archive_write_new();
  set_format(a, format);
  check(archive_write_open_filename(a, path.c_str()), a);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (m.type) {
      case FixtureMember::Type::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content_or_target.size()));
        break;
      case FixtureMember::Type::directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case FixtureMember::Type::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, m.content_or_target.c_str());
        break;
      // A hard link is written as a regular entry pointing at its target, with no size set and no
      // data written after it.
      case FixtureMember::Type::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_hardlink(e, m.content_or_target.c_str());
        break;
      case FixtureMember::Type::character_device:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_perm(e, 0666);
        archive_entry_set_rdevmajor(e, 1);
        archive_entry_set_rdevminor(e, 3);
        break;
      case FixtureMember::Type::fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        archive_entry_set_perm(e, 0666);
        break;
    }
    if (m.permissions != 0) archive_entry_set_perm(e, m.permissions);
    check(archive_write_header(a, e), a);
    // Only regular files carry data; its length matches the size set in the header, and an empty
    // file writes nothing after its header.
    if (m.type == FixtureMember::Type::file && !m.content_or_target.empty())
      archive_write_data(a, m.content_or_target.data(), m.content_or_target.size());
    archive_entry_free(e);
  }
  // Closing writes the end-of-archive blocks; the file is not complete before this call.
  check(archive_write_close(a), a);
  archive_write_free(a);
}

// The single member's header declares a size of 1, matching the one byte of data written.
void write_gzip_tar(const std::string& path) {
  archive* a = archive_write_new();
  check(archive_write_set_format_ustar(a), a);
  check(archive_write_add_filter_gzip(a), a);
  check(archive_write_open_filename(a, path.c_str()), a);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "x.snap_dir/x.meta");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 1);
  check(archive_write_header(a, e), a);
  archive_write_data(a, "m", 1);
  archive_entry_free(e);
  check(archive_write_close(a), a);
  archive_write_free(a);
}

}  // namespace ks::fixtures
