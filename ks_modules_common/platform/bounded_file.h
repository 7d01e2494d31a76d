// Whole files: the one way to read a whole file that its owner cannot be trusted to keep
// small or ordinary (a list or script named by configuration or by an argument): only a
// regular file of bounded size, read without ever waiting for a writer, with signals served
// between reads; and the one way to add text at the end of an existing file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks {

enum class BoundedReadStatus { kRead, kMissing, kRefused };

// The outcome of read_bounded_file: the bytes when kRead; when kMissing (nothing at the path)
// or kRefused, `reason` says why in words that follow a colon in a message: the system's text
// of the error, "it is not a regular file" or "it is larger than <max_size> bytes".
struct BoundedRead {
  BoundedReadStatus status = BoundedReadStatus::kRefused;
  std::string bytes;
  std::string reason;
};

// Reads the file at `path` whole. The open never waits (a named pipe without a writer) and
// the type is checked on the opened descriptor, so a pipe, a device or a directory is refused
// before a byte is read, a link to /dev/zero included. A file larger than `max_size` is
// refused, also when it grows while it is read; memory stays within about `max_size`. Signal
// handlers of the signal-aware wait run between two reads. A `max_size` of SIZE_MAX bounds
// nothing, for a file whose size its reader has no reason to cap.
[[nodiscard]] BoundedRead read_bounded_file(const std::string& path, std::size_t max_size);

// Whether read_bounded_file would read the file at `path`: opened and checked the same way,
// without reading a byte. The status is kRead when it would, with `bytes` left empty;
// otherwise kMissing or kRefused with the same `reason` as read_bounded_file gives.
[[nodiscard]] BoundedRead check_bounded_file(const std::string& path, std::size_t max_size);

// Appends `text` to the existing file at `path` (it is not created) through write_all, and
// closes it, a failing close counting as a failed write. Returns 0, or -1 with errno set
// (by the open, the write or the close); part of `text` may have been written then.
[[nodiscard]] int append_to_file(const std::string& path, std::string_view text);

}  // namespace ks
