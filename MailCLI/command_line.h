// Builds the one command line that a command method sends, one call per piece of the
// command's notation, so every method reads as the line it sends; and the parameter types
// that keep a caller's argument from silently turning into another kind of piece.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "MailCLI/value.h"

namespace mailcli {

// An integer type that stands for a number: bool and the character types are excluded, so
// `true` or 'x' never becomes a limit or a payload.
template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
                      !std::same_as<std::remove_cv_t<T>, char> && !std::same_as<std::remove_cv_t<T>, wchar_t> &&
                      !std::same_as<std::remove_cv_t<T>, char8_t> && !std::same_as<std::remove_cv_t<T>, char16_t> &&
                      !std::same_as<std::remove_cv_t<T>, char32_t>;

// A flag parameter: binds only to a real bool, so a text passed where a flag stands (one
// argument too many, or one left out before it) fails to compile instead of switching the
// flag on.
class Flag {
 public:
  constexpr Flag() = default;
  template <std::same_as<bool> B>
  constexpr Flag(B on) : on_(on) {}
  constexpr explicit operator bool() const { return on_; }

 private:
  bool on_ = false;
};

// A number parameter (a limit, a size, a count of seconds): any integer type but bool and
// the character types; floating-point values do not convert. Throws ValueError for an
// unsigned value beyond the 64-bit signed range.
class Number {
 public:
  template <WholeNumber I>
  Number(I number) : value_(checked(number)) {}
  std::int64_t value() const { return value_; }

 private:
  template <class I>
  static std::int64_t checked(I number) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (number > static_cast<std::uint64_t>(INT64_MAX)) throw_out_of_range(number);
    }
    return static_cast<std::int64_t>(number);
  }
  [[noreturn]] static void throw_out_of_range(std::uint64_t number);

  std::int64_t value_;
};

// A parameter that is either a word or a number (a file position, a posting mode): a text
// goes into the line unchanged, a number as its decimal digits.
class TextOrNumber {
 public:
  TextOrNumber(const char* text) : value_(std::string(text)) {}
  TextOrNumber(std::string_view text) : value_(std::string(text)) {}
  TextOrNumber(std::string text) : value_(std::move(text)) {}
  TextOrNumber(Number number) : value_(number.value()) {}
  template <WholeNumber I>
  TextOrNumber(I number) : value_(Number(number).value()) {}

  bool is_number() const { return std::holds_alternative<std::int64_t>(value_); }
  // The text when one was given, else null.
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  // What the line receives.
  std::string text_form() const;

 private:
  std::variant<std::string, std::int64_t> value_;
};

// A parameter that takes a value of any kind and sends its text form: a text unchanged, an
// integer as its decimal digits, a CLI value of another kind as the CLI data writer writes
// it (true, #NULL#, (a, b), ...). A bare bool, character or floating-point argument does not
// compile; wrap it in a Value to send its CLI form.
class TextForm {
 public:
  TextForm(const char* text) : form_(std::in_place_index<0>, text) {}
  TextForm(std::string_view text) : form_(std::in_place_index<0>, text) {}
  TextForm(std::string text) : form_(std::in_place_index<0>, std::move(text)) {}
  template <WholeNumber I>
  TextForm(I number) : form_(std::in_place_index<0>, std::to_string(Number(number).value())) {}
  // The value is written when the line is built (so argument checks run first); the writer's
  // errors for a value that it cannot write are thrown then.
  TextForm(const Value& value) : form_(std::in_place_index<1>, value) {}
  template <class T>
    requires std::same_as<std::remove_cvref_t<T>, bool> || std::floating_point<std::remove_cvref_t<T>> ||
             (std::integral<std::remove_cvref_t<T>> && !WholeNumber<std::remove_cvref_t<T>>)
  TextForm(T) = delete;

  // Throws the writer's errors for a value that it cannot write.
  std::string text() const;

 private:
  std::variant<std::string, Value> form_;
};

// Usage: CommandLine("LISTACCOUNTS").optional(" ", domain_name).line()
// Every piece goes in unchanged (no quoting, no trimming). A text that holds a CR, a LF or a
// NUL is refused with ValueError naming the command (never quoting the text, which may be a
// password): it would end the line and hand the rest to the server as a second command.
// Optional pieces compare with null only: the empty text adds its words around nothing.
class CommandLine {
 public:
  // Starts with the keyword literal, trailing blank included when a required piece follows.
  explicit CommandLine(std::string_view keyword);

  // A fixed text: a separator or a clause word with its blanks.
  CommandLine& literal(std::string_view text);
  // A required text parameter.
  CommandLine& text(std::string_view value);
  // `before`, the value and `after` when the value is not null: " PATH " + storage,
  // domain + " ", "FILTER " + filter + " ".
  CommandLine& optional(std::string_view before, const std::optional<std::string>& value,
                        std::string_view after = {});
  // `word` when `on`.
  CommandLine& flag(std::string_view word, Flag on);
  // A dictionary or list parameter in CLI data form (the writer's errors pass through).
  CommandLine& data(const Value& value);
  // `before` and the CLI data form of the value when the value is not null (neither left out
  // nor a null Value).
  CommandLine& optional_data(std::string_view before, const std::optional<Value>& value);
  // An integer as its decimal digits, "-" for a negative one, no "#".
  CommandLine& number(Number value);
  // `before`, the digits and `after` when the number is not null (0 is a number).
  CommandLine& optional_number(std::string_view before, const std::optional<Number>& value,
                               std::string_view after = {});
  // A word or a number, and the same when not null.
  CommandLine& text_or_number(const TextOrNumber& value);
  CommandLine& optional_text_or_number(std::string_view before, const std::optional<TextOrNumber>& value,
                                       std::string_view after = {});
  // The text form of a value of any kind.
  CommandLine& text_form(const TextForm& value);

  // The finished line with its LF.
  std::string line() const;

 private:
  // Throws ValueError when `piece` would break the line.
  void check(std::string_view piece) const;

  std::string line_;
};

}  // namespace mailcli
