// The run's one writer of standard output for what the client agent reads: the driver's
// directives and file listing, and whatever a module's hooks print (a header line, resource
// lines, a client check's text). Going through one writer keeps them in the order they were
// printed, behind what the standard streams hold.
#pragma once

#include <string_view>

namespace ks {

// Keeps `text` for the next print_flushed, so that many small lines (a file listing) go out
// in a few large writes. Writes nothing.
void print_unflushed(std::string_view text);

// Writes, at once, what the standard streams (std::cout, stdout) hold, then what
// print_unflushed kept, then `text`: the client agent reads each line as soon as it is
// whole. The write waits through the signal-aware wait (write_all), so an agent that stops
// reading cannot keep a termination from being served. Throws std::system_error with the
// errno and "Unable to write to standard output" when any of it cannot be written (a reader
// that has gone away included); what was kept is dropped then.
void print_flushed(std::string_view text);

}  // namespace ks
