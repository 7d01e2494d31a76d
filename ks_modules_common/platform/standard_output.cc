// The writer of standard output; see standard_output.h.
#include "ks_modules_common/platform/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

#include "ks_modules_common/platform/signal_pump.h"

namespace ks {
namespace {

// Text kept but not written yet.
std::string& pending_output() {
  static std::string pending;
  return pending;
}

}  // namespace

void print_unflushed(std::string_view text) { pending_output().append(text); }

void print_flushed(std::string_view text) {
  pending_output().append(text);
  std::cout.flush();
  const bool streams_flushed = std::fflush(stdout) == 0;
  std::string bytes;
  bytes.swap(pending_output());
  // A client agent that has gone away must not read as a successful step.
  if (!streams_flushed || write_all(STDOUT_FILENO, bytes) != 0) {
    throw std::system_error(errno, std::generic_category(), "Unable to write to standard output");
  }
}

}  // namespace ks
