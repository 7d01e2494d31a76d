// Stub files on disk: creating the empty per-message stubs in a storage directory, and
// removing them again without touching anything else there.
//
//   StubDirectory dir;                            // opened once, stubs created relative to it
//   std::string error;
//   if (!dir.open(path, &error)) ... dir.is_link() or error
//   StubCreation outcome;
//   if (!dir.create(name, &outcome, &error)) ... error
//   if (dir.place() == DirectoryPlace::kMoved) ...   // the path leads elsewhere now
//   clean_stub_directory(dir.fd(), dir.path());      // the stubs where they were written
//   switch (clean_stub_directory(path)) { case CleanOutcome::kCleaned: ... }
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

// What became of one stub name that could be made.
enum class StubCreation {
  kCreated,   // a new empty file
  kExisting,  // a regular file (or a link to one) of that name was there and is left as it was
};

// Where a directory held open is, against the path it was opened by.
enum class DirectoryPlace {
  kAtPath,   // the path still leads to it
  kRemoved,  // it was removed: nothing is left in it
  kMoved,    // it is elsewhere now (renamed, or its path leads to another entry or nowhere)
};

// A directory in which stubs are created. Owns one directory descriptor: the stubs are
// created, and can be removed again, in the directory that was opened, wherever it is moved.
class StubDirectory {
 public:
  StubDirectory() = default;
  StubDirectory(StubDirectory&&) noexcept = default;
  StubDirectory& operator=(StubDirectory&&) noexcept = default;

  // Opens the directory `path` without following a symbolic link in its place (the
  // directories above it are followed). Returns true, or false with the system's text of
  // the error in `error`; is_link() then tells whether a symbolic link is in its place.
  [[nodiscard]] bool open(const std::string& path, std::string* error);

  bool is_open() const { return fd_.is_open(); }
  // True when a symbolic link is in the directory's place (it is then not open).
  bool is_link() const { return is_link_; }
  const std::string& path() const { return path_; }
  // The directory's descriptor (owned by this object), -1 when it is not open.
  int fd() const { return fd_.get(); }
  // The number of new stub files that create() made here (existing ones are not counted).
  std::size_t created() const { return created_; }
  // Where the open directory is now, against its path (opened as open() opens it; a
  // directory that cannot be examined counts as moved).
  DirectoryPlace place() const;

  // Creates the empty file `name` (a single path component) exclusively, with the mode
  // 0666 less the process's file-creation mask. An existing regular file of that name, or a
  // link to one, is kept with its contents. Returns true with `outcome` set; false with
  // `error` saying why when anything else is in the way (a directory, a dangling link) or
  // the creation failed.
  [[nodiscard]] bool create(const std::string& name, StubCreation* outcome, std::string* error);

 private:
  std::string path_;
  ks::UniqueFd fd_;
  bool is_link_ = false;
  std::size_t created_ = 0;
};

// The result of cleaning one directory of its stubs.
enum class CleanOutcome {
  kCleaned,      // the directory was read through (unlink failures were logged as warnings)
  kNoDirectory,  // the path does not exist or is not a directory; nothing was logged
  kFailed,       // the directory could not be opened or read, or a symbolic link is in its
                 // place; a warning was logged
};

// Removes from the directory `dir` (not its subdirectories) every entry whose name ends in
// ".kscp" and does not begin with ".", that is a regular file (links are not followed) and
// is empty. Filled stubs, hidden files, links, directories and everything else stay. A
// symbolic link in the place of `dir` itself is not followed: nothing is removed, with a
// warning (the directories above `dir` are followed). A failed removal is logged as a
// warning and the cleaning goes on. The names of the directory's stubs are held in memory
// while it works (some 50 bytes per stub).
CleanOutcome clean_stub_directory(const std::string& dir);

// As clean_stub_directory, for the directory open as `dir_fd` (not closed here), named
// `dir` in messages, leaving also the stubs whose names are in `kept`. Returns kCleaned or
// kFailed; `removed`, when given, receives the number of stubs removed.
CleanOutcome clean_stub_directory(int dir_fd, const std::string& dir, std::size_t* removed = nullptr,
                                  const std::set<std::string>& kept = {});

}  // namespace cgmail
