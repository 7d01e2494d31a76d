// The command-table runners themselves: right rows pass; a wrong line, a second command, a
// refusal that sends and a wrong message are reported.
#include "MailCLI/command_table_test_support.h"

#include <gtest/gtest-spi.h>

#include "MailCLI/errors.h"

#include <functional>
#include <string>

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// An integer payload is sent bare, so 5 becomes "5". Inside a list, a text is quoted and a number
// gets '#', so ("a", 1) becomes ("a", #1).
TEST_F(CommandTableTest, ExecuteCommandSendsTheTextFormOfItsPayload) {
  expect_lines({
      {"text", [](Server& s) { return s.execute_command("GETDOMAINLOCATION"); }, "GETDOMAINLOCATION"},
      {"integer", [](Server& s) { return s.execute_command(5); }, "5"},
      {"negative integer", [](Server& s) { return s.execute_command(-5); }, "-5"},
      {"text value", [](Server& s) { return s.execute_command(Value("LISTDOMAINS")); }, "LISTDOMAINS"},
      {"list value", [](Server& s) { return s.execute_command(Value(List{"a", 1})); }, "(\"a\", #1)"},
  });
  // Both rows check only the error type; nullopt leaves the message unchecked.
  expect_refusals({
      {"LF inside the payload", [](Server& s) { return s.execute_command("LISTDOMAINS\nQUIT"); },
       typeid(ValueError), std::nullopt},
      {"XML element the writer refuses",
       [](Server& s) { return s.execute_command(Value(XmlElement{})); }, typeid(TypeError), std::nullopt},
  });
}

// The failures that `run` reports, joined.
std::string failures_of(const std::function<void()>& run) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // Failures raised inside run go into results instead of failing this test. The reporter's
    // scope ends before the messages are read.
    run();
  }
  std::string joined;
  // Each message is followed by a LF, so one find searches all of them.
  for (int i = 0; i < results.size(); ++i) joined += std::string(results.GetTestPartResult(i).message()) + "\n";
  return joined;
}

TEST_F(CommandTableTest, ReportsWhatARowGetsWrong) {
  std::string wrong_line = failures_of([&] {
    expect_lines({{"trailing blank", [](Server& s) { return s.execute_command("LISTDOMAINS "); }, "LISTDOMAINS"}});
  });
  // The line mismatch message quotes the line actually received, trailing blank included.
  EXPECT_NE(wrong_line.find("\"LISTDOMAINS \""), std::string::npos) << wrong_line;

  // A row that sends a second command (and so takes a reply not scripted for it).
  std::string stale = failures_of([&] {
    expect_lines({
        {"two commands",
         [](Server& s) {
           s._operate("A\n");
           return s._operate("B\n");
         },
         "A"},
    });
  });
  EXPECT_NE(stale.find("more than one line sent"), std::string::npos) << stale;

  std::string sends = failures_of([&] {
    // This call is not refused. "A" is sent with no reply scripted, and the CommandFailedError it
    // then throws shows up in the type mismatch message.
    expect_refusals({{"sends", [](Server& s) { return s.execute_command("A"); }, typeid(ValueError), std::nullopt}});
  });
  EXPECT_NE(sends.find("a line was sent"), std::string::npos) << sends;
  EXPECT_NE(sends.find("CommandFailedError"), std::string::npos) << sends;

  std::string wrong_message = failures_of([&] {
    // A payload ending in LF is refused with ValueError, but with a different message, so the
    // expected text appears in the failure.
    expect_refusals({{"message", [](Server& s) { return s.execute_command("A\n"); }, typeid(ValueError),
                      std::string("Value is out of list")}});
  });
  EXPECT_NE(wrong_message.find("Value is out of list"), std::string::npos) << wrong_message;
}

}  // namespace
}  // namespace mailcli
