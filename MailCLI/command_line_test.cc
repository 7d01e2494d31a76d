// The command-line builder: each kind of piece, null kept apart from the empty text, and the
// parameter types that refuse arguments of the wrong kind at compile time.
#include "MailCLI/command_line.h"

#include <gtest/gtest.h>

#include "MailCLI/errors.h"
#include "MailCLI/server.h"

namespace mailcli {
namespace {

// Each row's line is built while the array is initialized, so a piece that threw would fail the
// whole test before any comparison; the label names the row whose text differs.
TEST(CommandLine, PiecesJoinInOrder) {
  // A disengaged optional, to show that a null piece adds neither its `before` nor its `after`,
  // unlike the empty text in the rows beside it.
  const std::optional<std::string> null;
  struct Row {
    const char* label;
    std::string built;
    std::string expected;
  };
  // Traced for "optional with text before and after": "LIST " + "FILTER " + "55" + " " + the
  // digits "10" gives "LIST FILTER 55 10\n".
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
      {"optional data given as a null value", CommandLine("SET").optional_data(" ", Value()).line(), "SET\n"},
      {"optional data list", CommandLine("SET").optional_data(" ", Value(List{"a"})).line(),
       "SET (\"a\")\n"},
      {"numbers", CommandLine("READ ").number(-5).literal(" ").number(0).line(), "READ -5 0\n"},
      {"optional with text after, null", CommandLine("UPDATE ").optional("", null, " ").literal("{}").line(),
       "UPDATE {}\n"},
      {"optional with text after, empty", CommandLine("UPDATE ").optional("", "", " ").literal("{}").line(),
       "UPDATE  {}\n"},
      {"optional with text before and after",
       CommandLine("LIST ").optional("FILTER ", "55", " ").number(10).line(), "LIST FILTER 55 10\n"},
      {"optional number null", CommandLine("LIST x").optional_number(" ", std::nullopt).line(), "LIST x\n"},
      {"optional number zero", CommandLine("LIST x").optional_number(" LIMIT ", 0).line(), "LIST x LIMIT 0\n"},
      {"optional number negative, text after",
       CommandLine("L").optional_number(" ", -3, " END").line(), "L -3 END\n"},
      {"text or number: word", CommandLine("READ ").text_or_number("END").line(), "READ END\n"},
      {"text or number: number", CommandLine("READ ").text_or_number(-12).line(), "READ -12\n"},
      {"optional text or number: null",
       CommandLine("READ f").optional_text_or_number(" OFFSET ", std::nullopt).line(), "READ f\n"},
      {"optional text or number: 0",
       CommandLine("READ f").optional_text_or_number(" OFFSET ", 0).line(), "READ f OFFSET 0\n"},
      {"optional text or number: empty word",
       CommandLine("READ f").optional_text_or_number(" OFFSET ", "", "|").line(), "READ f OFFSET |\n"},
      {"text form of a text", CommandLine("").text_form("GETX a b").line(), "GETX a b\n"},
      {"text form of an integer", CommandLine("").text_form(-5).line(), "-5\n"},
      {"text form of a text value", CommandLine("").text_form(Value("u1")).line(), "u1\n"},
      {"text form of an integer value", CommandLine("").text_form(Value(7)).line(), "7\n"},
      {"text form of a boolean value", CommandLine("").text_form(Value(true)).line(), "true\n"},
      {"text form of null", CommandLine("").text_form(Value()).line(), "#NULL#\n"},
      {"text form of a list", CommandLine("").text_form(Value(List{"a", 1})).line(), "(\"a\", #1)\n"},
  };
  // Compares whole lines, trailing LF included, so a doubled or missing blank shows as a
  // difference.
  for (const Row& row : rows) EXPECT_EQ(row.built, row.expected) << row.label;
}

TEST(CommandLine, TextsThatWouldBreakTheLineAreRefused) {
  // The NUL row needs the explicit length 1; a std::string made from "\0" alone would be empty and
  // pass the check.
  const std::string rows[] = {"a\nb", "a\r", std::string("\0", 1)};
  // Every piece kind that reaches the check gets the same three texts, in plain, optional and
  // text-form shapes.
  for (const std::string& text : rows) {
    EXPECT_THROW(CommandLine("GETACCOUNTLOCATION ").text(text), ValueError);
    EXPECT_THROW(CommandLine("LISTACCOUNTS").optional(" ", text), ValueError);
    EXPECT_THROW(CommandLine("LISTACCOUNTS").optional(" ", text, " "), ValueError);
    EXPECT_THROW(CommandLine("READ ").text_or_number(text), ValueError);
    EXPECT_THROW(CommandLine("READ").optional_text_or_number(" ", text), ValueError);
    EXPECT_THROW(CommandLine("").text_form(text), ValueError);
    EXPECT_THROW(CommandLine("").text_form(Value(text)), ValueError);
  }
  try {
    // The keyword reaches the message from the line's first word, while the text holding the
    // break, here standing for a password, never does.
    CommandLine("SETACCOUNTPASSWORD ").text("u1").literal(" PASSWORD ").text("se\ncret");
    ADD_FAILURE() << "not refused";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "SETACCOUNTPASSWORD: a command argument holds a line break or NUL, which would start a "
                 "second command");
  }
}

TEST(CommandLine, NumbersBeyondTheSignedRangeAreRefused) {
  // 2^63 is one above INT64_MAX and the smallest unsigned 64-bit value refused; INT64_MAX itself
  // passes unchanged.
  EXPECT_THROW(Number(std::uint64_t{1} << 63), ValueError);
  EXPECT_EQ(Number(std::uint64_t{INT64_MAX}).value(), INT64_MAX);
  // TextForm builds its digits through Number, so the all-ones value is refused there as well.
  EXPECT_THROW(TextForm(~std::uint64_t{0}), ValueError);
}

// A flag binds only to bool: a text (an argument too many, or one slipped into the flag's
// place) does not compile, nor does a number.
static_assert(std::is_convertible_v<bool, Flag>);
// Flag's constructor takes only a type that is exactly bool, so a pointer that the language would
// turn into bool finds no constructor.
static_assert(!std::is_convertible_v<const char*, Flag>);
static_assert(!std::is_convertible_v<std::string, Flag>);
// An int is refused too, since the template parameter B must be bool itself.
static_assert(!std::is_convertible_v<int, Flag>);
// Explicit construction fails as well, not just the implicit conversion.
static_assert(!std::is_constructible_v<Flag, const char*>);

// Numbers take integers only.
static_assert(std::is_convertible_v<int, Number> && std::is_convertible_v<std::int64_t, Number>);
// WholeNumber leaves out bool and the character types, so Number's only constructor template does
// not match them.
static_assert(!std::is_convertible_v<bool, Number>);
static_assert(!std::is_convertible_v<char, Number>);
// A floating-point value is not integral and Number has no other constructor, so it never narrows
// into a limit.
static_assert(!std::is_convertible_v<double, Number>);
static_assert(!std::is_convertible_v<const char*, Number>);
// An optional number cannot be made from bool either, since the optional can only be made from
// what a Number can.
static_assert(!std::is_convertible_v<bool, std::optional<Number>>);

// A word or a number; nothing else.
static_assert(std::is_convertible_v<const char*, TextOrNumber> && std::is_convertible_v<long, TextOrNumber>);
// No TextOrNumber constructor accepts bool: the integer template is WholeNumber-bound and bool
// does not convert to a text.
static_assert(!std::is_convertible_v<bool, TextOrNumber>);
static_assert(!std::is_convertible_v<double, TextOrNumber>);
static_assert(!std::is_convertible_v<char, TextOrNumber>);

// Any value as its text form, but a bare bool, character or floating-point value is refused.
static_assert(std::is_convertible_v<const char*, TextForm> && std::is_convertible_v<int, TextForm> &&
              std::is_convertible_v<Value, TextForm>);
// For bool the deleted constructor template is the one selected, which makes the conversion
// ill-formed rather than falling back to the integer path.
static_assert(!std::is_convertible_v<bool, TextForm>);
// char is integral but no WholeNumber, so the deleted template matches it too.
static_assert(!std::is_convertible_v<char, TextForm>);
// Floating-point types hit the deleted template as well, on both widths.
static_assert(!std::is_convertible_v<double, TextForm>);
static_assert(!std::is_convertible_v<float, TextForm>);

// execute_command: the payload may be a text, an integer or a CLI value, never a bool, a
// character or a floating-point number.
template <class... Args>
concept CanExecute = requires(Server& server, Args... args) { server.execute_command(args...); };
// CanExecute asks only whether execute_command(args...) is well formed on a Server lvalue; nothing
// is run.
static_assert(CanExecute<const char*> && CanExecute<std::string> && CanExecute<int> && CanExecute<Value>);
// The same exclusions as TextForm's hold at the command call: bool, char and double do not
// compile.
static_assert(!CanExecute<bool>);
static_assert(!CanExecute<char>);
static_assert(!CanExecute<double>);

}  // namespace
}  // namespace mailcli
