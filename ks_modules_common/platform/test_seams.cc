// Test seams; see test_seams.h.
#include "ks_modules_common/platform/test_seams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ks_modules_common/core/components/build_config.h"
#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace ks::test_seams {

namespace {

// In a product build the if constexpr branch is discarded, so no environment variable is read and
// the result is nullptr. The name's text is also nullptr there.
const char* seam_value(SeamName name) {
  if constexpr (!build::kTestSeams) {
    return nullptr;
  } else {
    return std::getenv(name.text());
  }
}

}  // namespace

// Only the three listed names give an errno. Any other value, such as "EBADF", gives 0, the same
// as an unset seam.
int refused_pidfd_open() {
  const char* value = seam_value("KS_TEST_SEAM_PIDFD_OPEN");
  if (value == nullptr) return 0;
  const std::string_view name = value;
  if (name == "ENOSYS") return ENOSYS;
  if (name == "EPERM") return EPERM;
  if (name == "EMFILE") return EMFILE;
  return 0;
}

// For example, "1500" gives 1500 ms. "1.5", "-1", "" or a value too large for long long fails
// parse_whole_number, and the fallback is used.
std::chrono::milliseconds duration(SeamName name, std::chrono::milliseconds fallback) {
  const char* value = seam_value(name);
  if (value == nullptr) return fallback;
  const std::string_view text = value;
  long long milliseconds = 0;
  if (!parse_whole_number(text, milliseconds)) return fallback;
  return std::chrono::milliseconds(milliseconds);
}

void wait_at_gate(SeamName name) {
  const char* gate = seam_value(name);
  // An empty value counts as unset, so no ".waiting" file is made.
  if (gate == nullptr || *gate == '\0') return;
  const std::string waiting = std::string(gate) + ".waiting";
  (void)UniqueFd(::open(waiting.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
  // Polls every 10 ms through sleep_for. Any kind of file system entry at the gate path ends the
  // wait.
  struct stat st {};
  while (::stat(gate, &st) != 0) sleep_for(std::chrono::milliseconds(10));
}

}  // namespace ks::test_seams
