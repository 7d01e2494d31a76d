// Granular restores through the real program: what a hostile granular list can reach, and
// what a chosen message that does not come back does to the run.
#include <signal.h>

#include <climits>
#include <filesystem>
#include <string>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The backed-up bench, restored with the deployment (which fills the stubs).
class MailGranularTest : public MailBackedUpTest {
 protected:
  MailGranularTest() {
    settings_ += ",without_deployment_restore:no";
    list_ = dir_.path() / "granular.list";
  }

  // A granular restore of the list `lines` into `target` with the deployment, `env` added;
  // the snapshot tar, consumed by each restore, is put back first.
  RunRequest restore_request(const fs::path& target, const std::string& lines,
                             const std::map<std::string, std::string>& env = {}) {
    write_file(list_, lines);
    fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    return request(restore_args(target.string(), {"-f", list_.string(), "-e", settings_}), env);
  }
  RunResult restore(const fs::path& target, const std::string& lines) { return run(restore_request(target, lines)); }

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

  // messages_[1] is message 47 of INBOX.mslc/data1.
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
  // A chosen stub that no fill brings back is a message not restored: the run ends 1.
  const std::string skipped =
      "ERROR: Filling in email stubs: 1 of 1 not filled, 0 filled; 1 of them were passed over (see the WARNINGs "
      "above)\n";
  struct Row {
    const char* label;
    std::string line;
    std::string said;  // a fragment of the log
    bool filled;       // the stub holds message 47 afterwards; else the run ends 1 and says so
  };
  const Row rows[] = {
      {"NUL", "u.macnt/INBOX.mslc\0x/"s + stub, control + "u.macnt/INBOX.mslc\\x00x/", false},
      {"'./' past PATH_MAX", padded + "/INBOX.mslc/" + stub, "", true},
      {"control byte", "u.macnt/INBOX.mslc/0000000047|20221019100500\x1b|data1.kscp",
       control + "u.macnt/INBOX.mslc/0000000047|20221019100500\\x1b|data1.kscp'", false},
      {"control byte at its end", "u.macnt/INBOX.mslc/" + stub + "\x07", control + "u.macnt/INBOX.mslc/" + stub + "\\x07'",
       false},
      {"'..' that stays below", "u.macnt/../u.macnt/INBOX.mslc/" + stub, "", true},
      {"absolute", "/u.macnt/INBOX.mslc/" + stub, "", true},
      {"'..' above the work directory", "../u.macnt/INBOX.mslc/" + stub,
       "WARNING: Skipping a stub that does not lie below the work directory: '../u.macnt/", false},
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
      EXPECT_EQ(result.status, row.filled ? 0 : 1) << label << "\n" << result.err;
      EXPECT_NE(result.err.find(row.said), std::string::npos) << label << "\n" << result.err;
      EXPECT_EQ(result.err.find(skipped) != std::string::npos, !row.filled) << label << "\n" << result.err;
      expect_kept(target / "u.macnt", before, label);
      const fs::path restored_stub = target / "u.macnt" / "INBOX.mslc" / stub;
      if (row.filled) {
        EXPECT_EQ(read_file(restored_stub), messages_[1].text) << label;
      }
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

// The archiver reads a list line with its leading "/" dropped and "." and ".." resolved: a data
// file listed so is the user's, restored and kept, never taken for one brought back only to
// fill the stub beside it.
TEST_F(MailGranularTest, ADataFileListedInAnotherSpellingIsKept) {
  const std::string data1 = read_file(account_ / "INBOX.mslc" / "data1");
  const std::string stub_line = "u.macnt/" + messages_[1].stub + "\n";
  const fs::path scratch = dir_.path() / "scratch";
  for (const char* spelling :
       {"/u.macnt/INBOX.mslc/data1", "u.macnt/x/../INBOX.mslc/data1", "/../u.macnt/./INBOX.mslc//data1"}) {
    SCOPED_TRACE(spelling);
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    const std::string list = std::string(spelling) + "\n" + stub_line;
    RunResult result = restore(scratch, list);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(scratch / "u.macnt" / "INBOX.mslc" / "data1"), data1) << "the listed data file is kept";
    EXPECT_EQ(read_file(scratch / "u.macnt" / messages_[1].stub), messages_[1].text);
    EXPECT_EQ(read_file(list_), list) << "nothing appended: the data file is listed";
  }
}

// A line that names a mailbox or the account directory has the archiver bring back every
// stub the backup wrote below it: the empty ones go again after the restore, as after a
// whole restore, in place and into a separate directory; a stub the list chose is filled.
TEST_F(MailGranularTest, AWholeFolderChosenLeavesNoEmptyStubs) {
  const std::string chosen = "u.macnt/" + messages_[1].stub;
  const fs::path scratch = dir_.path() / "scratch";
  struct Row {
    const char* label;
    std::string list;
    std::string restored;  // a data file the line brings back
  };
  const Row rows[] = {
      {"a mailbox directory", "u.macnt/INBOX.mslc\n", "INBOX.mslc/data2"},
      {"a mailbox directory in another spelling", "/u.macnt/./INBOX.mb4\n", "INBOX.mb4/data1.mb4"},
      {"a mailbox directory with a '/' after it", "u.macnt/INBOX.mslc/\n", "INBOX.mslc/data2"},
      {"a mailbox directory with '/.' after it and a stub in it", "u.macnt/INBOX.mslc/.\n" + chosen + "\n",
       "INBOX.mslc/data2"},
      {"the account directory", "u.macnt\n", "INBOX.mbox"},
      {"the account directory with a '/' after it", "u.macnt/\n", "INBOX.mbox"},
      {"the account directory with '/.' after it and a stub in it", "u.macnt/.\n" + chosen + "\n", "INBOX.mbox"},
      {"the account directory and a stub in it", "u.macnt\n" + chosen + "\n", "INBOX.mbox"},
      {"a mailbox directory and a stub in it with a '/' after it", "u.macnt/INBOX.mslc\n" + chosen + "/\n",
       "INBOX.mslc/data2"},
      {"a mailbox directory and a stub in it with '/.' after it", "u.macnt/INBOX.mslc\n" + chosen + "/.\n",
       "INBOX.mslc/data2"},
  };
  for (const Row& row : rows) {
    for (const bool in_place : {true, false}) {
      const std::string label = std::string(row.label) + (in_place ? ", in place" : ", separate directory");
      const fs::path target = in_place ? account_.parent_path() : scratch;
      if (!in_place) {
        fs::remove_all(scratch);
        fs::create_directory(scratch);
      }
      RunResult result = restore(target, row.list);
      EXPECT_EQ(result.status, 0) << label << "\n" << result.err;
      const std::map<std::string, std::string> restored = tree_contents(target / "u.macnt");
      EXPECT_TRUE(restored.contains(row.restored)) << label;
      if (row.list.find(chosen) != std::string::npos) {
        EXPECT_TRUE(restored.contains(chosen.substr(chosen.find('/') + 1))) << label << ": the chosen stub is there";
      }
      for (const auto& [name, bytes] : restored) {
        if (!name.ends_with(".kscp")) continue;
        if ("u.macnt/" + name == chosen) {
          EXPECT_EQ(bytes, messages_[1].text) << label << ": the chosen stub is filled";
        } else {
          ADD_FAILURE() << label << ": the stub '" << name << "' was left (" << bytes.size() << " bytes)";
        }
      }
    }
  }
}

// A line is read alike by the plan and the archiver, also with the white space a list written
// elsewhere carries at its end (a CR LF line end, a blank): into a separate directory a
// mailbox directory line brings back the mailbox's data files, and a stub line with its data
// file's line has the stub filled from it.
TEST_F(MailGranularTest, ALineWithWhiteSpaceAtItsEndIsReadAsThePlanReadsIt) {
  const std::string stub = messages_[1].stub.substr(messages_[1].stub.find('/') + 1);
  const fs::path scratch = dir_.path() / "scratch";
  struct Row {
    const char* label;
    std::string lines;
    const char* restored;  // below the mailbox directory afterwards
  };
  const Row rows[] = {
      {"directory, CR LF", "u.macnt/INBOX.mslc/\r\n", "data2"},
      {"directory, blank", "u.macnt/INBOX.mslc \n", "data2"},
      {"stub and data file, CR LF", "u.macnt/INBOX.mslc/" + stub + "\r\nu.macnt/INBOX.mslc/data1\r\n", "data1"},
      {"stub and data file, tab", "u.macnt/INBOX.mslc/" + stub + "\t\nu.macnt/INBOX.mslc/data1\t\n", "data1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    RunResult result = restore(scratch, row.lines);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(scratch / "u.macnt" / "INBOX.mslc" / row.restored)) << result.err;
    if (fs::exists(scratch / "u.macnt" / "INBOX.mslc" / stub)) {
      EXPECT_EQ(read_file(scratch / "u.macnt" / "INBOX.mslc" / stub), messages_[1].text);
    }
  }
}

// A text mailbox whose last line has no line end, at rest: a line that can no longer become a
// delimiter line is the end of its message and comes back with it; one that may still become
// one (the beginning of a delivery), however long, is left out of the message before it, and
// the restore says so, with the bytes left out, the stub and the data file as the backup holds
// it (the copy restored for the fill is removed again).
TEST_F(MailTest, ATextMailboxLastLineWithoutItsLineEndComesBackUnlessItMayBeginADelimiterLine) {
  const fs::path account = add_account("d1", "t");
  start_server();
  const std::string message = "From <alice@example.com>(____-7) Wed Oct 19 10:05:00 2022\nSubject: at rest\n\n";
  const std::string stub = "7|Wed Oct 19 10:05:00 2022|INBOX.mbox.kscp";
  const fs::path list = dir_.path() / "granular.list";
  for (const auto& [last, kept] : {std::pair<std::string, bool>{"From <bob@example.com> wrote:", true},
                                   {"From <x", false},
                                   {"Fro", false},
                                   {"From <a@b>(" + std::string(70000, 'x'), false}}) {
    SCOPED_TRACE(last.substr(0, 20));
    write_file(list, "t.macnt/" + stub + "\n");  // written afresh: each restore adds the data file
    write_file(account / "INBOX.mbox", message + last);
    const RunResult backup = run_mail(backup_args("d1/t.macnt", {"-e", "file_slicing:t"}));
    ASSERT_EQ(backup.status, 0) << backup.err;
    const std::string settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                                 ",user_inboxes:" + module_setting(backup, "user_inboxes");
    const fs::path target = dir_.path() / "restored";
    fs::remove_all(target);
    fs::create_directory(target);
    const RunResult result = run_mail(restore_args(
        target.string(), {"-f", list.string(), "-e", settings + ",without_deployment_restore:no"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(target / "t.macnt" / stub), kept ? message + last : message) << result.err;
    const std::string warning = "WARNING: Leaving the last " + std::to_string(last.size()) +
                                " bytes of the data file 't.macnt/INBOX.mbox' (as the backup holds it) out of the "
                                "message filled into the stub '" + (target / "t.macnt" / stub).string() + "'";
    EXPECT_EQ(result.err.find(warning) != std::string::npos, !kept) << result.err.substr(0, 2000);
    EXPECT_FALSE(fs::exists(target / "t.macnt" / "INBOX.mbox")) << "restored only for the fill";
  }
}

// A body line that the backup took for mail text is mail text to the fill: the granular
// restore brings back every byte of its message, without a word.
TEST_F(MailTest, ATextMailboxBodyLineLikeADelimiterLineComesBackWithItsMessage) {
  const fs::path account = add_account("d1", "t");
  start_server();
  const std::string message = "From <alice@example.com>(____-7) Wed Oct 19 10:05:00 2022\nSubject: a reply\n\n"
                              "From <carol@x.org> wrote: see f>(x)\nand more\n";
  const std::string next = "From <bob@example.com>(____-8) Wed Oct 19 10:06:00 2022\nSubject: next\n\nbody\n";
  write_file(account / "INBOX.mbox", message + next);
  const RunResult backup = run_mail(backup_args("d1/t.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.err.find("WARNING"), std::string::npos) << backup.err;
  const std::string stub = "7|Wed Oct 19 10:05:00 2022|INBOX.mbox.kscp";
  const fs::path list = dir_.path() / "granular.list";
  write_file(list, "t.macnt/" + stub + "\n");
  const fs::path target = dir_.path() / "restored";
  fs::create_directory(target);
  const RunResult result = run_mail(restore_args(
      target.string(), {"-f", list.string(), "-e",
                        "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") + ",user_inboxes:" +
                            module_setting(backup, "user_inboxes") + ",without_deployment_restore:no"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(target / "t.macnt" / stub), message) << result.err;
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
}

// A data file brought back only to fill the chosen stub is removed again by the release only
// while it is the file the fill read: one put in its place after the archiver (another
// restore's, say) stays, with a WARNING. The release is held while the file is replaced.
TEST_F(MailGranularTest, AHelperDataFileReplacedAfterTheArchiverIsNotRemoved) {
  const fs::path scratch = dir_.path() / "scratch";
  const fs::path data2 = scratch / "u.macnt" / "INBOX.mslc" / "data2";
  const fs::path gate = dir_.path() / "release-gate";
  const std::string replaced = "\x01\x01\x01 1 0000000049 20221019100700 R\nSubject: put there since\n";
  const std::string left = "WARNING: Leaving the data file '" + data2.string() +
                           "' in place: it is not the file that this restore brought back and filled the stubs from "
                           "(something was put in its place since)\n";
  for (const bool replace : {false, true}) {
    const std::string label = replace ? "replaced" : "left as restored";
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    fs::remove(gate);
    fs::remove(gate.string() + ".waiting");
    RunningProgram program(restore_request(scratch, "u.macnt/" + messages_[2].stub + "\n",
                                           {{"KS_TEST_SEAM_RELEASE_GATE", gate.string()}}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(gate.string() + ".waiting"); }, 30s)) << label;
    EXPECT_EQ(read_file(scratch / "u.macnt" / messages_[2].stub), messages_[2].text) << label << ": filled first";
    if (replace) {
      write_file(data2.string() + ".new", replaced);
      fs::rename(data2.string() + ".new", data2);
    }
    write_file(gate, "");
    RunResult result = program.wait();
    EXPECT_EQ(result.status, 0) << label << "\n" << result.err;
    EXPECT_EQ(fs::exists(data2), replace) << label << "\n" << result.err;
    if (replace) {
      EXPECT_EQ(read_file(data2), replaced) << label;
    }
    EXPECT_EQ(result.err.find(left) != std::string::npos, replace) << label << "\n" << result.err;
  }
}

// A run that ends after it extended the list and before the fill (terminated while its
// archiver runs, or the archiver failing) leaves the added line in the list: a WARNING names it
// and says to take it out before the same restore runs again, before the closing ERROR on the
// used-up snapshot tar. In place the line names a live data file removed since the backup, which
// a second run would bring back over what the server writes meanwhile.
TEST_F(MailGranularTest, AnEndBeforeTheFillNamesTheLinesTheRunAddedToTheList) {
  const fs::path scratch = dir_.path() / "scratch";
  const fs::path live = account_.parent_path();
  const fs::path live_data2 = account_ / "INBOX.mslc" / "data2";
  const std::string data2_bytes = read_file(live_data2);
  const fs::path gate = dir_.path() / "archiver-gate";
  const std::string line = "u.macnt/" + messages_[2].stub + "\n";
  const std::string advice = "this run added 1 data file line to the granular list '" + list_.string() +
                             "' ('u.macnt/INBOX.mslc/data2'): take it out before the same restore runs again, or "
                             "the data file it names stays after that restore\n";
  const std::string not_filled = "WARNING: The restored email stubs were not filled: the deployment did not run; ";
  const std::string ended = "WARNING: The restore ended before its email stubs were filled; ";
  struct Row {
    const char* label;
    bool in_place;
    bool terminated;  // else the archiver fails
    int status;
    std::string warning;
  };
  const Row rows[] = {
      {"terminated while the archiver runs", false, true, 17, not_filled + advice},
      {"the archiver fails", false, false, 12, ended + advice},
      {"terminated while the archiver runs, in place", true, true, 17, not_filled + advice},
      {"the archiver fails, in place", true, false, 12, ended + advice},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    fs::remove(gate);
    if (row.in_place) fs::remove(live_data2);
    const std::map<std::string, std::string> env =
        row.terminated ? std::map<std::string, std::string>{{"KSFD_STANDIN_GATE", gate.string()}}
                       : std::map<std::string, std::string>{{"KSFD_STANDIN_FAIL", "granular=3"}};
    RunningProgram program(restore_request(row.in_place ? live : scratch, line, env));
    if (row.terminated) {
      const auto archiver_waits = [&] {
        for (pid_t pid : processes_with_environment("KSFD_STANDIN_GATE", gate.string())) {
          if (read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "ksfd\n") return true;
        }
        return false;
      };
      ASSERT_TRUE(wait_until(archiver_waits, 30s)) << program.err_so_far();
      program.send_signal(SIGTERM);
    }
    const RunResult result = program.wait();
    write_file(gate, "");  // an archiver left behind goes on and ends
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(read_file(list_), line + "u.macnt/INBOX.mslc/data2\n");
    const std::size_t said = result.err.find(row.warning);
    EXPECT_NE(said, std::string::npos) << result.err;
    EXPECT_LT(said, result.err.find("ERROR: The restore did not succeed and its snapshot tar")) << result.err;
    EXPECT_EQ(result.err.find(advice), result.err.rfind(advice)) << "said once\n" << result.err;
    if (row.in_place) {
      write_file(live_data2, data2_bytes);
      if (fs::exists(account_ / messages_[2].stub)) fs::remove(account_ / messages_[2].stub);
    }
  }
}

// A termination once every chosen stub is filled, here while the release is held (it is then
// not run again), still ends a run that did not succeed: it says how far the fill went and
// that the data file line it added to the list must go before the same restore runs again.
TEST_F(MailGranularTest, ATerminationAfterTheLastStubIsFilledGivesTheCountsAndTheListAdvice) {
  const fs::path scratch = dir_.path() / "scratch";
  fs::create_directory(scratch);
  const fs::path gate = dir_.path() / "release-gate";
  RunningProgram program(restore_request(scratch, "u.macnt/" + messages_[2].stub + "\n",
                                         {{"KS_TEST_SEAM_RELEASE_GATE", gate.string()}}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(gate.string() + ".waiting"); }, 30s));
  EXPECT_EQ(read_file(scratch / "u.macnt" / messages_[2].stub), messages_[2].text) << "filled first";
  program.send_signal(SIGTERM);
  const RunResult result = program.wait();
  EXPECT_EQ(result.status, 17) << result.err;
  const std::string warning = "WARNING: The restore was terminated after the filling of the email stubs: all 1 chosen "
                              "stubs were filled below '" + scratch.string() +
                              "'; this run added 1 data file line to the granular list '" + list_.string() +
                              "' ('u.macnt/INBOX.mslc/data2'): take it out before the same restore runs again, or the data file it names stays "
                              "after that restore\n";
  const std::size_t said = result.err.find(warning);
  EXPECT_NE(said, std::string::npos) << result.err;
  EXPECT_LT(said, result.err.find("ERROR: The restore did not succeed and its snapshot tar")) << result.err;
  EXPECT_EQ(read_file(list_), "u.macnt/" + messages_[2].stub + "\nu.macnt/INBOX.mslc/data2\n");
}

// The granular list is checked, read and extended as one file, opened once before the
// snapshot is unpacked and the server touched.
class MailGranularListFileTest : public MailGranularTest {
 protected:
  // The restore of the stub of message 48 into the live account, whose data file data2 was
  // deleted after the backup: the plan appends that data file to the list.
  std::vector<std::string> in_place_args() const {
    return restore_args(account_.parent_path().string(), {"-f", list_.string(), "-e", settings_});
  }
  std::string stub_line() const { return "u.macnt/" + messages_[2].stub + "\n"; }
};

// A list that cannot be extended is refused before anything is consumed or touched: the
// server runs on, the snapshot is there for the retry.
TEST_F(MailGranularListFileTest, AListThatCannotBeExtendedIsRefusedBeforeTheServerIsTouched) {
  const fs::path read_only = dir_.path() / "read_only";
  fs::create_directory(read_only);
  list_ = read_only / "granular.list";
  write_file(list_, stub_line());
  fs::remove(account_ / "INBOX.mslc" / "data2");
  // The program runs in a private mount namespace of its own, where the list's directory is
  // mounted read-only (even root cannot write there).
  auto in_namespace = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c",
                                      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && "
                                      "exec \"$@\"",
                                      "sh", read_only.string()};
    words.insert(words.end(), args.begin(), args.end());
    RunRequest run_request = request(words);
    run_request.program = "/usr/bin/unshare";
    return run_request;
  };
  RunResult probed = run(in_namespace({"/bin/sh", "-c", "[ ! -w \"$0\" ]", list_.string()}));
  if (probed.status != 0) GTEST_SKIP() << "no read-only bind mount in a private mount namespace here: " << probed.err;

  start_fake_server();
  const auto live = tree_contents(account_);
  fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  std::vector<std::string> args = {mail_program()};
  for (const std::string& word : in_place_args()) args.push_back(word);
  RunResult result = run(in_namespace(args));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("ERROR: Unable to open the granular list '" + list_.string() +
                            "' for appending: Read-only file system\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(events().empty()) << "the server was not touched";
  EXPECT_TRUE(fs::exists(work_ + "/arch.snap")) << "the snapshot is kept for a retry";
  EXPECT_EQ(tree_contents(account_), live);
  EXPECT_EQ(read_file(list_), stub_line());
}

// Whatever is put at the list's path once the restore has begun, the lines are added to the
// list that was checked and read: here a stop command that moves it away and writes another.
TEST_F(MailGranularListFileTest, TheLinesGoToTheListThatWasRead) {
  const fs::path held = dir_.path() / "granular.list.held";
  write_script("BASEFOLDER=" + base_.string() + "\nif [ \"$1\" = stop ]; then mv '" + list_.string() + "' '" +
               held.string() + "' && printf 'other\\n' >'" + list_.string() + "'; fi\n");
  fs::remove(account_ / "INBOX.mslc" / "data2");
  start_fake_server();
  write_file(list_, stub_line());
  fs::copy_file(dir_.path() / "arch.snap.keep", work_ + "/arch.snap", fs::copy_options::overwrite_existing);
  RunResult result = run_mail(in_place_args());
  ASSERT_FALSE(events().empty()) << "the stop ran\n" << result.err;
  EXPECT_EQ(read_file(held), stub_line() + "u.macnt/INBOX.mslc/data2\n") << result.err;
  EXPECT_EQ(read_file(list_), "other\n") << result.err;
}

}  // namespace
}  // namespace ks::e2e
