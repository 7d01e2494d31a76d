// The shared argument checks: their exact errors, and what passes.
#include "MailCLI/command_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

#include "MailCLI/errors.h"

namespace mailcli {
namespace {

// A disengaged optional at namespace scope, so the row lambdas can read it without capturing
// anything.
const std::optional<std::string> kNull;

TEST(CommandChecks, RefusalsCarryTheirExactTypeAndMessage) {
  // Each row pairs a check that must throw with the exact dynamic type and what() text it must
  // throw.
  struct Row {
    const char* label;
    std::function<void()> check;
    std::type_index error;
    std::string message;
  };
  const Row rows[] = {
      {"word in other letter case", [] { check_in_list("multimailbox", {"MultiMailbox", "AGrade"}); },
       typeid(ValueError), "Value is out of list"},
      {"empty word", [] { check_in_list("", {"MultiMailbox"}); }, typeid(ValueError), "Value is out of list"},
      {"word with a trailing blank", [] { check_in_list("AGrade ", {"AGrade"}); }, typeid(ValueError),
       "Value is out of list"},
      {"null where a word is required", [] { check_in_list_not_null(kNull, {"MultiMailbox"}); },
       typeid(ValueError), "Value is out of list"},
      {"given word outside the list", [] { check_in_list_if_given("mail ", {"mail"}); }, typeid(ValueError),
       "Value is out of list"},
      {"word in place of word or number", [] { check_word_or_number_if_given("ALL", {"all"}); },
       typeid(ValueError), "Value is out of list"},
      {"both given", [] { check_not_both(true, true, "method", "tag"); }, typeid(AttributeError),
       "You can not use \"method\" and \"tag\" parameters at the same time"},
      {"wrong kind",
       [] { check_kind(Value(Dict{}), {Value::Kind::kList, Value::Kind::kText}, "Only string or list is allowed"); },
       typeid(TypeError), "Only string or list is allowed"},
      {"null of the wrong kind", [] { check_kind(Value(), {Value::Kind::kList}, "Only list"); }, typeid(TypeError),
       "Only list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    try {
      row.check();
      // Reached only when the check returns normally, so a check that accepts its input fails the
      // row instead of being skipped.
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      // typeid of the caught reference gives the dynamic type, so a ValueError thrown where a
      // TypeError is expected fails here even though both were caught as std::exception.
      EXPECT_EQ(std::type_index(typeid(e)), row.error) << e.what();
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(CommandChecks, AcceptedArgumentsPass) {
  EXPECT_NO_THROW(check_in_list("AGrade", {"MultiMailbox", "AGrade"}));
  EXPECT_NO_THROW(check_in_list_not_null(std::string("MultiMailbox"), {"MultiMailbox"}));
  EXPECT_NO_THROW(check_in_list_if_given(kNull, {"mail"}));
  EXPECT_NO_THROW(check_in_list_if_given(std::string("mail"), {"mail"}));
  EXPECT_NO_THROW(check_word_or_number_if_given(std::nullopt, {"all"}));
  // -1 binds through TextOrNumber's integer constructor, so it holds a number and the list is
  // never read.
  EXPECT_NO_THROW(check_word_or_number_if_given(-1, {"all"}));
  // A word that matches exactly passes; "ALL" in the row above fails because case counts.
  EXPECT_NO_THROW(check_word_or_number_if_given("all", {"all"}));
  EXPECT_NO_THROW(check_not_both(true, false, "method", "tag"));
  EXPECT_NO_THROW(check_not_both(false, true, "method", "tag"));
  // Value("r1") is of text kind, the second kind listed; check_kind returns at the first kind that
  // matches.
  EXPECT_NO_THROW(check_kind(Value("r1"), {Value::Kind::kList, Value::Kind::kText}, "x"));
  EXPECT_NO_THROW(check_kind(Value(List{}), {Value::Kind::kList, Value::Kind::kText}, "x"));
}

}  // namespace
}  // namespace mailcli
