// Safe loading of one YAML document into OptionValue trees, with the YAML 1.1 typing of
// yaml_scalar.h. Only the standard tags are accepted; no tag can name an application type.
#pragma once

#include <string>
#include <string_view>

#include "ks_modules_common/structs/option_value.h"

namespace ks::yaml {

// Outcome of loading: `error` is empty on success. An empty stream, or a document that
// is only null, gives a null `document`.
struct LoadResult {
  OptionValue document;
  std::string error;
};

// Parses `text` as exactly one YAML document. Plain scalars are typed and keep their
// written text in `source`; quoted and block scalars are text. A repeated mapping key
// keeps its last value. Fails (with a description naming line and column where the
// parser gives them) on malformed YAML, characters that YAML does not allow, a second
// document, a tag other than the standard ones, non-scalar mapping keys, undefined
// aliases, and documents nested or alias-expanded beyond fixed safety limits.
[[nodiscard]] LoadResult load_document(std::string_view text);

}  // namespace ks::yaml
