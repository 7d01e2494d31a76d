// Granular restores through the real program: what a hostile granular list can reach, and
// what a chosen message that does not come back does to the run.
#include <climits>
#include <filesystem>
#include <string>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class MailGranularTest : public MailTest {
 protected:
  MailGranularTest() {
    account_ = add_account("d1", "u");
    messages_ = write_sample_account(account_);
    start_server();
    RunResult backup = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
    EXPECT_EQ(backup.status, 0) << backup.err;
    settings_ = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                ",user_inboxes:" + module_setting(backup, "user_inboxes") + ",without_deployment_restore:no";
    fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
    list_ = dir_.path() / "granular.list";
  }

  // A granular restore of the list `lines` into `target` with the deployment; the snapshot
  // tar, consumed by each restore, is put back first.
  RunResult restore(const fs::path& target, const std::string& lines) {
    write_file(list_, lines);
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    return run_mail(restore_args(target.string(), {"-f", list_.string(), "-e", settings_}));
  }

  // Every file of `before` still below `root` with the same bytes (files added beside them,
  // such as restored stubs, are allowed).
  static void expect_kept(const fs::path& root, const std::map<std::string, std::string>& before,
                          const std::string& label) {
    const std::map<std::string, std::string> now = tree_contents(root);
    for (const auto& [name, bytes] : before) {
      auto found = now.find(name);
      if (found == now.end()) {
        ADD_FAILURE() << label << ": '" << name << "' was removed";
      } else {
        EXPECT_EQ(found->second, bytes) << label << ": '" << name << "' changed";
      }
    }
  }

  fs::path account_;
  std::vector<SampleMessage> messages_;  // [1] is message 47 of INBOX.mslc/data1
  std::string settings_;
  fs::path list_;
};

// Each line names the stub of message 47, whose data file is there before the restore: in
// place the live one, in a scratch directory a copy that differs from the backup's. Neither
// may be overwritten or removed, whatever the line's spelling.
TEST_F(MailGranularTest, HostileListLinesChangeNoDataFileThatWasThere) {
  const std::string stub = messages_[1].stub.substr(messages_[1].stub.find('/') + 1);
  std::string padded = "u.macnt";
  while (padded.size() <= PATH_MAX) padded += "/.";
  const fs::path live = account_.parent_path();
  const fs::path scratch = dir_.path() / "scratch";
  const std::string control = "WARNING: Skipping a line of the granular list that holds a control character: '";
  struct Row {
    const char* label;
    std::string line;
    std::string said;  // a fragment of the log
    bool filled;       // the stub holds message 47 afterwards
  };
  const Row rows[] = {
      {"NUL", "u.macnt/INBOX.mslc\0x/"s + stub, control + "u.macnt/INBOX.mslc\\x00x/", false},
      {"'./' past PATH_MAX", padded + "/INBOX.mslc/" + stub, "", true},
      {"control byte", "u.macnt/INBOX.mslc/0000000047|20221019100500\x1b|data1.kscp",
       control + "u.macnt/INBOX.mslc/0000000047|20221019100500\\x1b|data1.kscp'", false},
      {"'..'", "u.macnt/../u.macnt/INBOX.mslc/" + stub,
       "WARNING: Skipping a stub that does not lie below the work directory: 'u.macnt/../u.macnt/", false},
      {"absolute", "/u.macnt/INBOX.mslc/" + stub,
       "WARNING: Skipping a stub that does not lie below the work directory: '/u.macnt/", false},
      {"CR LF", "u.macnt/INBOX.mslc/" + stub + "\r\n", "", true},
  };
  for (const Row& row : rows) {
    for (const bool in_place : {true, false}) {
      const std::string label = std::string(row.label) + (in_place ? ", in place" : ", scratch directory");
      const fs::path target = in_place ? live : scratch;
      if (!in_place) {
        fs::remove_all(scratch);
        fs::create_directories(scratch / "u.macnt" / "INBOX.mslc");
        write_file(scratch / "u.macnt" / "INBOX.mslc" / "data1", messages_[1].text);
      }
      const auto before = tree_contents(target / "u.macnt");
      RunResult result = restore(target, row.line + "\n");
      EXPECT_EQ(result.status, 0) << label << "\n" << result.err;
      EXPECT_NE(result.err.find(row.said), std::string::npos) << label << "\n" << result.err;
      expect_kept(target / "u.macnt", before, label);
      const fs::path restored_stub = target / "u.macnt" / "INBOX.mslc" / stub;
      if (row.filled) EXPECT_EQ(read_file(restored_stub), messages_[1].text) << label;
      // The appended lines are the data files the plan will remove: none, all were there.
      EXPECT_EQ(read_file(list_), row.line + "\n") << label;
      if (fs::exists(restored_stub)) fs::remove(restored_stub);
    }
  }
}

// The usual reason to restore one message: it was deleted after the backup. In place the
// live data file no longer holds it, so the stub stays empty, and the run must say so and
// end 1 (after the release, which starts the server again); into a separate directory the
// backup's data file brings it back.
TEST_F(MailGranularTest, AMessageDeletedAfterTheBackupComesBackOnlyIntoASeparateDirectory) {
  const fs::path data1 = account_ / "INBOX.mslc" / "data1";
  write_file(data1, messages_[0].text);  // message 47 deleted
  const std::string line = "u.macnt/" + messages_[1].stub + "\n";

  start_fake_server();
  RunResult in_place = restore(account_.parent_path(), line);
  EXPECT_EQ(in_place.status, 1) << in_place.err;
  EXPECT_NE(in_place.err.find("ERROR: Filling in email stubs: 1 of 1 not filled, 0 filled; the restore was in place, "
                              "so 1 of them were looked for in the live data file, which no longer holds their "
                              "message: a restore into a separate directory brings it back from the backup\n"),
            std::string::npos)
      << in_place.err;
  EXPECT_EQ(read_file(data1), messages_[0].text) << "the live data file is kept as it was";
  ASSERT_EQ(events().size(), 2u) << in_place.err;
  EXPECT_TRUE(events()[1].starts_with("start")) << "the release ran and started the server";

  const fs::path separate = dir_.path() / "separate";
  fs::create_directory(separate);
  RunResult elsewhere = restore(separate, line);
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_EQ(read_file(separate / "u.macnt" / messages_[1].stub), messages_[1].text);
  EXPECT_FALSE(fs::exists(separate / "u.macnt" / "INBOX.mslc" / "data1")) << "restored only for filling";
  EXPECT_EQ(elsewhere.err.find("ERROR"), std::string::npos) << elsewhere.err;
}

}  // namespace
}  // namespace ks::e2e
