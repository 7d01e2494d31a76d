// A snapshot tar that carries more than its snapshot directory, handed to a restore into the
// live account while the mail server runs: refused before anything of it is written and
// before the server is touched.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// One member added to a snapshot tar: a regular file with `content`, or a named pipe.
struct AddedMember {
  std::string name;
  bool fifo = false;
  std::string content;
};

// Writes to `out` every member of the tar `in`, its data included, and then `added`.
void copy_tar_adding_members(const fs::path& in, const fs::path& out, const std::vector<AddedMember>& added) {
  copy_tar_adding(in, out, [&](archive* writer) {
    for (const AddedMember& member : added) {
      archive_entry* extra = archive_entry_new();
      archive_entry_set_pathname(extra, member.name.c_str());
      archive_entry_set_filetype(extra, member.fifo ? AE_IFIFO : AE_IFREG);
      archive_entry_set_perm(extra, 0644);
      archive_entry_set_size(extra, static_cast<la_int64_t>(member.content.size()));
      archive_write_header(writer, extra);
      if (!member.content.empty()) archive_write_data(writer, member.content.data(), member.content.size());
      archive_entry_free(extra);
    }
  });
}

// Every entry below `root` with its modification time in nanoseconds.
std::map<std::string, long long> modification_times(const fs::path& root) {
  std::map<std::string, long long> times;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) throw std::runtime_error("cannot examine " + entry.path().string());
    times[fs::relative(entry.path(), root).string()] = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }
  return times;
}

class MailSnapshotTest : public MailTest {
 protected:
  MailSnapshotTest() {
    account_ = add_account("d1", "u");
    write_sample_account(account_);
    start_server();
    settings_ = back_up_for_restore("d1/u.macnt");
    fs::rename(work_ + "/arch.snap", dir_.path() / "arch.snap.made");
  }

  fs::path account_;
  std::string settings_;
};

TEST_F(MailSnapshotTest, AMemberOutsideTheSnapshotDirectoryIsRefusedBeforeTheLiveAccountOrTheServerIsTouched) {
  struct Row {
    const char* label;
    std::vector<AddedMember> added;
  };
  const AddedMember replacement{"u.macnt/INBOX.mslc/data1", false, "\x01\x01\x01 replaced\n"};
  const Row rows[] = {
      {"alone", {replacement}},
      {"followed by a member that is refused", {replacement, {"../escape", true, ""}}},
  };
  const fs::path live = account_.parent_path();
  const pid_t server = start_fake_server();
  const auto live_bytes = tree_contents(account_);
  const auto live_times = modification_times(live);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string snapshot = work_ + "/arch.snap";
    copy_tar_adding_members(dir_.path() / "arch.snap.made", snapshot, row.added);
    RunResult result = run_mail(restore_args(live.string(), {"-e", settings_ + ",without_deployment_restore:no"}));
    EXPECT_EQ(result.status, 12) << result.err;
    EXPECT_NE(result.err.find("ERROR: Refusing to unpack the snap archive '" + snapshot +
                              "': member 'u.macnt/INBOX.mslc/data1' cannot be unpacked safely into '" + live.string() +
                              "' (it lies outside the snapshot directory 'arch.snap_dir')\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(tree_contents(account_), live_bytes) << "no live byte changed";
    EXPECT_EQ(modification_times(live), live_times) << "nothing written in the live domain directory";
    EXPECT_TRUE(events().empty()) << "the server was never stopped";
    EXPECT_TRUE(alive(server));
    EXPECT_FALSE(fs::exists(live.parent_path() / "escape"));
    EXPECT_TRUE(fs::is_regular_file(snapshot)) << "a refused snapshot is kept for a retry";
  }
  ::kill(server, SIGKILL);
}

}  // namespace
}  // namespace ks::e2e
