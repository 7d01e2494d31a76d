// Test seams: settings read from the environment only by a build for a test installation
// tree, so whole-program tests can provoke what the test machine will not (a kernel that
// refuses pidfd_open) and shorten waits that would make a test slow. A build for the
// product's real root compiles them out: no environment variable changes what it does.
//
// The seams: KS_TEST_SEAM_PIDFD_OPEN (below), and the mail module's waits for its server,
// KS_TEST_SEAM_CG_STOP_GRACE_MS, KS_TEST_SEAM_CG_KILL_GRACE_MS, KS_TEST_SEAM_CG_COMMAND_LIMIT_MS,
// KS_TEST_SEAM_CG_START_WATCH_MS and KS_TEST_SEAM_CG_START_SETTLE_MS (durations).
#pragma once

#include <chrono>

namespace ks::test_seams {

// The error that KS_TEST_SEAM_PIDFD_OPEN ("ENOSYS", "EPERM" or "EMFILE") makes every
// pidfd_open of the process fail with; 0 when the seam is unset or holds another value,
// and always in a product build.
int refused_pidfd_open();

// The duration that the seam `name` holds in milliseconds (decimal digits only);
// `fallback` when it is unset or holds anything else, and always in a product build.
std::chrono::milliseconds duration(const char* name, std::chrono::milliseconds fallback);

}  // namespace ks::test_seams
