// A dynamically typed value for option defaults, allowed values, configuration and extra
// options: null, flag, integer, float, text, time stamp, list or map.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ks {

class OptionValue {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kText, kTimestamp, kList, kMap };
  using List = std::vector<OptionValue>;
  // String keys, unique, in insertion order.
  using Map = std::vector<std::pair<std::string, OptionValue>>;

  // A time stamp, held as the text it was written with.
  struct Timestamp {
    std::string text;
    bool operator==(const Timestamp&) const = default;
  };

  OptionValue() = default;
  OptionValue(std::nullptr_t) {}
  OptionValue(bool flag) : data_(flag) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  OptionValue(T number) : data_(static_cast<std::int64_t>(number)) {}
  OptionValue(double number) : data_(number) {}
  // Without these a string literal would convert to bool.
  OptionValue(const char* text) : data_(std::string(text)) {}
  OptionValue(std::string text) : data_(std::move(text)) {}
  OptionValue(std::string_view text) : data_(std::string(text)) {}
  OptionValue(Timestamp stamp) : data_(std::move(stamp)) {}
  OptionValue(List items) : data_(std::move(items)) {}
  OptionValue(Map entries) : data_(std::move(entries)) {}

  // Copying and destroying work through an explicit list of pending nodes instead of
  // recursion, so a deeply nested value cannot exhaust the stack.
  OptionValue(const OptionValue& other);
  OptionValue(OptionValue&& other) noexcept = default;
  OptionValue& operator=(const OptionValue& other);
  OptionValue& operator=(OptionValue&& other) noexcept;
  ~OptionValue();

  static OptionValue timestamp(std::string text) { return OptionValue(Timestamp{std::move(text)}); }
  static OptionValue list(List items = {}) { return OptionValue(std::move(items)); }
  static OptionValue map(Map entries = {}) { return OptionValue(std::move(entries)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_timestamp() const { return kind() == Kind::kTimestamp; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_map() const { return kind() == Kind::kMap; }

  // Accessors; each throws std::bad_variant_access for another kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_text() const { return std::get<std::string>(data_); }
  const Timestamp& as_timestamp() const { return std::get<Timestamp>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  List& as_list() { return std::get<List>(data_); }
  const Map& as_map() const { return std::get<Map>(data_); }
  Map& as_map() { return std::get<Map>(data_); }

  // Map access. find() returns nullptr when the key is absent or this is not a map.
  const OptionValue* find(std::string_view key) const;
  OptionValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, else appends; turns a null into a
  // map first. Throws std::bad_variant_access for other kinds.
  void set(std::string_view key, OptionValue value);

  // False for null, false, zero, the empty text and an empty list or map; true otherwise.
  bool truthy() const;

  // Flags and numbers compare by numeric value; a text never equals a number or a flag;
  // lists compare element by element, maps key by key in any order; time stamps by text.
  // The written source text takes no part.
  friend bool operator==(const OptionValue& a, const OptionValue& b);

  // Text form for logs: text as written, everything else as repr().
  std::string str() const;
  // Nested text form: text in single quotes, true/false as True/False, null as None,
  // lists as [a, b], maps as {'k': v}.
  std::string repr() const;

  // For a value read from a plain YAML scalar: the text as written in the file.
  std::optional<std::string> source;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Timestamp, List, Map> data_;
};

// One named field of a record, as the debug printer shows it.
struct RecordField {
  std::string name;
  OptionValue value;
};

}  // namespace ks
