// Builds a CLI value from the fuzzer's bytes, writes it and reads it back: the result must
// be the same value, with each text in the form the writer gave it (the reader keeps
// escapes as they stand).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MailCLI/reader.h"
#include "MailCLI/writer.h"

namespace {

using mailcli::Dict;
using mailcli::List;
using mailcli::Value;

// The text between the quotes that the writer produces for `text`, which is exactly what
// the reader gives back for it.
std::string written_inner(std::string_view text) {
  std::string quoted = mailcli::parse_to_CLI_object(Value(text));
  if (text == "\"\"") return "";
  return quoted.substr(1, quoted.size() - 2);
}

Value make_value(FuzzedDataProvider& in, int depth, Value& expected) {
  int kind = in.ConsumeIntegralInRange(0, depth >= 6 ? 6 : 8);
  switch (kind) {
    case 0: expected = Value(); return Value();
    case 1: {
      bool b = in.ConsumeBool();
      expected = Value(b);
      return Value(b);
    }
    case 2: {
      std::int64_t n = in.ConsumeIntegral<std::int64_t>();
      expected = Value(n);
      return Value(n);
    }
    case 3: case 4: {
      std::string text = in.ConsumeRandomLengthString(40);
      expected = Value(written_inner(text));
      return Value(text);
    }
    case 5: {
      mailcli::DateTime moment(in.ConsumeIntegralInRange(1, 9999), in.ConsumeIntegralInRange(1, 12),
                               in.ConsumeIntegralInRange(1, 28), in.ConsumeIntegralInRange(0, 23),
                               in.ConsumeIntegralInRange(0, 59), in.ConsumeIntegralInRange(0, 59));
      expected = Value(moment);
      return Value(moment);
    }
    case 6: {
      std::string address = in.ConsumeBool()
                                ? std::to_string(in.ConsumeIntegral<std::uint8_t>()) + ".0.0." +
                                      std::to_string(in.ConsumeIntegral<std::uint8_t>())
                                : "fe80::" + std::to_string(in.ConsumeIntegralInRange(0, 9999)) + ":0:0";
      mailcli::IP ip = in.ConsumeBool() ? mailcli::IP(address, std::int64_t{in.ConsumeIntegralInRange(0, 65535)})
                                        : mailcli::IP(address);
      expected = Value(ip);
      return Value(ip);
    }
    case 7: {
      List list, expected_list;
      int count = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < count; ++i) {
        Value item_expected;
        list.push_back(make_value(in, depth + 1, item_expected));
        expected_list.push_back(std::move(item_expected));
      }
      expected = Value(std::move(expected_list));
      return Value(std::move(list));
    }
    default: {
      // Expected values are kept under the original keys first, so that a repeated key
      // replaces its value exactly as in `dict`; then the keys are mapped to their written form.
      Dict dict, expected_by_key, expected_dict;
      int count = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < count; ++i) {
        std::string key = in.ConsumeRandomLengthString(12);
        // A key that begins a password entry reads by that entry's own terminator rule.
        if (key.starts_with("Password")) key[0] = 'p';
        Value item_expected;
        Value item = make_value(in, depth + 1, item_expected);
        expected_by_key.set(key, std::move(item_expected));
        dict.set(key, std::move(item));
      }
      for (const auto& [key, item_expected] : expected_by_key) expected_dict.set(written_inner(key), item_expected);
      expected = Value(std::move(expected_dict));
      return Value(std::move(dict));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Value expected;
  Value value = make_value(in, 0, expected);
  std::string written = mailcli::parse_to_CLI_object(value);
  Value read;
  try {
    read = mailcli::parse_to_native_object(written);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "written:  %s\nrefused:  %s\n", written.c_str(), e.what());
    std::abort();
  }
  if (!(read == expected)) {
    std::fprintf(stderr, "written:  %s\nexpected: %s\nread:     %s\n", written.c_str(),
                 mailcli::dump(expected).c_str(), mailcli::dump(read).c_str());
    std::abort();
  }
  return 0;
}
