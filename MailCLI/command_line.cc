// The command-line builder, its parameter types and its guard against line breaks inside
// pieces.
#include "MailCLI/command_line.h"

#include "MailCLI/errors.h"
#include "MailCLI/writer.h"

namespace mailcli {

// Reached from Number::checked only for an unsigned 64-bit value above INT64_MAX; for 2^63 the
// message reads "Number is out of range: 9223372036854775808".
void Number::throw_out_of_range(std::uint64_t number) {
  throw ValueError("Number is out of range: " + std::to_string(number));
}

// A word is returned as given; otherwise the variant holds the int64, which becomes its decimal
// digits, so -12 gives "-12".
std::string TextOrNumber::text_form() const {
  if (const std::string* word = text()) return *word;
  return std::to_string(std::get<std::int64_t>(value_));
}

// A stored text comes back unchanged; a Value of text or integer kind gives its text or digits,
// and any other kind is written by parse_to_CLI_object, so Value(true) gives "true".
std::string TextForm::text() const {
  if (const std::string* text = std::get_if<std::string>(&form_)) return *text;
  const Value& value = std::get<Value>(form_);
  if (value.is_text()) return std::string(value.as_text().view());
  if (value.is_integer()) return std::to_string(value.as_integer());
  return parse_to_CLI_object(value);
}

CommandLine::CommandLine(std::string_view keyword) : line_(keyword) {}

void CommandLine::check(std::string_view piece) const {
  // The explicit length 3 is what puts NUL in the set; built from the literal alone the view would
  // stop at its first NUL and hold only CR and LF.
  if (piece.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return;
  std::string_view command(line_);
  // The prefix is the line up to its first blank, the keyword: after "SETACCOUNTPASSWORD u1
  // PASSWORD " it is "SETACCOUNTPASSWORD: ". The piece itself never enters the message.
  command = command.substr(0, command.find(' '));
  std::string prefix = command.empty() ? std::string() : std::string(command) + ": ";
  throw ValueError(prefix + "a command argument holds a line break or NUL, which would start a second command");
}

CommandLine& CommandLine::literal(std::string_view text) {
  // Literals skip the check: they are the method's own fixed text.
  line_ += text;
  return *this;
}

CommandLine& CommandLine::text(std::string_view value) {
  check(value);
  line_ += value;
  return *this;
}

CommandLine& CommandLine::optional(std::string_view before, const std::optional<std::string>& value,
                                   std::string_view after) {
  // Only null skips the piece; an empty text still adds `before` and `after`.
  if (!value) return *this;
  // Checked before anything is appended, so a refused piece adds no words around it.
  check(*value);
  line_ += before;
  line_ += *value;
  line_ += after;
  return *this;
}

CommandLine& CommandLine::flag(std::string_view word, Flag on) {
  if (on) line_ += word;
  return *this;
}

CommandLine& CommandLine::data(const Value& value) {
  // The written form is what gets checked, so a break inside a text of a list or dictionary is
  // found too.
  std::string written = parse_to_CLI_object(value);
  check(written);
  line_ += written;
  return *this;
}

CommandLine& CommandLine::optional_data(std::string_view before, const std::optional<Value>& value) {
  // A null value given explicitly is the same null as one left out: it never becomes "#NULL#".
  if (!value || value->is_null()) return *this;
  std::string written = parse_to_CLI_object(*value);
  check(written);
  line_ += before;
  line_ += written;
  return *this;
}

CommandLine& CommandLine::number(Number value) {
  // Digits and an optional "-" cannot break the line, so numbers are appended without a check.
  line_ += std::to_string(value.value());
  return *this;
}

CommandLine& CommandLine::optional_number(std::string_view before, const std::optional<Number>& value,
                                          std::string_view after) {
  if (!value) return *this;
  line_ += before;
  number(*value);
  line_ += after;
  return *this;
}

// Routed through text(), so a word or the digits face the same line-break check.
CommandLine& CommandLine::text_or_number(const TextOrNumber& value) { return text(value.text_form()); }

CommandLine& CommandLine::optional_text_or_number(std::string_view before, const std::optional<TextOrNumber>& value,
                                                  std::string_view after) {
  if (!value) return *this;
  // Written and checked before `before` is appended, so a refused value adds nothing.
  std::string written = value->text_form();
  check(written);
  line_ += before;
  line_ += written;
  line_ += after;
  return *this;
}

CommandLine& CommandLine::text_form(const TextForm& value) { return text(value.text()); }

// line_ is left as it is; each call returns a fresh copy with the LF added.
std::string CommandLine::line() const { return line_ + "\n"; }

}  // namespace mailcli
