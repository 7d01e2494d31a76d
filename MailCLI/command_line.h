// Builds the one command line that a command method sends, one call per piece of the
// command's notation, so every method reads as the line it sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "MailCLI/value.h"

namespace mailcli {

// Usage: CommandLine("LISTACCOUNTS").optional(" ", domain_name).line()
// Every piece goes in unchanged (no quoting, no trimming). A text that holds a CR, a LF or a
// NUL is refused with ValueError naming the command (never quoting the text, which may be a
// password): it would end the line and hand the rest to the server as a second command.
class CommandLine {
 public:
  // Starts with the keyword literal, trailing blank included when a required piece follows.
  explicit CommandLine(std::string_view keyword);

  // A fixed text: a separator or a clause word with its blanks.
  CommandLine& literal(std::string_view text);
  // A required text parameter.
  CommandLine& text(std::string_view value);
  // `clause` and the value when the value is not null (the empty text is a value).
  CommandLine& optional(std::string_view clause, const std::optional<std::string>& value);
  // `word` when `on`.
  CommandLine& flag(std::string_view word, bool on);
  // A dictionary or list parameter in CLI data form (the writer's errors pass through).
  CommandLine& data(const Value& value);
  // `clause` and the CLI data form of the value when the value is not null.
  CommandLine& optional_data(std::string_view clause, const std::optional<Value>& value);
  // An integer as its decimal digits, "-" for a negative one, no "#".
  CommandLine& number(std::int64_t value);

  // The finished line with its LF.
  std::string line() const;

 private:
  // Throws ValueError when `piece` would break the line.
  void check(std::string_view piece) const;

  std::string line_;
};

}  // namespace mailcli
