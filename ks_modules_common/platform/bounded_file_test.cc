// The bounded whole-file read: what it reads, what it refuses before reading, and that it
// serves signals while it reads; the file held open for reading and appending.
#include "ks_modules_common/platform/bounded_file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "ks_modules_common/platform/signal_pump.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

TEST(BoundedFile, ReadsRegularFilesUpToTheCapAndRefusesEverythingElse) {
  fixtures::ScratchDir dir;
  const std::string small = dir / "small";
  fixtures::write_file(small, std::string("a\0b\xff\n", 5));
  const std::string at_cap = dir / "at_cap";
  fixtures::write_file(at_cap, std::string(16, 'x'));
  const std::string over_cap = dir / "over_cap";
  fixtures::write_file(over_cap, std::string(17, 'x'));
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir / "zero";
  fs::create_symlink("/dev/zero", zero);
  struct Case {
    const char* label;
    std::string path;
    BoundedReadStatus status;
    std::string bytes;
    std::string reason;
    std::string append_reason;  // opened for appending, when it differs: the open refuses
  };
  const Case cases[] = {
      {"bytes as they are", small, BoundedReadStatus::kRead, std::string("a\0b\xff\n", 5), "", ""},
      {"exactly the cap", at_cap, BoundedReadStatus::kRead, std::string(16, 'x'), "", ""},
      {"one byte over the cap", over_cap, BoundedReadStatus::kRefused, "", "it is larger than 16 bytes", ""},
      {"nothing there", dir / "absent", BoundedReadStatus::kMissing, "", "No such file or directory", ""},
      {"directory", dir.path(), BoundedReadStatus::kRefused, "", "it is not a regular file", ""},
      {"named pipe without a writer", fifo, BoundedReadStatus::kRefused, "", "it is not a regular file", ""},
      {"link to an endless device", zero, BoundedReadStatus::kRefused, "", "it is not a regular file", ""},
  };
  for (const Case& c : cases) {
    BoundedRead read = read_bounded_file(c.path, 16);
    EXPECT_EQ(read.status, c.status) << c.label;
    EXPECT_EQ(read.bytes, c.bytes) << c.label;
    EXPECT_EQ(read.reason, c.reason) << c.label;
    // The check alone gives the read's verdict without a byte.
    BoundedRead checked = check_bounded_file(c.path, 16);
    EXPECT_EQ(checked.status, c.status) << c.label;
    EXPECT_EQ(checked.bytes, "") << c.label;
    EXPECT_EQ(checked.reason, c.reason) << c.label;
    // Held for reading and appending: the same verdict, the same bytes through the file.
    BoundedOpen held = open_bounded_file(c.path, 16, BoundedAccess::kReadAppend);
    EXPECT_EQ(held.status, c.status) << c.label;
    EXPECT_EQ(held.reason, c.append_reason.empty() ? c.reason : c.append_reason) << c.label;
    EXPECT_EQ(held.opened, c.append_reason.empty() && c.status != BoundedReadStatus::kMissing) << c.label;
    EXPECT_EQ(held.file.is_open(), c.status == BoundedReadStatus::kRead) << c.label;
    if (held.file.is_open()) {
      EXPECT_EQ(held.file.read().bytes, c.bytes) << c.label;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "absent")) << "nothing is made where nothing was";
}

// What is read and added after the open goes to the file that was checked, whatever is put
// at its path meanwhile: a named pipe there holds nothing up.
TEST(BoundedFile, ReadsAndAppendsThroughTheFileItChecked) {
  fixtures::ScratchDir dir;
  const std::string list = dir / "list";
  fixtures::write_file(list, "a\n");
  BoundedOpen held = open_bounded_file(list, 16, BoundedAccess::kReadAppend);
  ASSERT_EQ(held.status, BoundedReadStatus::kRead) << held.reason;
  fs::rename(list, dir / "checked");
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);

  EXPECT_EQ(held.file.read().bytes, "a\n");
  EXPECT_EQ(held.file.append("b\nc\n").status, AppendStatus::kAppended);
  EXPECT_EQ(held.file.read().bytes, "a\nb\nc\n") << "read again from the first byte";
  EXPECT_EQ(held.file.close(), 0);
  EXPECT_EQ(fixtures::read_file(dir / "checked"), "a\nb\nc\n");
  EXPECT_TRUE(fs::is_fifo(list));

  // Past the bound once appended to: a read refuses it, as it refuses a file that grows.
  BoundedOpen small = open_bounded_file(dir / "checked", 8, BoundedAccess::kReadAppend);
  ASSERT_EQ(small.status, BoundedReadStatus::kRead);
  EXPECT_EQ(small.file.append("dddd\n").status, AppendStatus::kAppended);
  const BoundedRead grown = small.file.read();
  EXPECT_EQ(grown.status, BoundedReadStatus::kRefused);
  EXPECT_EQ(grown.reason, "it is larger than 8 bytes");

  // Opened for reading only, the file takes nothing.
  BoundedOpen read_only = open_bounded_file(dir / "checked", 16);
  ASSERT_EQ(read_only.status, BoundedReadStatus::kRead);
  const BoundedAppend refused = read_only.file.append("e\n");
  EXPECT_EQ(refused.status, AppendStatus::kUndone);
  EXPECT_EQ(refused.reason, std::strerror(EBADF));
  EXPECT_EQ(fixtures::read_file(dir / "checked"), "a\nb\nc\ndddd\n");
}

// An addition that fails after part of it was written (the file system full, here the file
// size limit) leaves the file as it was: no part of a line stays at its end.
TEST(BoundedFile, AFailedAppendLeavesTheFileAsItWas) {
  fixtures::ScratchDir dir;
  const std::string list = dir / "list";
  fixtures::write_file(list, "a.macnt/x|y|data1.kscp\n");
  BoundedOpen held = open_bounded_file(list, 1024, BoundedAccess::kReadAppend);
  ASSERT_EQ(held.status, BoundedReadStatus::kRead) << held.reason;

  // Room for 10 more bytes: the first write takes them, the next fails with EFBIG.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = fs::file_size(list) + 10;
  const sighandler_t old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const BoundedAppend appended = held.file.append("a.macnt/x/data1\n");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(appended.status, AppendStatus::kUndone);
  EXPECT_EQ(appended.reason, std::strerror(EFBIG));
  EXPECT_EQ(fixtures::read_file(list), "a.macnt/x|y|data1.kscp\n");
}

// Nothing but a regular file is ever opened for reading or writing: a named pipe is only
// named, so no open of it is seen (a writer waiting at it would go on, a device would act).
TEST(BoundedFile, OpensNoPipeOrDeviceForInputOrOutput) {
  fixtures::ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  for (BoundedAccess access : {BoundedAccess::kRead, BoundedAccess::kReadAppend}) {
    const BoundedOpen held = open_bounded_file(fifo, 16, access);
    EXPECT_EQ(held.status, BoundedReadStatus::kRefused);
    EXPECT_EQ(held.reason, "it is not a regular file");
  }
  char events[4096];
  EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the named pipe was opened";
  // The watch sees opens: one for reading, here, is reported.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::close(reader);
  ::close(watch);
}

// SIZE_MAX is how a reader says it has no cap: it must not wrap around to a cap of none.
TEST(BoundedFile, ReadsWholeUnderTheLargestCap) {
  fixtures::ScratchDir dir;
  const std::string file = dir / "config";
  const std::string content = std::string(70000, 'y') + "\n";  // more than one read
  fixtures::write_file(file, content);
  BoundedRead read = read_bounded_file(file, SIZE_MAX);
  EXPECT_EQ(read.status, BoundedReadStatus::kRead);
  EXPECT_EQ(read.bytes, content);
}

TEST(BoundedFile, ServesPendingSignalsWhileReading) {
  fixtures::ScratchDir dir;
  const std::string file = dir / "list";
  fixtures::write_file(file, "a\n");
  int served = 0;
  ASSERT_EQ(set_signal_handler(SIGUSR1, [&](int) { ++served; }), 0);
  ASSERT_EQ(::raise(SIGUSR1), 0);
  BoundedRead read = read_bounded_file(file, 16);
  clear_signal_handler(SIGUSR1);
  EXPECT_EQ(read.status, BoundedReadStatus::kRead);
  EXPECT_EQ(served, 1);
}

}  // namespace
}  // namespace ks
