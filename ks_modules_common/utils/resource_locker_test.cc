// The resource lock: its exact name, exclusion between processes, release by its owner only.
#include "ks_modules_common/utils/resource_locker.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"

namespace ks {
namespace {

// Looks for the object's file under /dev/shm, where Linux exposes each POSIX shared-memory object
// under its name without the leading slash.
bool object_exists(const std::string& name) { return access(("/dev/shm/" + name).c_str(), F_OK) == 0; }

TEST(ResourceLockName, DigestPrefixOfTheResourceAfterModuleName) {
  // The SHA-256 of "abc" begins ba7816bf8f01cfea.
  EXPECT_EQ(ResourceLocker::lock_name("ks_module_communigate_pro_mail", "abc"),
            "sem.Kestrune_MOD_mutex_ks_module_communigate_pro_mail_ba7816bf8f01cfea");
  const std::pair<const char*, const char*> distinct[] = {
      {"letter case", "Domain/User"}, {"trailing slash", "domain/user/"}, {"other module", ""}};
  const std::string base = ResourceLocker::lock_name("m", "domain/user");
  // A row whose resource is empty varies the module name ("n" instead of "m") rather than the
  // resource, so all three rows are compared against the same base name.
  for (auto [label, resource] : distinct) {
    std::string other = *resource == '\0' ? ResourceLocker::lock_name("n", "domain/user")
                                          : ResourceLocker::lock_name("m", resource);
    EXPECT_NE(other, base) << label;
    // The lengths match because the digest part is always 16 hexadecimal digits and the two module
    // names have the same length.
    EXPECT_EQ(other.size(), base.size()) << label;
  }
}

class ResourceLockerTest : public ::testing::Test {
 protected:
  // Putting the test process id into the resource gives each concurrent test binary its own lock
  // name.
  std::string resource_ = "domain.test/user" + std::to_string(getpid()) + ".macnt";
  std::string name_ = ResourceLocker::lock_name(setts().MODULE_NAME, resource_);
  // Unlinking here removes an object that a failed assertion left behind, so later runs do not
  // start out refused.
  void TearDown() override { shm_unlink(("/" + name_).c_str()); }
};

TEST_F(ResourceLockerTest, SecondRunIsRefusedAndLeavesTheFirstRunsLock) {
  ResourceLocker first(resource_, 100);
  ASSERT_EQ(first.lock_resource_handling(), KSCodes::KS_MODULE_NO_ERROR);
  struct stat info;
  ASSERT_EQ(stat(("/dev/shm/" + name_).c_str(), &info), 0);
  // The size of 1 comes from the ftruncate in lock_resource_handling, and the 0600 mode from
  // shm_open with O_CREAT.
  EXPECT_EQ(info.st_size, 1);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Another process on the same resource.
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The child opens the object anew, so its flock competes with the parent's and is refused; its
    // release afterwards must leave the object in place.
    ResourceLocker second(resource_, 200);
    int rc = second.lock_resource_handling();
    second.unlock_resource_handling();
    // _exit skips destructors, including that of the child's copy of `first`, whose release would
    // otherwise unlink the parent's object.
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
  EXPECT_TRUE(object_exists(name_)) << "the refused run removed the holder's lock";

  {
    LogCapture capture;
    // Within a single process, a second open still fails its non-blocking flock, and exactly one
    // ERROR line is logged.
    ResourceLocker third(resource_, 4242);
    EXPECT_EQ(third.lock_resource_handling(), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("ERROR: Module PID 4242: Can't run more than one task on the resource '" +
                                      resource_ + "' at the same time"),
              std::string::npos)
        << capture.lines()[0];
  }
  EXPECT_TRUE(object_exists(name_));

  first.unlock_resource_handling();
  EXPECT_FALSE(object_exists(name_));
  first.unlock_resource_handling();  // a second release does nothing

  // With the name removed, this run creates a fresh object instead of taking one over.
  ResourceLocker next(resource_, 300);
  EXPECT_EQ(next.lock_resource_handling(), KSCodes::KS_MODULE_NO_ERROR);
}

TEST_F(ResourceLockerTest, LockLeftByAKilledRunIsTakenOverWithAWarning) {
  pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    ResourceLocker holder(resource_, 500);
    // SIGKILL runs no destructor, so the object keeps its name while the kernel drops the flock.
    if (holder.lock_resource_handling() == KSCodes::KS_MODULE_NO_ERROR) ::raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(object_exists(name_)) << "the killed run left its lock file";

  LogCapture capture;
  ResourceLocker next(resource_, 600);
  EXPECT_EQ(next.lock_resource_handling(), KSCodes::KS_MODULE_NO_ERROR);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("WARNING: Module PID 600: Taking over the lock of the resource '" + resource_ +
                                    "' left by a run that ended without releasing it"),
            std::string::npos)
      << capture.lines()[0];
  ResourceLocker refused(resource_, 700);
  EXPECT_EQ(refused.lock_resource_handling(), KSCodes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE)
      << "the taken-over lock is held";
  next.unlock_resource_handling();
  EXPECT_FALSE(object_exists(name_));
}

TEST_F(ResourceLockerTest, ReleaseWithoutHoldingDoesNothing) {
  ResourceLocker holder(resource_, 1);
  ASSERT_EQ(holder.lock_resource_handling(), KSCodes::KS_MODULE_NO_ERROR);
  ResourceLocker idle(resource_, 2);
  // `idle` never took the lock, so `_shm` is empty and the holder's object survives.
  idle.unlock_resource_handling();
  EXPECT_TRUE(object_exists(name_));
}

}  // namespace
}  // namespace ks
