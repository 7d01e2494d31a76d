// Exit hooks, the single exit path and the program-entry wrapper.
#include "ks_modules_common/platform/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace ks {
namespace {

std::vector<std::function<void()>>& exit_hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

std::vector<std::string>& recorded_arguments() {
  static std::vector<std::string> args;
  return args;
}

std::optional<int>& status_in_progress() {
  static std::optional<int> status;
  return status;
}

}  // namespace

std::optional<int> ending_status() { return status_in_progress(); }

void add_exit_hook(std::function<void()> hook) { exit_hooks().push_back(std::move(hook)); }

[[noreturn]] void end_process(int status) {
  status_in_progress() = status;
  std::cout.flush();
  std::fflush(stdout);
  // Hooks are taken out before they run, so each runs once even when a hook ends the
  // process itself.
  while (!exit_hooks().empty()) {
    std::function<void()> hook = std::move(exit_hooks().back());
    exit_hooks().pop_back();
    try {
      hook();
    } catch (...) {
      KS_LOG_ERROR("{}", current_exception_description());
    }
  }
  std::cout.flush();
  std::fflush(stdout);
  // SIGPIPE is ignored, so a reader that went away shows up here as a write error: a run
  // whose output was lost must not report success.
  if (status == 0 && (std::ferror(stdout) || !std::cout)) {
    KS_LOG_ERROR("Unable to write to standard output");
    status = 1;
  }
  std::exit(status);
}

std::string current_exception_description() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

const std::vector<std::string>& process_arguments() { return recorded_arguments(); }

void set_process_arguments(std::vector<std::string> args) { recorded_arguments() = std::move(args); }

[[noreturn]] void guarded_main(int argc, char** argv, const std::function<int()>& body) {
  set_process_arguments(std::vector<std::string>(argv, argv + argc));
  ignore_broken_pipe_signal();
  int status = 1;
  try {
    status = body();
  } catch (...) {
    std::cout.flush();
    // A log line like every other, so a collector that matches log lines also sees the one
    // that ended the run.
    KS_LOG_ERROR("{}", current_exception_description());
    status = 1;
  }
  end_process(status);
}

}  // namespace ks
