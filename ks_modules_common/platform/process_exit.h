// The process's one way out: flush standard output, run the exit hooks once, exit with a
// status. Also the program-entry wrapper that records argv and turns an uncaught error
// into status 1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ks {

// Ends the process with status: flushes standard output, runs every registered exit
// hook once (most recently added first; an error a hook raises is logged at ERROR), then
// exits. A hook that itself calls
// end_process still lets the remaining hooks run once, and the process ends with the
// hook's status.
[[noreturn]] void end_process(int status);

// Registers a hook to run when the process ends through end_process (or returns from
// main via guarded_main). Not run when the process is killed.
void add_exit_hook(std::function<void()> hook);

// The status the process is ending with, while the exit hooks run (a hook that calls
// end_process changes it for the hooks after it); empty before end_process was called. A
// hook tells by it whether the run ended as a success.
std::optional<int> ending_status();

// Runs body as the program: records argc/argv for process_arguments(), then ends the
// process with body's result. An uncaught exception ends it with status 1 and the
// error's description as an ERROR log line on standard error.
[[noreturn]] void guarded_main(int argc, char** argv, const std::function<int()>& body);

// The process's command line as guarded_main recorded it, program name first; empty
// when guarded_main was not used.
const std::vector<std::string>& process_arguments();
// Replaces the recorded command line (tests and guarded_main).
void set_process_arguments(std::vector<std::string> args);

// The description of the currently handled exception (call inside a catch block).
std::string current_exception_description();

}  // namespace ks
