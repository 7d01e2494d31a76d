// Feeds arbitrary bytes to the CLI data reader. Only the documented errors may come out;
// whatever it reads must write out as text that reads again and writes out the same. Read
// again with every stretch given up spoiled at once, the bytes must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "MailCLI/errors.h"
#include "MailCLI/reader.h"
#include "MailCLI/writer.h"
#include "fuzz/fuzz_support.h"

namespace {

using mailcli::Value;

enum class Outcome { kValue, kNotValid, kValueError, kXmlError };

template <class Read>
Outcome outcome_of(Read read, Value& value) {
  try {
    value = read();
    return Outcome::kValue;
  } catch (const mailcli::CLIError&) {
    return Outcome::kNotValid;
  } catch (const mailcli::ValueError&) {
    return Outcome::kValueError;
  } catch (const mailcli::XmlError&) {
    return Outcome::kXmlError;
  }
}

// Overwrites each stretch of `copy` it is told of with bytes that read differently, so a
// later look at one of them changes the outcome.
class SpoilingRelease final : public mailcli::detail::InputRelease {
 public:
  explicit SpoilingRelease(std::string& copy) : InputRelease(1), copy_(copy) {}

  void release(std::size_t offset) override {
    static constexpr std::string_view kGarbage = "\\\\\"</a>;}=,)(";
    if (offset <= spoiled_ || offset > copy_.size()) std::abort();
    for (; spoiled_ < offset; ++spoiled_) copy_[spoiled_] = kGarbage[spoiled_ % kGarbage.size()];
  }

 private:
  std::string& copy_;
  std::size_t spoiled_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mailcli;
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  Value value;
  const Outcome outcome = outcome_of([&] { return parse_to_native_object(reply); }, value);

  std::string copy(reply);
  SpoilingRelease release(copy);
  Value released;
  if (outcome_of([&] { return detail::parse_releasing(copy, release); }, released) != outcome) std::abort();
  if (outcome != Outcome::kValue) return 0;
  if (!(released == value)) std::abort();

  if (fuzz::holds_xml(value) || fuzz::holds_password_key(value)) return 0;
  std::string written = parse_to_CLI_object(value);
  std::string again = parse_to_CLI_object(parse_to_native_object(written));
  if (again != written) std::abort();
  return 0;
}
