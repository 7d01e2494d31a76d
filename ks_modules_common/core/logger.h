// The process's one logger: a single handler on standard error, level INFO or DEBUG,
// with the product's two line formats. Log through the KS_LOG_* macros, which record
// the calling unit, function and line.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace ks {

enum class LogLevel { kDebug = 10, kInfo = 20, kWarning = 30, kError = 40, kCritical = 50 };

// Where a record was made: the source file path, the calling function, the line.
struct LogSite {
  std::string_view file;
  std::string_view function;
  int line = 0;
};

// The line formats and the time-stamp format of the product; "{0}" stands for the
// module name and is replaced once, when logging is configured.
inline constexpr std::string_view _log_format = "[%(asctime)s] {0} %(levelname)s: %(message)s";
inline constexpr std::string_view _debug_log_format =
    "[%(asctime)s] {0} %(levelname)s: [file: %(module)s, method: %(funcName)s, line_num: "
    "%(lineno)d]: %(message)s";
inline constexpr std::string_view _date_format = "%d-%m-%Y %I:%M:%S";

// Configures the process's logger, replacing any earlier configuration: level DEBUG and
// the debug line format when debug is true, else INFO and the plain format.
// The settings object calls it once when it is built; tests may call it again.
void _init_logger(bool debug, std::string_view log_name, std::string_view module_name);

// True when a record of this level would be written. Configures logging first if
// nothing did yet.
bool log_enabled(LogLevel level);
// Formats and writes one record (no level test; the macros test first).
void emit_log(LogLevel level, const LogSite& site, std::string_view message);

// Pure helpers, exposed for tests.
std::string_view level_name(LogLevel level);
// Base name of a source path without its extension ("a/b/debug_printer.cc" -> "debug_printer").
std::string_view source_module_name(std::string_view file);
// local_time in _date_format.
std::string format_log_time(const std::tm& local_time);
// One formatted line (without line feed) for a configured line format.
std::string format_log_line(std::string_view line_format, LogLevel level, const LogSite& site,
                            const std::tm& local_time, std::string_view message);

// Collects the lines that would go to standard error while it lives; optionally
// switches the debug mode for its lifetime (restoring the previous configuration).
// For tests; not nestable with another capture.
class LogCapture {
 public:
  explicit LogCapture(std::optional<bool> debug = std::nullopt);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // The captured lines joined, each followed by a line feed.
  std::string text() const;

 private:
  std::vector<std::string> lines_;
  bool restore_config_ = false;
  bool previous_debug_ = false;
};

}  // namespace ks

// Call-site logging: KS_LOG_INFO("Resource '{}' locked", name). The format string is
// checked at compile time; arguments are formatted only when the level is enabled.
#define KS_LOG_AT_LEVEL(level, ...)                                                        \
  do {                                                                                     \
    if (::ks::log_enabled(level)) {                                                        \
      ::ks::emit_log(level, ::ks::LogSite{__FILE__, __func__, __LINE__},                   \
                     ::fmt::format(__VA_ARGS__));                                          \
    }                                                                                      \
  } while (false)
#define KS_LOG_DEBUG(...) KS_LOG_AT_LEVEL(::ks::LogLevel::kDebug, __VA_ARGS__)
#define KS_LOG_INFO(...) KS_LOG_AT_LEVEL(::ks::LogLevel::kInfo, __VA_ARGS__)
#define KS_LOG_WARNING(...) KS_LOG_AT_LEVEL(::ks::LogLevel::kWarning, __VA_ARGS__)
#define KS_LOG_ERROR(...) KS_LOG_AT_LEVEL(::ks::LogLevel::kError, __VA_ARGS__)
#define KS_LOG_CRITICAL(...) KS_LOG_AT_LEVEL(::ks::LogLevel::kCritical, __VA_ARGS__)
