// The argument checks shared by the command methods.
#include "MailCLI/command_checks.h"

#include "MailCLI/errors.h"

namespace mailcli {

// Compares the value with each allowed word in turn by exact string_view equality, so letter case
// and blanks count, and an empty list refuses every value.
void check_in_list(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view word : allowed) {
    if (value == word) return;
  }
  throw ValueError(std::string(kOutOfListMessage));
}

void check_in_list_not_null(const std::optional<std::string>& value, std::initializer_list<std::string_view> allowed) {
  // A missing value gets the same ValueError and message as a word outside the list, so the caller
  // cannot tell the two apart.
  if (!value) throw ValueError(std::string(kOutOfListMessage));
  check_in_list(*value, allowed);
}

void check_in_list_if_given(const std::optional<std::string>& value, std::initializer_list<std::string_view> allowed) {
  if (value) check_in_list(*value, allowed);
}

void check_word_or_number_if_given(const std::optional<TextOrNumber>& value,
                                   std::initializer_list<std::string_view> allowed) {
  // A number passes without being compared; only a given word reaches the list.
  if (!value || value->is_number()) return;
  check_in_list(*value->text(), allowed);
}

void check_not_both(bool first_given, bool second_given, std::string_view first_name,
                    std::string_view second_name) {
  // Throws only when both are true; each name goes into the message between double quotes.
  if (!first_given || !second_given) return;
  throw AttributeError("You can not use \"" + std::string(first_name) + "\" and \"" + std::string(second_name) +
                       "\" parameters at the same time");
}

void check_kind(const Value& value, std::initializer_list<Value::Kind> kinds, std::string_view message) {
  for (Value::Kind kind : kinds) {
    if (value.kind() == kind) return;
  }
  throw TypeError(std::string(message));
}

}  // namespace mailcli
