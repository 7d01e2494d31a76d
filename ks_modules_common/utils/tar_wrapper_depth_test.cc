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

struct Judged {
  long peak_kib = -1;  // -1 when the child did not end normally
  bool accepted = false;
};

// The peak resident size, in KiB, of a child process that judges `members` against the
// empty directory `destination`, and the verdict.
Judged judge_in_child(const std::vector<TarMember>& members, const std::string& destination) {
  const pid_t child = ::fork();
  if (child == 0) {
    UniqueFd fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const SnapshotRefusal refusal = judge_snapshot_members(members, "x.snap_dir", fd.get());
    ::_exit(refusal.reason.empty() ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    return {};
  return {usage.ru_maxrss, WEXITSTATUS(status) == 0};
}

// `count` files, each below its own directory in the snapshot directory and `depth`
// components deep in all, every component `width` bytes long.
std::vector<TarMember> deep_files(int count, int depth, int width) {
  std::vector<TarMember> members;
  for (int i = 0; i < count; ++i) {
    std::string name = "x.snap_dir/" + std::to_string(i);
    for (int level = 3; level < depth; ++level) name += "/" + std::string(width, 'a');
    members.push_back({name + "/f", TarMember::Type::file, ""});
  }
  return members;
}

TEST(SnapshotJudgingMemory, ADeepNameCostsInProportionToItsLength) {
  // 64 KiB of name, as a pax header carries it in a snapshot tar of about that size.
  std::string deep = "x.snap_dir/";
  for (int i = 0; i < 32000; ++i) deep += "a/";
  deep += "f";
  struct Case {
    const char* label;
    std::vector<TarMember> members;
    bool accepted;
  };
  const Case cases[] = {
      {"one name of 64 KiB and 32,000 levels", {{deep, TarMember::Type::file, ""}}, false},
      // Each just inside what the judging lets through: 256 levels.
      {"1,000 names of 256 levels and 3.8 KiB", deep_files(1000, 256, 14), true},
  };
  fixtures::ScratchDir dir;
  const Judged base = judge_in_child({{"x.snap_dir/f", TarMember::Type::file, ""}}, dir.path());
  ASSERT_GT(base.peak_kib, 0);
  ASSERT_TRUE(base.accepted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Judged judged = judge_in_child(c.members, dir.path());
    ASSERT_GT(judged.peak_kib, 0);
    EXPECT_EQ(judged.accepted, c.accepted);
    EXPECT_LT(judged.peak_kib - base.peak_kib, 256 * 1024)
        << "judging took " << (judged.peak_kib - base.peak_kib) << " KiB more than one short name";
  }
}

// A name deeper than the unpacked tree could be removed again is refused; one at the bound
// passes.
TEST(SnapshotJudgingBounds, ANameDeeperThan256LevelsIsRefused) {
  fixtures::ScratchDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct Case {
    const char* label;
    std::vector<TarMember> members;
    std::string reason;
  };
  const Case cases[] = {
      {"256 levels", deep_files(1, 256, 1), ""},
      {"257 levels", deep_files(1, 257, 1), "it lies more than 256 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(judge_snapshot_members(c.members, "x.snap_dir", fd.get()).reason, c.reason);
  }
}

}  // namespace
}  // namespace ks
