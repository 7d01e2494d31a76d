// The command-line builder and its guard against line breaks inside pieces.
#include "MailCLI/command_line.h"

#include "MailCLI/errors.h"
#include "MailCLI/writer.h"

namespace mailcli {

CommandLine::CommandLine(std::string_view keyword) : line_(keyword) {}

void CommandLine::check(std::string_view piece) const {
  if (piece.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return;
  std::string_view command(line_);
  command = command.substr(0, command.find(' '));
  std::string prefix = command.empty() ? std::string() : std::string(command) + ": ";
  throw ValueError(prefix + "a command argument holds a line break or NUL, which would start a second command");
}

CommandLine& CommandLine::literal(std::string_view text) {
  line_ += text;
  return *this;
}

CommandLine& CommandLine::text(std::string_view value) {
  check(value);
  line_ += value;
  return *this;
}

CommandLine& CommandLine::optional(std::string_view clause, const std::optional<std::string>& value) {
  if (!value) return *this;
  check(*value);
  line_ += clause;
  line_ += *value;
  return *this;
}

CommandLine& CommandLine::flag(std::string_view word, bool on) {
  if (on) line_ += word;
  return *this;
}

CommandLine& CommandLine::data(const Value& value) {
  std::string written = parse_to_CLI_object(value);
  check(written);
  line_ += written;
  return *this;
}

CommandLine& CommandLine::optional_data(std::string_view clause, const std::optional<Value>& value) {
  if (!value) return *this;
  std::string written = parse_to_CLI_object(*value);
  check(written);
  line_ += clause;
  line_ += written;
  return *this;
}

CommandLine& CommandLine::number(std::int64_t value) {
  line_ += std::to_string(value);
  return *this;
}

std::string CommandLine::line() const { return line_ + "\n"; }

}  // namespace mailcli
