// Test-only helpers for the mail storage units: the framework's scratch directory and file
// helpers, and directory views.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail::testing {

// A scratch directory removed with its content, and whole-file helpers.
using ks::fixtures::read_file;
using ks::fixtures::ScratchDir;
using ks::fixtures::write_file;

// The entry names of `dir` without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string& dir);
// The lstat mode of `path`, 0 when it does not exist.
mode_t lstat_mode(const std::string& path);
// Everything below `root` (relative name -> bytes of a regular file, "<dir>" for a directory,
// "-> target" for a link, which is not followed).
std::map<std::string, std::string> tree_contents(const std::string& root);

}  // namespace cgmail::testing
