// Argument checks shared by the command methods. Each throws before the method has built or
// sent anything, so a refused call leaves the connection as it was.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "MailCLI/command_line.h"
#include "MailCLI/value.h"

namespace mailcli {

// The message of every refused word; the server's own wording, kept byte for byte.
inline constexpr std::string_view kOutOfListMessage = "Value is out of list";

// Throws ValueError "Value is out of list" unless `value` equals one of `allowed` exactly
// (whole text, letter case counts).
void check_in_list(std::string_view value, std::initializer_list<std::string_view> allowed);
// The same for an optional parameter whose null is refused too.
void check_in_list_not_null(const std::optional<std::string>& value, std::initializer_list<std::string_view> allowed);
// The same for an optional parameter whose null passes (only a given value is compared).
void check_in_list_if_given(const std::optional<std::string>& value, std::initializer_list<std::string_view> allowed);
// For a word-or-number parameter: null and any number pass; a given word must be in the list.
void check_word_or_number_if_given(const std::optional<TextOrNumber>& value,
                                   std::initializer_list<std::string_view> allowed);

// Throws AttributeError `You can not use "<first_name>" and "<second_name>" parameters at the
// same time` when both parameters are given (not null).
void check_not_both(bool first_given, bool second_given, std::string_view first_name,
                    std::string_view second_name);

// Throws TypeError with `message` unless `value` is of one of `kinds` (tested in the order given).
void check_kind(const Value& value, std::initializer_list<Value::Kind> kinds, std::string_view message);

}  // namespace mailcli
