// The process logger: configuration, record formatting and the standard-error handler.
#include "ks_modules_common/core/logger.h"

#include <unistd.h>

#include <cstdio>

#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace ks {
namespace {

// Shared by every function below. configured stays false until _init_logger runs; log_enabled,
// emit_log and LogCapture then call setts(), whose first build configures logging. capture, when
// set, points at a LogCapture's vector and diverts records away from standard error.
struct LoggerState {
  bool configured = false;
  bool debug = false;
  LogLevel threshold = LogLevel::kInfo;
  std::string line_format;  // "{0}" already replaced by the module name
  std::string module_name;
  std::vector<std::string>* capture = nullptr;
};

// A function-local static, so the state exists even when a static initialiser is the first to log.
LoggerState& state() {
  static LoggerState logger_state;
  return logger_state;
}

// Only the first "{0}" is replaced: "[%(asctime)s] {0} %(levelname)s" with "m" gives
// "[%(asctime)s] m %(levelname)s"; a second "{0}" would stay as text.
std::string replace_module_placeholder(std::string_view line_format, std::string_view module_name) {
  std::string out(line_format);
  constexpr std::string_view kPlaceholder = "{0}";
  if (size_t at = out.find(kPlaceholder); at != std::string::npos) {
    out.replace(at, kPlaceholder.size(), module_name);
  }
  return out;
}

}  // namespace

void _init_logger(bool debug, std::string_view /*log_name*/, std::string_view module_name) {
  // The process has one logger (the root one); the name only tells which it is.
  LoggerState& s = state();
  s.configured = true;
  s.debug = debug;
  // Levels compare by their numbers: INFO (20) passes WARNING (30) and drops DEBUG (10).
  s.threshold = debug ? LogLevel::kDebug : LogLevel::kInfo;
  s.module_name = std::string(module_name);
  s.line_format = replace_module_placeholder(debug ? _debug_log_format : _log_format, module_name);
}

bool log_enabled(LogLevel level) {
  // Called for its side effect only: the first build of the settings object runs _init_logger, and
  // later calls change nothing.
  if (!state().configured) (void)setts();
  return level >= state().threshold;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarning: return "WARNING";
    case LogLevel::kError: return "ERROR";
    case LogLevel::kCritical: return "CRITICAL";
  }
  return "NOTSET";
}

std::string_view source_module_name(std::string_view file) {
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // dot > 0 keeps a name whose only "." is its first character whole; the last dot is used, so
  // "x.tar.gz" gives "x.tar".
  if (size_t dot = file.rfind('.'); dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  return file;
}

std::string format_log_time(const std::tm& local_time) {
  char buffer[64];
  // strftime returns 0 when the text would not fit in 64 bytes, which gives an empty stamp.
  size_t n = std::strftime(buffer, sizeof buffer, std::string(_date_format).c_str(), &local_time);
  return std::string(buffer, n);
}

std::string format_log_line(std::string_view line_format, LogLevel level, const LogSite& site,
                            const std::tm& local_time, std::string_view message) {
  // Fills the fields written "%(name)s" / "%(name)d"; any other text is copied as is.
  std::string out;
  size_t i = 0;
  while (i < line_format.size()) {
    if (line_format.compare(i, 2, "%(") == 0) {
      size_t close = line_format.find(')', i + 2);
      // A field counts only when one character (the type letter) follows ")"; that letter is
      // skipped unread, so "%(lineno)d" moves i past "d". An unknown field is copied whole with
      // its letter; an unclosed "%(" is copied as plain text.
      if (close != std::string_view::npos && close + 1 < line_format.size()) {
        std::string_view field = line_format.substr(i + 2, close - i - 2);
        if (field == "asctime") out += format_log_time(local_time);
        else if (field == "levelname") out += level_name(level);
        else if (field == "message") out += message;
        else if (field == "module") out += source_module_name(site.file);
        else if (field == "funcName") out += site.function;
        else if (field == "lineno") out += std::to_string(site.line);
        else out.append(line_format.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    out += line_format[i++];
  }
  return out;
}

void emit_log(LogLevel level, const LogSite& site, std::string_view message) {
  if (!state().configured) (void)setts();
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  std::string line = format_log_line(state().line_format, level, site, local_time, message);
  // Captured lines get no line feed; LogCapture::text adds one to each.
  if (state().capture != nullptr) {
    state().capture->push_back(std::move(line));
    return;
  }
  line += '\n';
  // Through the signal-aware write: an agent that stopped reading must not keep a
  // termination from being served.
  std::fflush(stderr);
  (void)write_all(STDERR_FILENO, line);
}

// Capture starts before any reconfiguration. Only when debug is given is the previous debug flag
// kept, for the destructor to run _init_logger with it again.
LogCapture::LogCapture(std::optional<bool> debug) {
  if (!state().configured) (void)setts();
  state().capture = &lines_;
  if (debug.has_value()) {
    restore_config_ = true;
    previous_debug_ = state().debug;
    _init_logger(*debug, setts().LOG_NAME, setts().MODULE_NAME);
  }
}

// Once capture is cleared, records go to standard error again.
LogCapture::~LogCapture() {
  state().capture = nullptr;
  if (restore_config_) _init_logger(previous_debug_, setts().LOG_NAME, setts().MODULE_NAME);
}

std::string LogCapture::text() const {
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

}  // namespace ks
