// Logger: time stamps, both line formats, the level switch and the call site.
#include "ks_modules_common/core/logger.h"

#include <gtest/gtest.h>

#include "ks_modules_common/core/presets.h"

namespace ks {
namespace {

// Only the fields the time format reads are set; month 12 becomes tm_mon 11 and the year counts
// from 1900.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The part of a line after the bracketed time stamp.
std::string without_stamp(const std::string& line) {
  // EXPECT_EQ does not stop the test, so a line without "] " still reaches find: npos + 2 wraps to
  // 1 and substr(1) returns all but the first character.
  EXPECT_EQ(line.front(), '[') << line;
  return line.substr(line.find("] ") + 2);
}

TEST(LoggerTest, TimeStampIsTwelveHourClockWithoutMarker) {
  EXPECT_EQ(format_log_time(local_time(2026, 12, 10, 14, 7, 32)), "10-12-2026 02:07:32");
  EXPECT_EQ(format_log_time(local_time(2026, 12, 10, 0, 30, 5)), "10-12-2026 12:30:05");
}

TEST(LoggerTest, FormatsFillEveryField) {
  const std::tm t = local_time(2026, 12, 10, 14, 7, 32);
  // source_module_name cuts this path down to "debug_printer" for the module field.
  const LogSite site{"/src/ks_modules_common/utils/debug_printer.cc", "print_debug_variables", 42};
  EXPECT_EQ(format_log_line("[%(asctime)s] mod %(levelname)s: %(message)s", LogLevel::kWarning, site, t, "m"),
            "[10-12-2026 02:07:32] mod WARNING: m");
  EXPECT_EQ(format_log_line("[file: %(module)s, method: %(funcName)s, line_num: %(lineno)d]", LogLevel::kInfo,
                            site, t, "m"),
            "[file: debug_printer, method: print_debug_variables, line_num: 42]");
}

// "ks_modules_common_tests" is the test program's own module name, which reaches the format
// through setts().
TEST(LoggerTest, PlainFormatAndInfoLevel) {
  LogCapture capture(false);
  KS_LOG_DEBUG("dropped {}", 1);
  KS_LOG_INFO("Resource '{}' locked", "a/b");
  KS_LOG_ERROR("failed");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(without_stamp(capture.lines()[0]), "ks_modules_common_tests INFO: Resource 'a/b' locked");
  EXPECT_EQ(without_stamp(capture.lines()[1]), "ks_modules_common_tests ERROR: failed");
}

TEST(LoggerTest, DebugFormatNamesUnitFunctionAndLine) {
  LogCapture capture(true);
  // The expected line is taken one line above the macro, since the __LINE__ inside the macro is
  // that of its call; TestBody is the function gtest runs the test body in.
  const int line = __LINE__ + 1;
  KS_LOG_DEBUG("dump");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(without_stamp(capture.lines()[0]),
            "ks_modules_common_tests DEBUG: [file: logger_test, method: TestBody, line_num: " +
                std::to_string(line) + "]: dump");
}

TEST(LoggerTest, StampIsBracketedAtTheStart) {
  LogCapture capture(false);
  KS_LOG_WARNING("w");
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string& line = capture.lines()[0];
  // "[dd-mm-yyyy hh:mm:ss] "
  ASSERT_GE(line.size(), 22u);
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line.substr(20, 2), "] ");
  for (size_t i : {3u, 6u}) EXPECT_EQ(line[i], '-');
  for (size_t i : {14u, 17u}) EXPECT_EQ(line[i], ':');
}

}  // namespace
}  // namespace ks
