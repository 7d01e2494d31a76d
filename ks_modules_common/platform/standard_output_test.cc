// The writer of standard output: one order for the standard streams, kept text and printed
// text, and a lost reader reported.
#include "ks_modules_common/platform/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

// Points standard output at `fd` for the life of the object.
class StdoutRedirect {
 public:
  // Flushes both streams before swapping the descriptor, so that text buffered earlier reaches the
  // real standard output and not the test's file. It also keeps a duplicate of the real descriptor
  // to put back later.
  explicit StdoutRedirect(int fd) {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
  }
  // Flushes first so that anything the test left buffered goes to the redirected descriptor.
  // clearerr resets the error indicator that a failed write (the lost-reader test) leaves on
  // stdout, so the restored stream does not carry it.
  ~StdoutRedirect() {
    std::cout.flush();
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  // The duplicate of the real standard output, restored with dup2 and then closed by the
  // destructor.
  int saved_ = -1;
};

// print_flushed must write std::cout's buffer, then stdio's buffer, then the kept text, then its
// argument, in that order and only when it is called.
TEST(StandardOutput, KeepsOneOrderAndWritesOnlyWhenFlushed) {
  fixtures::ScratchDir dir;
  const std::string path = dir / "stdout";
  fixtures::write_file(path, "");
  const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  {
    StdoutRedirect redirect(file);
    std::cout << "stream ";
    std::printf("stdio ");
    print_unflushed("kept ");
    EXPECT_EQ(fixtures::read_file(path), "") << "kept text or buffered streams were written early";
    print_flushed("hook line\n");
    EXPECT_EQ(fixtures::read_file(path), "stream stdio kept hook line\n");
    print_flushed("directive\n");
  }
  ::close(file);
  // Once the redirect is gone, the second flushed line follows the first in the file, and nothing
  // else was added.
  EXPECT_EQ(fixtures::read_file(path), "stream stdio kept hook line\ndirective\n");
}

// A pipe whose read end is closed makes the write fail. SIGPIPE is ignored so that the process is
// not killed and the write returns EPIPE, which must come back as a std::system_error.
TEST(StandardOutput, LostReaderIsAnError) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  {
    StdoutRedirect redirect(fds[1]);
    print_unflushed("listing line\n");
    try {
      print_flushed("FILE LISTING END\n");
      ADD_FAILURE() << "a write to a reader that has gone away succeeded";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EPIPE);
      EXPECT_THAT(error.what(), ::testing::HasSubstr("Unable to write to standard output"));
    }
  }
  // Puts back the SIGPIPE disposition the process had before, so later tests are not affected.
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
}

}  // namespace
}  // namespace ks
