// The command-line builder: each kind of piece, and null kept apart from the empty text.
#include "MailCLI/command_line.h"

#include <gtest/gtest.h>

#include "MailCLI/errors.h"

namespace mailcli {
namespace {

TEST(CommandLine, PiecesJoinInOrder) {
  const std::optional<std::string> null;
  struct Row {
    const char* label;
    std::string built;
    std::string expected;
  };
  const Row rows[] = {
      {"keyword alone", CommandLine("LISTDOMAINS").line(), "LISTDOMAINS\n"},
      {"required text", CommandLine("GETACCOUNTLOCATION ").text("u1").line(), "GETACCOUNTLOCATION u1\n"},
      {"empty required text keeps its separators",
       CommandLine("RENAMEDOMAIN ").text("").literal(" INTO ").text("d2").line(), "RENAMEDOMAIN  INTO d2\n"},
      {"optional null", CommandLine("LISTACCOUNTS").optional(" ", null).line(), "LISTACCOUNTS\n"},
      {"optional empty", CommandLine("LISTACCOUNTS").optional(" ", "").line(), "LISTACCOUNTS \n"},
      {"optional clause", CommandLine("CREATEDOMAIN ").text("d1").optional(" PATH ", "p").line(),
       "CREATEDOMAIN d1 PATH p\n"},
      {"flags", CommandLine("X ").text("a").flag(" SHARED", true).flag(" FORCE", false).line(),
       "X a SHARED\n"},
      {"CLI data", CommandLine("SET ").data(Value(Dict{{"Mode", "Auto"}, {"Limit", 5}})).line(),
       "SET {\"Mode\" = \"Auto\";\"Limit\" = #5;}\n"},
      {"optional data null", CommandLine("SET").optional_data(" ", std::nullopt).line(), "SET\n"},
      {"optional data list", CommandLine("SET").optional_data(" ", Value(List{"a"})).line(),
       "SET (\"a\")\n"},
      {"numbers", CommandLine("READ ").number(-5).literal(" ").number(0).line(), "READ -5 0\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.built, row.expected) << row.label;
}

TEST(CommandLine, TextsThatWouldBreakTheLineAreRefused) {
  const std::string rows[] = {"a\nb", "a\r", std::string("\0", 1)};
  for (const std::string& text : rows) {
    EXPECT_THROW(CommandLine("GETACCOUNTLOCATION ").text(text), ValueError);
    EXPECT_THROW(CommandLine("LISTACCOUNTS").optional(" ", text), ValueError);
  }
  try {
    CommandLine("SETACCOUNTPASSWORD ").text("u1").literal(" PASSWORD ").text("se\ncret");
    ADD_FAILURE() << "not refused";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "SETACCOUNTPASSWORD: a command argument holds a line break or NUL, which would start a "
                 "second command");
  }
}

}  // namespace
}  // namespace mailcli
