// Feeds arbitrary bytes to the CLI data reader. Only the documented errors may come out;
// whatever it reads must write out as text that reads again and writes out the same. Read
// again with every stretch given up spoiled at once, the bytes must read the same.
//
// Built as cli_reader_large_fuzz (KS_FUZZ_LARGE_REPLIES set), every input stands for a reply
// of more than kLargeReply bytes, as a large listing is: a head, a part and a tail, each
// ended by a NUL byte but the last; the reply is the head, the part repeated and the tail.
// The pool then cuts its blocks from large chunks and maps the large texts and lists.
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

#ifndef KS_FUZZ_LARGE_REPLIES
#define KS_FUZZ_LARGE_REPLIES 0
#endif
constexpr std::size_t kLargeReply = std::size_t{2} << 20;

// The reply an input stands for (see the top of the file); `storage` holds a built one.
std::string_view reply_of(const std::uint8_t* data, std::size_t size, std::string& storage) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!KS_FUZZ_LARGE_REPLIES) return input;
  std::string_view pieces[3];
  for (int i = 0; i < 2; ++i) {
    const std::size_t nul = input.find('\0');
    pieces[i] = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  pieces[2] = input;
  const auto& [head, part, tail] = pieces;
  storage.assign(head);
  if (!part.empty()) {
    storage.reserve(kLargeReply + part.size() + head.size() + tail.size());
    while (storage.size() <= kLargeReply) storage.append(part);
  }
  storage.append(tail);
  return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mailcli;
  std::string built;
  std::string_view reply = reply_of(data, size, built);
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
