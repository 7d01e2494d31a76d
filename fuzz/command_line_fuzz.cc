// Fuzzes the command line: arbitrary words through the option parser, the arguments
// record's completion step and the debug rendering, checking the record's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ks_modules_common/arg_parser.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/utils/debug_printer.h"

namespace {

// Words are the input split at NUL bytes, as argv would carry them.
std::vector<std::string> words_of(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  return words;
}

void require(bool condition) {
  if (!condition) std::abort();
}

void check_path(const std::string& path) {
  if (!path.starts_with('/')) return;
  // Normalised once: normalising again changes nothing, and no "." or empty component stays.
  require(ks::normalize_posix_path(path) == path);
  require(path == "/" || path == "//" || !path.ends_with('/'));
  require(path.find("/./") == std::string::npos && path.find("/../") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ks::KSModuleOptions options({.author = "fuzz", .browsable_supported = false,
                                            .replica_supported = true});
  const ks::Parser::Outcome outcome = options.parser.parse(words_of(data, size));
  if (outcome.error.has_value()) {
    require(!outcome.error->empty());
    return 0;
  }
  const ks::KSModuleArguments arguments = ks::KSModuleArguments::from_parsed(outcome.values);
  require(arguments.compress_flag >= 1 && arguments.compress_flag <= 4);
  require(arguments.parallelism >= 1);
  require(arguments.param_string.find_first_of(" \t\n\r\v\f") == std::string::npos);
  require(arguments.reference_snap_name.find('/') == std::string::npos);
  for (const std::string* path : {&arguments.resource, &arguments.work_directory, &arguments.reference_snapshot,
                                  &arguments.record_meta_file}) {
    check_path(*path);
  }
  const std::string dump = ks::render_debug_record(arguments.kDisplayName, arguments.debug_fields());
  require(dump.starts_with("Collection of Kestrune Module Arguments:\n[") && dump.ends_with("]"));
  return 0;
}
