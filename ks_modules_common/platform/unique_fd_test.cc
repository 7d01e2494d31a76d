// The descriptor owner: it closes what it owns exactly once, on every way out.
#include "ks_modules_common/platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace ks {
namespace {

bool is_open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A fresh descriptor of our own: the read end of a pipe whose write end is closed at once.
int fresh_fd() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[1]);
  return fds[0];
}

TEST(UniqueFd, ClosesWhatItOwnsOnEveryWayOut) {
  const int dropped = fresh_fd();
  { UniqueFd owner(dropped); }
  EXPECT_FALSE(is_open_fd(dropped)) << "destruction";

  const int moved = fresh_fd();
  UniqueFd from(moved);
  UniqueFd to(std::move(from));
  EXPECT_FALSE(from.is_open());
  EXPECT_EQ(to.get(), moved);
  const int replaced_by_move = to.get();
  to = UniqueFd(fresh_fd());
  EXPECT_FALSE(is_open_fd(replaced_by_move)) << "move assignment over an owned descriptor";

  const int replaced_by_reset = to.get();
  const int taken = fresh_fd();
  errno = EAGAIN;
  to.reset(taken);
  EXPECT_EQ(errno, EAGAIN) << "reset disturbed the caller's errno";
  EXPECT_FALSE(is_open_fd(replaced_by_reset)) << "reset";
  EXPECT_EQ(to.get(), taken);

  const int released = to.release();
  EXPECT_EQ(released, taken);
  EXPECT_FALSE(to.is_open());
  EXPECT_TRUE(is_open_fd(released)) << "release closed the descriptor";
  ::close(released);
}

TEST(UniqueFd, CloseReportsItsOutcomeOnce) {
  UniqueFd owner(fresh_fd());
  const int fd = owner.get();
  EXPECT_EQ(owner.close(), 0);
  EXPECT_FALSE(is_open_fd(fd));
  EXPECT_FALSE(owner.is_open());
  EXPECT_EQ(owner.close(), 0) << "nothing owned";

  // A descriptor closed behind the owner's back: the failure reaches the caller.
  UniqueFd stale(fresh_fd());
  ::close(stale.get());
  EXPECT_EQ(stale.close(), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace ks
