// libarchive's entry points for the snapshot tar, resolved on first use. libarchive pulls
// in libxml2 and ICU; linked at start-up they would cost every run of a module program,
// though only backup and restore ever read or write a tar.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "ks_modules_common/platform/shared_library.h"

namespace ks {

// The shared object the snapshot tar loads.
inline constexpr const char* kArchiveLibraryName = "libarchive.so.13";

// Every libarchive function the snapshot tar calls, under its own name.
struct ArchiveLibrary {
  decltype(&::archive_error_string) archive_error_string = nullptr;
  decltype(&::archive_read_new) archive_read_new = nullptr;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar = nullptr;
  decltype(&::archive_read_support_format_gnutar) archive_read_support_format_gnutar = nullptr;
  decltype(&::archive_read_open_filename) archive_read_open_filename = nullptr;
  decltype(&::archive_read_open_fd) archive_read_open_fd = nullptr;
  decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
  decltype(&::archive_read_data_block) archive_read_data_block = nullptr;
  decltype(&::archive_read_free) archive_read_free = nullptr;
  decltype(&::archive_write_new) archive_write_new = nullptr;
  decltype(&::archive_write_set_format_pax_restricted) archive_write_set_format_pax_restricted = nullptr;
  decltype(&::archive_write_add_filter_none) archive_write_add_filter_none = nullptr;
  decltype(&::archive_write_set_bytes_per_block) archive_write_set_bytes_per_block = nullptr;
  decltype(&::archive_write_set_bytes_in_last_block) archive_write_set_bytes_in_last_block = nullptr;
  decltype(&::archive_write_open) archive_write_open = nullptr;
  decltype(&::archive_write_header) archive_write_header = nullptr;
  decltype(&::archive_write_data) archive_write_data = nullptr;
  decltype(&::archive_write_data_block) archive_write_data_block = nullptr;
  decltype(&::archive_write_finish_entry) archive_write_finish_entry = nullptr;
  decltype(&::archive_write_close) archive_write_close = nullptr;
  decltype(&::archive_write_free) archive_write_free = nullptr;
  decltype(&::archive_write_disk_new) archive_write_disk_new = nullptr;
  decltype(&::archive_write_disk_set_options) archive_write_disk_set_options = nullptr;
  decltype(&::archive_entry_new) archive_entry_new = nullptr;
  decltype(&::archive_entry_free) archive_entry_free = nullptr;
  decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
  decltype(&::archive_entry_hardlink) archive_entry_hardlink = nullptr;
  decltype(&::archive_entry_symlink) archive_entry_symlink = nullptr;
  decltype(&::archive_entry_filetype) archive_entry_filetype = nullptr;
  decltype(&::archive_entry_size) archive_entry_size = nullptr;
  decltype(&::archive_entry_perm) archive_entry_perm = nullptr;
  decltype(&::archive_entry_mtime_is_set) archive_entry_mtime_is_set = nullptr;
  decltype(&::archive_entry_mtime) archive_entry_mtime = nullptr;
  decltype(&::archive_entry_mtime_nsec) archive_entry_mtime_nsec = nullptr;
  decltype(&::archive_entry_set_size) archive_entry_set_size = nullptr;
  decltype(&::archive_entry_copy_stat) archive_entry_copy_stat = nullptr;
  decltype(&::archive_entry_copy_pathname) archive_entry_copy_pathname = nullptr;
  decltype(&::archive_entry_copy_symlink) archive_entry_copy_symlink = nullptr;
  decltype(&::archive_entry_copy_hardlink) archive_entry_copy_hardlink = nullptr;
};

// One loaded copy of the library with its table.
class LoadedArchiveLibrary {
 public:
  // Loads `soname` and resolves the whole table. On failure table() is null and error()
  // names the library and the reason (it cannot be opened, or lacks an entry point).
  explicit LoadedArchiveLibrary(const char* soname);

  // The resolved table, valid while this object lives; null when loading failed.
  [[nodiscard]] const ArchiveLibrary* table() const { return complete_ ? &table_ : nullptr; }
  [[nodiscard]] const std::string& error() const { return library_.error(); }

 private:
  SharedLibrary library_;
  ArchiveLibrary table_;
  bool complete_ = false;
};

// The process's copy, loaded from kArchiveLibraryName by the first call; a failure is
// kept, not retried. Lives until the process ends.
[[nodiscard]] const LoadedArchiveLibrary& archive_library();

// Test seam: while an object lives, archive_library() answers with a copy loaded from
// `soname` instead (a missing name shows the failure roads). Not for concurrent use.
class ScopedArchiveLibraryOverride {
 public:
  explicit ScopedArchiveLibraryOverride(const char* soname);
  ~ScopedArchiveLibraryOverride();
  ScopedArchiveLibraryOverride(const ScopedArchiveLibraryOverride&) = delete;
  ScopedArchiveLibraryOverride& operator=(const ScopedArchiveLibraryOverride&) = delete;

 private:
  std::unique_ptr<LoadedArchiveLibrary> library_;
  const LoadedArchiveLibrary* previous_;
};

}  // namespace ks
