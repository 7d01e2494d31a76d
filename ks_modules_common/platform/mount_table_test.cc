// The mount table: the fields of a line and its escapes, what is no table, and the mounts
// seen along a path (stacked, hidden, siblings that share a name's start).
#include "ks_modules_common/platform/mount_table.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace ks {
namespace {

// Each row is parsed as a one-line table. The device is compared through makedev, which checks
// that major and minor are split correctly at the colon.
TEST(MountTable, ALineGivesItsIdsDeviceRootAndMountPoint) {
  struct Row {
    const char* label;
    std::string line;
    int id;
    int parent_id;
    unsigned major_number;
    unsigned minor_number;
    std::string root;
    std::string mount_point;
  };
  // "shared:1 master:2" are optional fields between the options and "-". "\055" decodes to "-"
  // inside the mount point, so it is not taken for the separator. The source's escape after the
  // separator is neither decoded nor kept. A root that is no path is accepted because only an
  // empty root is refused. A minor of 1048575 needs more than eight bits of the device number.
  const Row rows[] = {
      {"without optional fields", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", 28, 1, 254, 0, "/", "/"},
      {"with optional fields", "36 35 98:0 /mnt1 /mnt2 rw,noatime shared:1 master:2 - ext3 /dev/root rw", 36, 35, 98,
       0, "/mnt1", "/mnt2"},
      {"a blank, a tab, a line feed and a backslash in the paths",
       "40 28 8:17 /a\\040b\\011c /mnt/x\\012y\\134z rw - ext4 /dev/sdb1 rw", 40, 28, 8, 17, "/a b\tc",
       "/mnt/x\ny\\z"},
      {"an escaped dash in a path, a source with a blank", "41 28 0:50 / /m\\055 rw - fuse my\\040source rw", 41, 28,
       0, 50, "/", "/m-"},
      {"a root that is no path", "42 28 0:4 net:[4026531840] /run/netns/n rw - nsfs nsfs rw", 42, 28, 0, 4,
       "net:[4026531840]", "/run/netns/n"},
      {"a large minor number", "43 28 259:1048575 / /big rw - xfs /dev/nvme0n1p1 rw", 43, 28, 259, 1048575, "/",
       "/big"},
  };
  for (const Row& row : rows) {
    // The newline is added because a single trailing one is removed before the text is split into
    // lines.
    const std::optional<std::vector<Mount>> table = parse_mount_table(row.line + "\n");
    ASSERT_TRUE(table.has_value()) << row.label;
    ASSERT_EQ(table->size(), 1u) << row.label;
    const Mount& mount = table->front();
    EXPECT_EQ(mount.id, row.id) << row.label;
    EXPECT_EQ(mount.parent_id, row.parent_id) << row.label;
    EXPECT_EQ(mount.device, makedev(row.major_number, row.minor_number)) << row.label;
    EXPECT_EQ(mount.root, row.root) << row.label;
    EXPECT_EQ(mount.mount_point, row.mount_point) << row.label;
  }
}

TEST(MountTable, TextThatIsNoTableGivesNothing) {
  const std::string good = "28 1 254:0 / / rw - ext4 /dev/vda rw\n";
  struct Row {
    const char* label;
    std::string text;
  };
  // Splitting at single blanks turns two blanks into an empty field: "28 1 254:0  / /" gives an
  // empty root, which is refused. "\400" starts with a digit above 3, so it exceeds a byte. One
  // bad line makes the whole table nothing, even after a good one.
  const Row rows[] = {
      {"empty", ""},
      {"an empty line between two", good + "\n" + good},
      {"no separator", "28 1 254:0 / / rw ext4 /dev/vda rw\n"},
      {"a field missing after the separator", "28 1 254:0 / / rw - ext4 /dev/vda\n"},
      {"an id that is no number", "2x 1 254:0 / / rw - ext4 /dev/vda rw\n"},
      {"a negative parent id", "28 -1 254:0 / / rw - ext4 /dev/vda rw\n"},
      {"a device without a colon", "28 1 2540 / / rw - ext4 /dev/vda rw\n"},
      {"a device with a minor that is no number", "28 1 254:x / / rw - ext4 /dev/vda rw\n"},
      {"two blanks between fields", "28 1 254:0  / / rw - ext4 /dev/vda rw\n"},
      {"an escape of two digits", "28 1 254:0 / /a\\04 rw - ext4 /dev/vda rw\n"},
      {"an escape that is no octal", "28 1 254:0 / /a\\08a rw - ext4 /dev/vda rw\n"},
      {"an escape past a byte", "28 1 254:0 / /a\\400 rw - ext4 /dev/vda rw\n"},
      {"a backslash alone", "28 1 254:0 / /a\\b rw - ext4 /dev/vda rw\n"},
      {"a mount point that is not absolute", "28 1 254:0 / mnt rw - ext4 /dev/vda rw\n"},
      {"a good line, then a bad one", good + "29 28 0:5 / /dev\n"},
  };
  for (const Row& row : rows) EXPECT_FALSE(parse_mount_table(row.text).has_value()) << row.label;
  // Two identical lines parse: ids are not checked for being unique.
  EXPECT_TRUE(parse_mount_table(good + good).has_value()) << "two good lines";
}

// Mounts listed out of order (a child before its parent), two stacked on one mount point,
// two below /srv that a later mount on /srv hides, and siblings whose names share a start.
constexpr std::string_view kTable =
    "22 28 0:21 / /proc rw - proc proc rw\n"
    "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
    "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
    "26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw\n"
    "31 26 0:28 / /dev/shm rw - tmpfs tmpfs rw\n"
    "40 28 8:2 / /srv/data rw - ext4 /dev/sdb rw\n"
    "41 40 8:3 / /srv/data/inner rw - ext4 /dev/sdc rw\n"
    "42 28 0:40 / /srv rw - tmpfs tmpfs rw\n"
    "43 28 254:0 /home/a\\040b /mnt/a\\040b rw - ext4 /dev/vda rw\n"
    "44 28 8:4 / /mnt/a rw - ext4 /dev/sdd rw\n";

// Mount 22 is listed before its parent 28, and its path still yields {28, 22}. At /dev/shm, 26 is
// on 24 and 31 is on 26, and the climb ends at 31. "/devices" is compared as a whole, so it does
// not match "/dev". After /srv, the mount seen is 42; mount 40's parent is 28, not 42, so 40 and
// 41 are passed over. "/mnt/a b" is matched only after "\040" is decoded, so "/mnt/a" goes to 44
// instead.
TEST(MountTable, TheMountsAlongAPathAreThoseSeenThere) {
  const std::optional<std::vector<Mount>> table = parse_mount_table(kTable);
  ASSERT_TRUE(table.has_value());
  struct Row {
    const char* label;
    std::string path;
    std::vector<int> ids;
  };
  const Row rows[] = {
      {"the root directory", "/", {28}},
      {"below the first mount", "/proc/self", {28, 22}},
      {"the last of two stacked mounts", "/dev/shm/x", {28, 24, 31}},
      {"a mount point itself", "/dev", {28, 24}},
      {"a sibling sharing a mount point's start", "/devices/x", {28}},
      {"mounts hidden by a later mount above them", "/srv/data/inner/x", {28, 42}},
      {"an escaped mount point", "/mnt/a b/c", {28, 43}},
      {"a mount point that is the start of an escaped one", "/mnt/a/c", {28, 44}},
  };
  for (const Row& row : rows) {
    std::vector<int> ids;
    for (const Mount* mount : mounts_along(*table, row.path)) ids.push_back(mount->id);
    EXPECT_EQ(ids, row.ids) << row.label;
  }
}

TEST(MountTable, NoSingleMountAtTheRootDirectoryGivesNoMountsAlong) {
  struct Row {
    const char* label;
    std::string text;
  };
  // The first table has no mount at "/". In the second, both mounts at "/" have parents outside
  // the table, so no single first mount can be chosen. Both tables still parse.
  const Row rows[] = {
      {"none at the root directory", "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"},
      {"two at the root directory, neither on the other",
       "28 1 254:0 / / rw - ext4 /dev/vda rw\n29 2 8:1 / / rw - ext4 /dev/sda rw\n"},
  };
  for (const Row& row : rows) {
    const std::optional<std::vector<Mount>> table = parse_mount_table(row.text);
    ASSERT_TRUE(table.has_value()) << row.label;
    EXPECT_TRUE(mounts_along(*table, "/dev").empty()) << row.label;
  }
}

// No kernel writes such a table, but one whose mounts stacked at a point go round (an id
// given twice) must not hold the reader.
TEST(MountTable, StackedMountsThatGoRoundEndTheClimb) {
  // Traced: from the first 30, the climb goes to 31, then to the second 30 (parent 31), then back
  // to 31. It stops after four steps, the table's line count, at the second 30. "/dev/x" has no
  // mount of its own, so the mounts along it are 28 and that one.
  const std::optional<std::vector<Mount>> table = parse_mount_table(
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "30 28 0:5 / /dev rw - tmpfs a rw\n"
      "31 30 0:6 / /dev rw - tmpfs b rw\n"
      "30 31 0:7 / /dev rw - tmpfs c rw\n");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(mounts_along(*table, "/dev/x").size(), 2u);
}

// This reads the test process's own mountinfo, so it needs a Linux /proc. A path that does not
// exist gives nothing rather than an empty table.
TEST(MountTable, ThisProcesssTableIsRead) {
  const std::optional<std::vector<Mount>> table = read_mount_table();
  ASSERT_TRUE(table.has_value());
  EXPECT_FALSE(mounts_along(*table, "/").empty());
  EXPECT_FALSE(read_mount_table("/nonexistent/mountinfo").has_value());
}

}  // namespace
}  // namespace ks
