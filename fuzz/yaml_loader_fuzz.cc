// Feeds arbitrary bytes to the configuration YAML loader: it must answer with a value or
// an error, never crash, hang or exhaust memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ks_modules_common/utils/yaml_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = ks::yaml::load_document(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)result;
  return 0;
}
