// Test seams: settings read from the environment only by a test tree's build (KS_TEST_TREE),
// so whole-program tests can provoke what the test machine will not (a kernel that refuses
// pidfd_open) and shorten waits that would make a test slow. A product build compiles them
// out: it reads no seam, and no seam's name is even in its programs.
//
// The seams: KS_TEST_SEAM_PIDFD_OPEN (below), and the mail module's waits for its server,
// KS_TEST_SEAM_CG_STOP_GRACE_MS, KS_TEST_SEAM_CG_KILL_GRACE_MS, KS_TEST_SEAM_CG_COMMAND_LIMIT_MS,
// KS_TEST_SEAM_CG_START_WATCH_MS, KS_TEST_SEAM_CG_START_SETTLE_MS and KS_TEST_SEAM_CG_PIDOF_LIMIT_MS
// (durations), and the
// mail slicer's KS_TEST_SEAM_SLICING_GATE and the mail restore's KS_TEST_SEAM_RELEASE_GATE
// (gates).
#pragma once

#include <chrono>

#include "ks_modules_common/core/components/build_config.h"

namespace ks::test_seams {

// The name of a seam, taken from a constant (a string literal) when the caller is compiled.
// A product build keeps nothing of the text: the constructor runs only at compile time, so
// the literal is never emitted into the program.
class SeamName {
 public:
  consteval SeamName(const char* text) {  // NOLINT(google-explicit-constructor): literals convert
    if constexpr (build::kTestSeams) text_ = text;
  }
  // The name; nullptr in a product build.
  const char* text() const { return text_; }

 private:
  const char* text_ = nullptr;
};

// The error that KS_TEST_SEAM_PIDFD_OPEN ("ENOSYS", "EPERM" or "EMFILE") makes every
// pidfd_open of the process fail with; 0 when the seam is unset or holds another value,
// and always in a product build.
int refused_pidfd_open();

// The duration that the seam `name` holds in milliseconds (decimal digits only);
// `fallback` when it is unset or holds anything else, and always in a product build.
std::chrono::milliseconds duration(SeamName name, std::chrono::milliseconds fallback);

// When the seam `name` holds a path: creates the file path + ".waiting", then waits, through
// the signal-aware wait (handlers run, a termination is served), until something exists at
// the path. Returns at once when the seam is unset or empty, and always in a product build.
void wait_at_gate(SeamName name);

}  // namespace ks::test_seams
