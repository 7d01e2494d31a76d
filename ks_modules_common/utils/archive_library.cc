// Resolution of the libarchive table; see archive_library.h.
#include "ks_modules_common/utils/archive_library.h"

namespace ks {
namespace {

// Table in use while a ScopedArchiveLibraryOverride is alive; null means the process-wide default
// library.
const LoadedArchiveLibrary* g_override = nullptr;

// Each name is looked up into its table slot. The && chain stops at the first name that fails and
// looks up none after it, so the result is true only when the library opened and every name
// resolved.
bool resolve_all(SharedLibrary& library, ArchiveLibrary& t) {
  return library.is_open() &&
         library.resolve("archive_error_string", t.archive_error_string) &&
         library.resolve("archive_read_new", t.archive_read_new) &&
         library.resolve("archive_read_support_format_tar", t.archive_read_support_format_tar) &&
         library.resolve("archive_read_support_format_gnutar", t.archive_read_support_format_gnutar) &&
         library.resolve("archive_read_open_filename", t.archive_read_open_filename) &&
         library.resolve("archive_read_open_fd", t.archive_read_open_fd) &&
         library.resolve("archive_read_next_header", t.archive_read_next_header) &&
         library.resolve("archive_read_data_block", t.archive_read_data_block) &&
         library.resolve("archive_read_free", t.archive_read_free) &&
         library.resolve("archive_write_new", t.archive_write_new) &&
         library.resolve("archive_write_set_format_pax_restricted", t.archive_write_set_format_pax_restricted) &&
         library.resolve("archive_write_add_filter_none", t.archive_write_add_filter_none) &&
         library.resolve("archive_write_set_bytes_per_block", t.archive_write_set_bytes_per_block) &&
         library.resolve("archive_write_set_bytes_in_last_block", t.archive_write_set_bytes_in_last_block) &&
         library.resolve("archive_write_open", t.archive_write_open) &&
         library.resolve("archive_write_header", t.archive_write_header) &&
         library.resolve("archive_write_data", t.archive_write_data) &&
         library.resolve("archive_write_data_block", t.archive_write_data_block) &&
         library.resolve("archive_write_finish_entry", t.archive_write_finish_entry) &&
         library.resolve("archive_write_close", t.archive_write_close) &&
         library.resolve("archive_write_free", t.archive_write_free) &&
         library.resolve("archive_write_disk_new", t.archive_write_disk_new) &&
         library.resolve("archive_write_disk_set_options", t.archive_write_disk_set_options) &&
         library.resolve("archive_entry_new", t.archive_entry_new) &&
         library.resolve("archive_entry_free", t.archive_entry_free) &&
         library.resolve("archive_entry_pathname", t.archive_entry_pathname) &&
         library.resolve("archive_entry_hardlink", t.archive_entry_hardlink) &&
         library.resolve("archive_entry_symlink", t.archive_entry_symlink) &&
         library.resolve("archive_entry_filetype", t.archive_entry_filetype) &&
         library.resolve("archive_entry_size", t.archive_entry_size) &&
         library.resolve("archive_entry_perm", t.archive_entry_perm) &&
         library.resolve("archive_entry_mtime_is_set", t.archive_entry_mtime_is_set) &&
         library.resolve("archive_entry_mtime", t.archive_entry_mtime) &&
         library.resolve("archive_entry_mtime_nsec", t.archive_entry_mtime_nsec) &&
         library.resolve("archive_entry_set_size", t.archive_entry_set_size) &&
         library.resolve("archive_entry_copy_stat", t.archive_entry_copy_stat) &&
         library.resolve("archive_entry_copy_pathname", t.archive_entry_copy_pathname) &&
         library.resolve("archive_entry_copy_symlink", t.archive_entry_copy_symlink) &&
         library.resolve("archive_entry_copy_hardlink", t.archive_entry_copy_hardlink);
}

}  // namespace

// A library that fails to open or lacks a symbol is reported through complete_ rather than by
// failing construction here.
LoadedArchiveLibrary::LoadedArchiveLibrary(const char* soname)
    : library_(soname), complete_(resolve_all(library_, table_)) {}

// An active override wins. Otherwise the default library is loaded once, on the first call,
// through a function-local static whose initialization C++ guarantees happens only once even
// across threads.
const LoadedArchiveLibrary& archive_library() {
  if (g_override != nullptr) return *g_override;
  static const LoadedArchiveLibrary library(kArchiveLibraryName);
  return library;
}

// previous_ captures the override being displaced before this one installs its own, so overrides
// nest; they must end in the reverse order of their creation.
ScopedArchiveLibraryOverride::ScopedArchiveLibraryOverride(const char* soname)
    : library_(std::make_unique<LoadedArchiveLibrary>(soname)), previous_(g_override) {
  g_override = library_.get();
}

// Restoring previous_ rather than null lets an outer override resume when an inner one ends.
ScopedArchiveLibraryOverride::~ScopedArchiveLibraryOverride() { g_override = previous_; }

}  // namespace ks
