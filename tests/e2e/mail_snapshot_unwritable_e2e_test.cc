// A snapshot tar whose every member lies in its snapshot directory, handed to a restore into
// the live account, but with a member that cannot be written (a sparse file larger than any
// file the file system takes): the run fails, and nothing of the snapshot stays in the live
// domain directory.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>

#include <filesystem>
#include <stdexcept>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// Copies the tar `in` to `out` and adds a sparse member `name` of `size` bytes whose only
// data are its first 512 bytes.
void copy_tar_adding_sparse(const fs::path& in, const fs::path& out, const std::string& name, la_int64_t size) {
  archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  if (archive_read_open_filename(reader, in.c_str(), 10240) != ARCHIVE_OK ||
      archive_write_open_filename(writer, out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot copy " + in.string());
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    archive_write_header(writer, entry);
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(reader, &block, &length, &offset) == ARCHIVE_OK) archive_write_data(writer, block, length);
  }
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
  archive_write_close(writer);
  archive_write_free(writer);
  archive_read_free(reader);
}

class MailSnapshotUnwritableTest : public MailTest {
 protected:
  MailSnapshotUnwritableTest() {
    account_ = add_account("d1", "u");
    write_sample_account(account_);
    start_server();
    RunResult backup = run_mail(backup_args("d1/u.macnt"));
    EXPECT_EQ(backup.status, 0) << backup.err;
    settings_ = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                ",user_inboxes:" + module_setting(backup, "user_inboxes");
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

}  // namespace
}  // namespace ks::e2e
