// Feeds arbitrary bytes to the CLI data reader. Only the documented errors may come out;
// whatever it reads must write out as text that reads again and writes out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MailCLI/errors.h"
#include "MailCLI/reader.h"
#include "MailCLI/writer.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mailcli;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  Value value;
  try {
    value = parse_to_native_object(reply);
  } catch (const CLIError&) {
    return 0;
  } catch (const ValueError&) {
    return 0;
  } catch (const XmlError&) {
    return 0;
  }
  if (fuzz::holds_xml(value) || fuzz::holds_password_key(value)) return 0;
  std::string written = parse_to_CLI_object(value);
  std::string again = parse_to_CLI_object(parse_to_native_object(written));
  if (again != written) std::abort();
  return 0;
}
