// The bounded whole-file read: what it reads, what it refuses before reading, and that it
// serves signals while it reads; the append to an existing file.
#include "ks_modules_common/platform/bounded_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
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
  };
  const Case cases[] = {
      {"bytes as they are", small, BoundedReadStatus::kRead, std::string("a\0b\xff\n", 5), ""},
      {"exactly the cap", at_cap, BoundedReadStatus::kRead, std::string(16, 'x'), ""},
      {"one byte over the cap", over_cap, BoundedReadStatus::kRefused, "", "it is larger than 16 bytes"},
      {"nothing there", dir / "absent", BoundedReadStatus::kMissing, "", "No such file or directory"},
      {"directory", dir.path(), BoundedReadStatus::kRefused, "", "it is not a regular file"},
      {"named pipe without a writer", fifo, BoundedReadStatus::kRefused, "", "it is not a regular file"},
      {"link to an endless device", zero, BoundedReadStatus::kRefused, "", "it is not a regular file"},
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
  }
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

TEST(AppendToFile, ExtendsAnExistingFileAndCreatesNone) {
  fixtures::ScratchDir dir;
  const std::string list = dir / "list";
  fixtures::write_file(list, "a\n");
  struct Case {
    const char* label;
    std::string path;
    int error;  // 0: appended
  };
  const Case cases[] = {
      {"existing file", list, 0},
      {"nothing there", dir / "absent", ENOENT},
      {"directory", dir.path(), EISDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    const int result = append_to_file(c.path, "b\nc\n");
    const int error = result == 0 ? 0 : errno;
    EXPECT_EQ(result, c.error == 0 ? 0 : -1) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
  }
  EXPECT_EQ(fixtures::read_file(list), "a\nb\nc\n");
  EXPECT_FALSE(fs::exists(dir / "absent"));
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
