// Path text rules: POSIX textual normalisation and joining, without touching the disk.
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Textual POSIX normalisation: repeated separators and "." components go, a ".." goes
// with the component before it (directly after the root it is dropped), a trailing
// separator goes; a path that starts with exactly two separators keeps them. Empty
// input gives ".". Symbolic links are not looked at.
std::string normalize_posix_path(std::string_view path);

// Joins two path parts: a "/" between them unless first is empty or already ends with
// one; a second part that starts with "/" replaces the first.
std::string join_path(std::string_view first, std::string_view second);

// The last component of `path`: the text after its last "/" (empty when it ends with one),
// the whole text when it has none. A view into `path`.
std::string_view last_component(std::string_view path);

}  // namespace ks
