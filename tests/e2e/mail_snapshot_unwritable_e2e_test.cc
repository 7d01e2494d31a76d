// A snapshot tar whose every member lies in its snapshot directory, handed to a restore into
// the live account, but with a member that cannot be written (a sparse file larger than any
// file the file system takes): the run fails, and nothing of the snapshot stays in the live
// domain directory.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// Copies the tar `in` to `out` and adds a sparse member `name` of `size` bytes whose only
// data are its first 512 bytes.
void copy_tar_adding_sparse(const fs::path& in, const fs::path& out, const std::string& name, la_int64_t size) {
  copy_tar_adding(in, out, [&](archive* writer) {
    archive_entry* sparse = archive_entry_new();
    archive_entry_set_pathname(sparse, name.c_str());
    archive_entry_set_filetype(sparse, AE_IFREG);
    archive_entry_set_perm(sparse, 0644);
    archive_entry_set_size(sparse, size);
    archive_entry_sparse_add_entry(sparse, 0, 512);
    if (archive_write_header(writer, sparse) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
    const std::string data(512, 'x');
    archive_write_data(writer, data.data(), data.size());
    archive_entry_free(sparse);
  });
}

// Copies the tar `in` to `out` and adds `depth` nested directories below `top`, with a file in
// the deepest.
void copy_tar_adding_deep(const fs::path& in, const fs::path& out, const std::string& top, int depth) {
  copy_tar_adding(in, out, [&](archive* writer) {
    std::string name = top;
    for (int i = 0; i < depth; ++i) name += "/d";
    name += "/f";
    archive_entry* deep = archive_entry_new();
    archive_entry_set_pathname(deep, name.c_str());
    archive_entry_set_filetype(deep, AE_IFREG);
    archive_entry_set_perm(deep, 0644);
    archive_entry_set_size(deep, 1);
    archive_write_header(writer, deep);
    archive_write_data(writer, "f", 1);
    archive_entry_free(deep);
  });
}

class MailSnapshotUnwritableTest : public MailTest {
 protected:
  MailSnapshotUnwritableTest() {
    account_ = add_account("d1", "u");
    write_sample_account(account_);
    start_server();
    settings_ = back_up_for_restore("d1/u.macnt");
    fs::rename(work_ + "/arch.snap", dir_.path() / "arch.snap.made");
  }

  fs::path account_;
  std::string settings_;
};

TEST_F(MailSnapshotUnwritableTest, AMemberThatCannotBeWrittenLeavesNothingOfTheSnapshotInTheLiveDomain) {
  const fs::path live = account_.parent_path();
  const pid_t server = start_fake_server();
  const auto live_before = tree_contents(live);
  const std::string snapshot = work_ + "/arch.snap";
  copy_tar_adding_sparse(dir_.path() / "arch.snap.made", snapshot, "arch.snap_dir/huge", la_int64_t{1} << 62);
  RunResult result = run_mail(restore_args(live.string(), {"-e", settings_ + ",without_deployment_restore:no"}));
  EXPECT_NE(result.status, 0) << result.err;
  EXPECT_EQ(tree_contents(live), live_before) << "the snapshot directory stayed in the live domain directory\n"
                                              << result.err;
  EXPECT_TRUE(events().empty()) << "the server was never stopped";
  EXPECT_TRUE(alive(server));
  ::kill(server, SIGKILL);
}

// A snapshot whose directory holds a deep tree (2,000 levels, a 4 KiB name), restored by a
// program that may hold 1,024 descriptors (a service manager's usual soft limit): a tree that
// deep could not be removed again at the end of the restore, so the snapshot is refused before
// anything of it is written and before the server is stopped.
TEST_F(MailSnapshotUnwritableTest, ADeepTreeInTheSnapshotDirectoryIsRefusedBeforeAnythingIsWritten) {
  const fs::path live = account_.parent_path();
  const pid_t server = start_fake_server();
  const auto live_before = tree_contents(live);
  const std::string snapshot = work_ + "/arch.snap";
  copy_tar_adding_deep(dir_.path() / "arch.snap.made", snapshot, "arch.snap_dir/deep", 2000);
  RunRequest limited = request(restore_args(live.string(), {"-e", settings_ + ",without_deployment_restore:no"}));
  limited.args.insert(limited.args.begin(), {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", limited.program});
  limited.program = "/bin/sh";
  RunResult result = run(limited);
  EXPECT_NE(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Refusing to unpack the snap archive '" + snapshot + "'"), std::string::npos) << result.err;
  EXPECT_EQ(tree_contents(live), live_before) << "the snapshot directory stayed in the live domain directory\n"
                                              << result.err;
  EXPECT_TRUE(events().empty()) << "the server was stopped";
  EXPECT_TRUE(alive(server));
  ::kill(server, SIGKILL);
  if (fs::exists(live / "arch.snap_dir")) (void)std::system(("rm -rf '" + (live / "arch.snap_dir").string() + "'").c_str());
}

}  // namespace
}  // namespace ks::e2e
