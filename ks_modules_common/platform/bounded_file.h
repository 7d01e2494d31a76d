// Whole files: the one way to read a whole file that its owner cannot be trusted to keep
// small or ordinary (a list or script named by configuration or by an argument): only a
// regular file of bounded size, read without ever waiting for a writer, with signals served
// between reads; and a file held open once checked, so that what is read and what is added
// at its end go to the file that was checked, whatever is put at its path meanwhile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ks_modules_common/platform/unique_fd.h"

namespace ks {

enum class BoundedReadStatus { kRead, kMissing, kRefused };

// The outcome of read_bounded_file: the bytes when kRead; when kMissing (nothing at the path)
// or kRefused, `reason` says why in words that follow a colon in a message: the system's text
// of the error, "it is not a regular file", "it is larger than <max_size> bytes" or (from
// open_bounded_file) "it was replaced while it was opened".
struct BoundedRead {
  BoundedReadStatus status = BoundedReadStatus::kRefused;
  std::string bytes;
  std::string reason;
};

// How a BoundedFile is opened: for reading, or for reading and adding at its end.
enum class BoundedAccess { kRead, kReadAppend };

struct BoundedOpen;

// What became of BoundedFile::append: the text is in the file (kAppended); or the append
// failed for `reason` (the system's text of the error) and the file has its old length again
// (kUndone); or that failed too, for `damage`, and the file may end with part of the text
// (kDamaged).
enum class AppendStatus { kAppended, kUndone, kDamaged };
struct BoundedAppend {
  AppendStatus status = AppendStatus::kUndone;
  std::string reason;
  std::string damage;
};

// Opens the file at `path` for `access`, without waiting (a named pipe without a writer, or
// a reader) and without making it, and checks that it is a regular file of at most
// `max_size` bytes: a pipe, a device or a directory is refused, a link to /dev/zero
// included, and none of them is ever opened for reading or writing (that alone acts on some
// devices): the path is first opened only to name what it leads to (O_PATH, links
// followed), and only a regular file is then opened for `access`, through that descriptor,
// and kept when it is still the same file (device and inode). A `max_size` of SIZE_MAX
// bounds nothing. See BoundedOpen.
[[nodiscard]] BoundedOpen open_bounded_file(const std::string& path, std::size_t max_size,
                                            BoundedAccess access = BoundedAccess::kRead);

// A regular file of bounded size, open. Made by open_bounded_file; move-only, closed when it
// goes.
class BoundedFile {
 public:
  BoundedFile() = default;

  bool is_open() const { return fd_.is_open(); }

  // The whole file from its first byte, read through the descriptor as read_bounded_file
  // reads (bounded by the open's `max_size`, signals served between reads). kRefused with
  // the system's reason when a read fails or the file has grown past the bound, or when the
  // file is not open.
  [[nodiscard]] BoundedRead read() const;

  // Adds `text` at the end of the file through write_all and flushes it to the disk. When
  // that fails (EBADF when not opened for appending), the file is cut back to the length it
  // had before, so that it holds no part of `text`. See BoundedAppend.
  [[nodiscard]] BoundedAppend append(std::string_view text);

  // Closes the file, a failing close counting as a failed write: 0, or -1 with errno set.
  // Not open: 0.
  [[nodiscard]] int close() { return fd_.close(); }

 private:
  friend BoundedOpen open_bounded_file(const std::string& path, std::size_t max_size, BoundedAccess access);
  UniqueFd fd_;
  std::size_t max_size_ = 0;
};

// The outcome of open_bounded_file: kRead with `file` open; else kMissing (nothing at the
// path) or kRefused, with `reason` as BoundedRead gives it. `opened` tells a refusal of the
// open itself (false: the system's reason, a read-only file system say) from one of what the
// descriptor names.
struct BoundedOpen {
  BoundedReadStatus status = BoundedReadStatus::kRefused;
  BoundedFile file;
  std::string reason;
  bool opened = false;
};

// Reads the file at `path` whole: open_bounded_file for reading, then read. A file larger
// than `max_size` is refused, also when it grows while it is read; memory stays within about
// `max_size`.
[[nodiscard]] BoundedRead read_bounded_file(const std::string& path, std::size_t max_size);

// Whether read_bounded_file would read the file at `path`: opened and checked the same way,
// without reading a byte. The status is kRead when it would, with `bytes` left empty;
// otherwise kMissing or kRefused with the same `reason` as read_bounded_file gives.
[[nodiscard]] BoundedRead check_bounded_file(const std::string& path, std::size_t max_size);

}  // namespace ks
