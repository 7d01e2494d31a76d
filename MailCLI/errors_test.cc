// The protocol client's error family: default and given messages, and what catching the
// family base does and does not catch.
#include "MailCLI/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

namespace mailcli {
namespace {

TEST(ErrorsTest, EachKindCarriesItsDefaultOrGivenMessage) {
  struct Case {
    const char* label;
    std::function<void()> raise;
    const char* message;
  };
  const Case cases[] = {
      {"time-out", [] { throw ConnectionTimeOut(); }, "Server has closed the connection due time out"},
      {"command failed", [] { throw CommandFailedError(); }, "Failed while executing the command"},
      {"not valid", [] { throw NotValidCLIStringError(); }, "Can not parse this string"},
      {"failed login", [] { throw FailedLogin(); }, "Wrong username or password"},
      {"failed login, given message", [] { throw FailedLogin("no such user"); }, "no such user"},
      {"command failed, given message", [] { throw CommandFailedError("{'header': '500', 'body': 'x'}"); },
       "{'header': '500', 'body': 'x'}"},
      {"bare base", [] { throw CLIError(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.raise();
      // Reached only when raise returns without throwing.
      ADD_FAILURE() << "nothing raised";
    } catch (const CLIError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ErrorsTest, FamilyBaseCatchesNoOtherError) {
  // True only for a CLIError; any other exception lands in catch (...), and a raise that returns
  // normally also gives false.
  const auto caught_as_family = [](const std::function<void()>& raise) {
    try {
      raise();
    } catch (const CLIError&) {
      return true;
    } catch (...) {
      return false;
    }
    return false;
  };
  EXPECT_FALSE(caught_as_family([] { throw ValueError("Value is out of list"); }));
  EXPECT_FALSE(caught_as_family([] { throw TypeError("Only string or list is allowed"); }));
  EXPECT_FALSE(caught_as_family([] { throw AttributeError("socket"); }));
  EXPECT_FALSE(caught_as_family([] { throw XmlError("not well-formed"); }));
  // A platform socket error stays outside the family too, so catching CLIError leaves it to the
  // caller.
  EXPECT_FALSE(caught_as_family([] { throw std::system_error(ECONNRESET, std::generic_category()); }));
}

}  // namespace
}  // namespace mailcli
