// The judging of a snapshot's members holds memory in proportion to what the archive names,
// not to the square of a name's depth: a small archive with one deep name must not make the
// run take gigabytes while the mail server is still running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ks_modules_common/platform/unique_fd.h"
#include "ks_modules_common/utils/tar_wrapper.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

// The peak resident size, in KiB, of a child process that judges `members` against the
// empty directory `destination`; -1 when the child did not end normally.
long judging_peak_kib(const std::vector<TarMember>& members, const std::string& destination) {
  const pid_t child = ::fork();
  if (child == 0) {
    UniqueFd fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const SnapshotRefusal refusal = judge_snapshot_members(members, "x.snap_dir", fd.get());
    ::_exit(refusal.reason.empty() ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

TEST(SnapshotJudgingMemory, ADeepNameCostsInProportionToItsLength) {
  fixtures::ScratchDir dir;
  const std::vector<TarMember> shallow{{"x.snap_dir/f", TarMember::Type::file, ""}};
  // 64 KiB of name, as a pax header carries it in a snapshot tar of about that size.
  std::string deep = "x.snap_dir/";
  for (int i = 0; i < 32000; ++i) deep += "a/";
  deep += "f";
  const long base = judging_peak_kib(shallow, dir.path());
  const long peak = judging_peak_kib({{deep, TarMember::Type::file, ""}}, dir.path());
  ASSERT_GT(base, 0);
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak - base, 256 * 1024) << "judging one name of " << deep.size() << " bytes took " << (peak - base)
                                     << " KiB more than a short one";
}

}  // namespace
}  // namespace ks
