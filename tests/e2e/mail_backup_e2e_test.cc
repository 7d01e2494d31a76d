// Backups of a mail account through the real program, the administration port stand-in and
// the archiver stand-in: the settings printed, the stubs in the archive, the live tree left
// exactly as it was, and the failure roads.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> stubs_in(const std::vector<std::string>& members) {
  std::vector<std::string> stubs;
  for (const std::string& name : members) {
    if (name.ends_with(".kscp")) stubs.push_back(name);
  }
  std::sort(stubs.begin(), stubs.end());
  return stubs;
}

std::vector<std::string> sorted_split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = text.find(separator, pos);
    parts.push_back(text.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

class MailBackupTest : public MailTest {
 protected:
  MailBackupTest() {
    account_ = add_account("d1", "u");
    messages_ = write_sample_account(account_);
    start_server();
  }
  fs::path account_;
  std::vector<SampleMessage> messages_;
};

TEST_F(MailBackupTest, SlicingOnWritesStubsIntoTheArchiveAndLeavesTheLiveTreeAsItWas) {
  const auto before = tree_contents(base_);
  RunningProgram program(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"})));
  RunResult result = program.wait();
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<std::string> lines = result.out_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "MODULE PID:" + std::to_string(program.pid()));
  EXPECT_EQ(lines[1], "MODULE SETTING:user_mailbox_path:" + account_.string());
  ASSERT_TRUE(lines[2].starts_with("MODULE SETTING:user_inboxes:"));
  EXPECT_EQ(sorted_split(module_setting(result, "user_inboxes"), '|'),
            (std::vector<std::string>{"u.macnt", "u.macnt/INBOX.mb4", "u.macnt/INBOX.mslc"}));
  EXPECT_NE(result.err.find("INFO: Module found this path to the mailbox: '" + account_.string() + "'"),
            std::string::npos);
  EXPECT_NE(result.err.find("INFO: There is no need to perform slicing for the MailDir mailbox"), std::string::npos);
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
  // How many stubs each storage got, and how many each directory lost again afterwards.
  std::map<std::string, std::size_t> per_storage;
  for (const SampleMessage& message : messages_) {
    const std::size_t slash = message.stub.find('/');
    ++per_storage[slash == std::string::npos ? "INBOX.mbox" : message.stub.substr(0, slash)];
  }
  ASSERT_EQ(per_storage.size(), 3u);
  for (const auto& [storage, count] : per_storage) {
    const std::string directory = account_.string() + (storage == "INBOX.mbox" ? "" : "/" + storage);
    EXPECT_NE(result.err.find("INFO: Stub files written for the '" + account_.string() + "/" + storage +
                              "' storage: " + std::to_string(count) + "\n"),
              std::string::npos) << storage << "\n" << result.err;
    EXPECT_NE(result.err.find("INFO: Stub files removed from the '" + directory + "' directory: " +
                              std::to_string(count) + "\n"),
              std::string::npos) << storage << "\n" << result.err;
  }

  std::vector<std::string> expected;
  for (const SampleMessage& message : messages_) expected.push_back("u.macnt/" + message.stub);
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> members = tar_members(archive_path());
  EXPECT_EQ(stubs_in(members), expected);
  EXPECT_NE(std::find(members.begin(), members.end(), "u.macnt/INBOX.mslc/data1"), members.end());
  EXPECT_NE(std::find(result.out_lines().begin(), result.out_lines().end(),
                      "u.macnt/INBOX.mb4/6|4769|20221019100514|data1.mb4.kscp"),
            result.out_lines().end())
      << "the file listing names the stubs";

  EXPECT_EQ(tree_contents(base_), before) << "every stub is gone, every mail byte unchanged";
  EXPECT_EQ(received(), (std::vector<std::string>{"USER postmaster", "PASS secret", "inline", "GETDOMAINLOCATION d1",
                                                  "GETACCOUNTLOCATION u@d1", "QUIT"}));
}

TEST_F(MailBackupTest, SlicingOffRecordsTheSettingsWithoutStubs) {
  const auto before = tree_contents(base_);
  for (const char* slicing : {"file_slicing:f", "file_slicing:true", "file_slicing:T"}) {
    RunResult result = run_mail(backup_args("d1/u.macnt", {"-e", slicing}));
    ASSERT_EQ(result.status, 0) << slicing << "\n" << result.err;
    EXPECT_EQ(module_setting(result, "user_mailbox_path"), account_.string()) << slicing;
    EXPECT_NE(std::find(result.out_lines().begin(), result.out_lines().end(), "MODULE SETTING:user_inboxes:"),
              result.out_lines().end()) << slicing;
    EXPECT_TRUE(stubs_in(tar_members(archive_path())).empty()) << slicing;
    const bool refused = std::string(slicing) != "file_slicing:f";
    EXPECT_EQ(result.err.find("WARNING: The extra option 'file_slicing' does not take the value '" +
                              std::string(slicing).substr(13) + "': 'f' is used instead\n") != std::string::npos,
              refused) << result.err;
  }
  RunResult misspelt = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicng:t"}));
  ASSERT_EQ(misspelt.status, 0) << misspelt.err;
  EXPECT_NE(misspelt.err.find("WARNING: Ignoring the unknown extra option 'file_slicng' with the value 't'\n"),
            std::string::npos) << misspelt.err;
  EXPECT_EQ(tree_contents(base_), before);
}

TEST_F(MailBackupTest, OddAndHostileTreesBackUpWithWarnings) {
  // An INBOX name that a shell would run, a malformed delimiter line, a stub name that would
  // reach into a subdirectory, and an INBOX that is a single-mailbox file of its own.
  write_file(account_ / "INBOX$(touch pwned).mbox",
             "From <a@b>(____-9) Thu\nbody\nFrom <a@b>(no keys here\nFrom <a@b>(____-a/b) Fri\nx\n");
  write_file(account_ / "INBOX.mslc" / "data3", "\x01\x01\x01 short\nbody\n");
  // An account whose location is a relative link to a link to its directory elsewhere.
  fs::path elsewhere = base_ / "store" / "real-v.macnt";
  fs::create_directories(elsewhere);
  write_sample_account(elsewhere);
  fs::create_directories(base_ / "Domains" / "d1");
  fs::create_directory_symlink("../../store/real-v.macnt", base_ / "Domains" / "d1" / "hop.macnt");
  fs::create_directory_symlink("hop.macnt", base_ / "Domains" / "d1" / "v.macnt");
  fixture_.domains[0].accounts.push_back({"v", "macnt", "v.macnt"});
  // A single-mailbox account: its location is the INBOX file itself.
  write_file(base_ / "Domains" / "d1" / "s.mbox", "From <a@b>(____-1) Thu\nbody\n");
  fixture_.domains[0].accounts.push_back({"s", "mbox", "s.mbox"});
  start_server();
  const auto before = tree_contents(base_);

  RunResult hostile = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(hostile.status, 0) << hostile.err;
  EXPECT_NE(hostile.err.find("WARNING"), std::string::npos) << hostile.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  EXPECT_FALSE(fs::exists(account_ / "pwned"));
  const std::vector<std::string> stubs = stubs_in(tar_members(archive_path()));
  EXPECT_NE(std::find(stubs.begin(), stubs.end(), "u.macnt/9|Thu|INBOX$(touch pwned).mbox.kscp"), stubs.end());

  RunResult linked = run_mail(backup_args("d1/v.macnt", {"-e", "file_slicing:t"}, "linked"));
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(module_setting(linked, "user_mailbox_path"), elsewhere.string());
  EXPECT_EQ(sorted_split(module_setting(linked, "user_inboxes"), '|'),
            (std::vector<std::string>{"real-v.macnt", "real-v.macnt/INBOX.mb4", "real-v.macnt/INBOX.mslc"}))
      << "named as the archive holds the directory";
  const std::vector<std::string> linked_members = tar_members(archive_path("linked"));
  EXPECT_NE(std::find(linked_members.begin(), linked_members.end(), "real-v.macnt/INBOX.mslc/data1"),
            linked_members.end());

  RunResult single = run_mail(backup_args("d1/s.mbox", {"-e", "file_slicing:t"}, "single"));
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_NE(single.err.find("WARNING: Module failed to detect the 'INBOX' mail storage directory. Skipping the "
                            "slicing of emails"),
            std::string::npos) << single.err;
  EXPECT_EQ(tar_members(archive_path("single")), std::vector<std::string>{"s.mbox"});

  EXPECT_EQ(tree_contents(base_), before);
}

// Links in the place of a storage and of storage files, leading out of the account: the
// archive holds the links, so nothing is sliced through them and nothing behind them is
// written or removed (an empty stub already there included).
TEST_F(MailBackupTest, LinksInPlaceOfStoragesLeadNowhere) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "data1", messages_[0].text);
  write_file(outside / "0000000046|20221019100457|data1.kscp", "");
  write_file(outside / "INBOX.mbox", messages_[3].text);
  fs::create_directory_symlink(outside, account_ / "INBOX2.mslc");
  fs::create_symlink(outside / "INBOX.mbox", account_ / "INBOX3.mbox");
  fs::create_symlink(outside / "data1", account_ / "INBOX.mslc" / "data9");
  const auto outside_before = tree_contents(outside);
  const auto before = tree_contents(base_);

  RunResult result = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const fs::path links[] = {account_ / "INBOX2.mslc", account_ / "INBOX3.mbox", account_ / "INBOX.mslc" / "data9"};
  for (const fs::path& link : links) {
    EXPECT_NE(result.err.find("WARNING: Skipping the mail storage '" + link.string() + "': it is a symbolic link"),
              std::string::npos) << link << "\n" << result.err;
  }
  EXPECT_EQ(sorted_split(module_setting(result, "user_inboxes"), '|'),
            (std::vector<std::string>{"u.macnt", "u.macnt/INBOX.mb4", "u.macnt/INBOX.mslc"}));
  std::vector<std::string> expected;
  for (const SampleMessage& message : messages_) expected.push_back("u.macnt/" + message.stub);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stubs_in(tar_members(archive_path())), expected);
  EXPECT_EQ(tree_contents(outside), outside_before);
  EXPECT_EQ(tree_contents(base_), before);
}

TEST_F(MailBackupTest, BaseDirectoryWithBlanksAndQuotes) {
  fs::path odd_base = dir_.path() / "Communi Gate 'q' $(x)";
  fs::create_directories(odd_base);
  fs::rename(base_ / "Domains", odd_base / "Domains");
  write_script("BASEFOLDER=\"" + odd_base.string() + "/\"\n");
  RunResult result = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(module_setting(result, "user_mailbox_path"), (odd_base / "Domains" / "d1" / "u.macnt").string());
  EXPECT_EQ(stubs_in(tar_members(archive_path())).size(), messages_.size());
  EXPECT_FALSE(holds_stub(odd_base));
}

TEST_F(MailBackupTest, FailureRoadsLeaveNoStub) {
  // A port that is no number ends the run before anything is printed or created.
  std::string config = default_config();
  config.replace(config.find("CG_server_port: "), std::string("CG_server_port: ").size(), "CG_server_port: abc\n#");
  write_config(config);
  RunResult bad_port = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  EXPECT_EQ(bad_port.status, 1);
  EXPECT_EQ(bad_port.out, "");
  EXPECT_NE(bad_port.err.find("ERROR: The configured CG_server_port is not an integer: 'abc'"), std::string::npos)
      << bad_port.err;
  EXPECT_TRUE(fs::is_empty(work_));
  EXPECT_FALSE(holds_stub(base_));

  // Nothing listens: the mailbox is not found.
  server_.reset();
  write_config(default_config());
  RunResult unreachable = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  EXPECT_EQ(unreachable.status, 6);
  EXPECT_NE(unreachable.err.find("ERROR: The mailbox could not be detected: 'u.macnt'"), std::string::npos);
  EXPECT_EQ(module_setting(unreachable, "user_mailbox_path"), "");

  start_server();
  RunResult bad_resource = run_mail(backup_args("d1/u\n.macnt", {"-e", "file_slicing:t"}));
  EXPECT_EQ(bad_resource.status, 6);
  EXPECT_NE(bad_resource.err.find("ERROR: The mailbox could not be detected: 'u\\n.macnt'"), std::string::npos)
      << bad_resource.err;

  RunResult archiver_failed = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}), {{"KSFD_STANDIN_FAIL", "make=3"}});
  EXPECT_EQ(archiver_failed.status, 12) << archiver_failed.err;
  EXPECT_FALSE(holds_stub(base_)) << "the exit hook cleans what the release hook did not";
}

// A work directory on a file system with room for the archiver's meta file but not for the
// snapshot tar: the ERROR names the tar and the system's reason, no part of a tar stays there to
// be taken for the backup's result, and the stubs go as after any failure.
TEST_F(MailBackupTest, AFullWorkDirectoryNamesTheCauseAndKeepsNoPartOfTheSnapshotTar) {
  const fs::path full = dir_.path() / "full";
  fs::create_directory(full);
  // The program runs in a private mount namespace on a one-page file system at `full`, whose
  // content is listed into `full.after` before the namespace, and the file system, go.
  const std::string setup =
      "mount -t tmpfs -o size=4k tmpfs \"$W\" || exit 99; \"$@\"; status=$?; "
      "ls -A \"$W\" >\"$W.after\"; exit $status";
  auto in_namespace = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c", setup, "sh", mail_program()};
    words.insert(words.end(), args.begin(), args.end());
    RunRequest run_request = request(words, {{"W", full.string()}});
    run_request.program = "/usr/bin/unshare";
    return run_request;
  };
  RunResult probed = run(in_namespace({"-h"}));
  if (probed.status == 99) GTEST_SKIP() << "no small tmpfs in a private mount namespace: " << probed.err;

  std::vector<std::string> args = backup_args("d1/u.macnt", {"-e", "file_slicing:t"});
  std::replace(args.begin(), args.end(), work_, full.string());
  RunResult result = run(in_namespace(args));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("ERROR: Unable to write the tar archive '" + (full / "arch.snap").string() +
                            "': " + std::strerror(ENOSPC) + "; the incomplete archive was removed\n"),
            std::string::npos) << result.err;
  EXPECT_EQ(read_file(full.string() + ".after"), "arch.snap_dir\n") << "the snapshot directory stays, no tar";
  EXPECT_EQ(result.out.find("MAIN SNAPSHOT FILENAME:"), std::string::npos) << result.out;
  EXPECT_FALSE(holds_stub(base_));
}

TEST_F(MailBackupTest, TerminationDuringSlicingOrArchivingLeavesNoStub) {
  // The signal lands while stubs are being written (a large text mailbox, so slicing takes a
  // while) or while the archiver runs (the stand-in holds it). The archiver is reached only
  // once every stub is written, so that run slices a small mailbox: 200,000 stubs take most
  // of a minute to write on a slow disk under the sanitizers.
  const auto text_mailbox = [](int messages) {
    std::string text;
    for (int i = 0; i < messages; ++i) text += "From <a@b>(____-" + std::to_string(i) + ") Thu\nbody line of the message\n";
    return text;
  };
  for (const char* phase : {"slicing", "archiver"}) {
    write_file(account_ / "INBOX.mbox", text_mailbox(std::string(phase) == "slicing" ? 200000 : 1000));
    std::map<std::string, std::string> env;
    if (std::string(phase) == "archiver") env["KSFD_STANDIN_SLEEP"] = "30";
    RunningProgram program(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}), env));
    if (std::string(phase) == "slicing") {
      ASSERT_TRUE(wait_until([&] { return holds_stub(account_); }, 30s));
    } else {
      ASSERT_TRUE(wait_until([&] { return fs::exists(dir_.path() / "ksfd.log"); }, 30s));
    }
    program.send_signal(SIGTERM);
    RunResult result = program.wait();
    EXPECT_EQ(result.status, 17) << phase << "\n" << result.err;
    EXPECT_FALSE(holds_stub(base_)) << phase;
    fs::remove(dir_.path() / "ksfd.log");
  }
}

// The mailbox directory, or the account directory, renamed while its stubs are being written
// (the slicing held at a gate after its first stub): the stubs are counted as written and
// removed from the directory they were written into, wherever it now is; a WARNING names the
// path that no longer leads there, and a directory made at that path meanwhile is left alone.
// A renamed account is no longer there for the archiver (status 12): the exit hook cleans up.
TEST_F(MailBackupTest, StubsLeaveADirectoryRenamedDuringSlicing) {
  // Only INBOX.mslc is sliced, so the gate holds the slicing inside it.
  fs::remove(account_ / "INBOX.mbox");
  fs::remove_all(account_ / "INBOX.mb4");
  const fs::path mailbox = account_ / "INBOX.mslc";
  struct Row {
    const char* label;
    fs::path from;
    fs::path to;
    fs::path mailbox_now;  // where the sliced mailbox is after the rename
    bool new_at_old_path;  // a new INBOX.mslc is made at the old path
    int status;
  };
  const Row rows[] = {
      {"mailbox renamed", mailbox, account_ / "Old.mslc", account_ / "Old.mslc", true, 0},
      {"account renamed", account_, account_.parent_path() / "u.old", account_.parent_path() / "u.old" / "INBOX.mslc",
       false, 12},
  };
  const std::string foreign_stub = "1|20200101000000|data1.kscp";
  for (const Row& row : rows) {
    const fs::path gate = dir_.path() / "slicing-gate";
    fs::remove(gate);
    fs::remove(gate.string() + ".waiting");
    RunningProgram program(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}),
                                   {{"KS_TEST_SEAM_SLICING_GATE", gate.string()}}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(gate.string() + ".waiting"); }, 30s)) << row.label;
    fs::rename(row.from, row.to);
    if (row.new_at_old_path) {
      fs::create_directory(mailbox);
      write_file(mailbox / foreign_stub, "");
    }
    write_file(gate, "");
    RunResult result = program.wait();

    EXPECT_EQ(result.status, row.status) << row.label << "\n" << result.err;
    EXPECT_FALSE(holds_stub(row.mailbox_now)) << row.label;
    EXPECT_EQ(read_file(row.mailbox_now / "data1"), messages_[0].text + messages_[1].text) << row.label;
    if (row.new_at_old_path) {
      EXPECT_TRUE(fs::exists(mailbox / foreign_stub)) << row.label << ": a directory that holds none of the stubs";
    }
    for (const std::string& line :
         {"INFO: Stub files written for the '" + mailbox.string() + "' storage: 3\n",
          "WARNING: The stub directory '" + mailbox.string() +
              "' was moved or replaced during the backup: its stubs are removed from the directory they were written "
              "into, not from what is now at that path\n",
          "INFO: Stub files removed from the '" + mailbox.string() + "' directory: 3\n"}) {
      EXPECT_NE(result.err.find(line), std::string::npos) << row.label << ": " << line << result.err;
    }
    if (row.new_at_old_path) fs::remove_all(mailbox);
    fs::rename(row.to, row.from);
  }
}

// Two backups of one account at once. The first one's archiver is held at a gate until the
// second has said that it waits, so without the lock the second one would run its whole
// course inside the first: slice, archive and clean while the first archives.
TEST_F(MailBackupTest, ConcurrentBackupsOfOneAccountTakeTurns) {
  std::vector<std::string> all_stubs;
  for (const SampleMessage& message : messages_) all_stubs.push_back("u.macnt/" + message.stub);
  std::sort(all_stubs.begin(), all_stubs.end());
  struct Row {
    const char* label;
    bool first_slices;
    bool second_slices;
  };
  const Row rows[] = {
      {"both with slicing", true, true},
      {"without slicing, then with", false, true},
      {"with slicing, then without", true, false},
  };
  const auto before = tree_contents(base_);
  for (const Row& row : rows) {
    const fs::path gate = dir_.path() / "gate";
    const fs::path first_log = dir_.path() / "first.ksfd.log";
    fs::remove(gate);
    fs::remove(first_log);
    auto slicing = [](bool on) { return std::vector<std::string>{"-e", on ? "file_slicing:t" : "file_slicing:f"}; };
    RunningProgram first(request(backup_args("d1/u.macnt", slicing(row.first_slices), "first"),
                                 {{"KSFD_STANDIN_GATE", gate.string()}, {ksfd_log_variable(), first_log.string()}}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(first_log); }, 30s)) << row.label;
    RunningProgram second(request(backup_args("d1/u.macnt", slicing(row.second_slices), "second")));
    const bool waited = wait_until(
        [&] { return second.err_so_far().find("INFO: Another backup or restore of the mailbox '" + account_.string() +
                                              "' is running: waiting for it to finish") != std::string::npos; },
        30s);
    write_file(gate, "");
    RunResult first_result = first.wait();
    RunResult second_result = second.wait();
    EXPECT_TRUE(waited) << row.label << "\n" << second_result.err;
    EXPECT_EQ(first_result.status, 0) << row.label << "\n" << first_result.err;
    EXPECT_EQ(second_result.status, 0) << row.label << "\n" << second_result.err;
    EXPECT_EQ(stubs_in(tar_members(archive_path("first"))), row.first_slices ? all_stubs : std::vector<std::string>{})
        << row.label;
    EXPECT_EQ(stubs_in(tar_members(archive_path("second"))), row.second_slices ? all_stubs : std::vector<std::string>{})
        << row.label;
    EXPECT_EQ(tree_contents(base_), before) << row.label;
  }
}

// The archiver lists one name a line, as the real one does: a data file whose name holds a
// line feed gets no stub, and the piece of its name that reads as a directive never reaches
// the agent.
TEST_F(MailBackupTest, NamesWithALineFeedNeverReadAsDirectives) {
  const std::string evil = "data\nMAIN ARCHIVE FILENAME:evil";
  write_file(account_ / "INBOX.mslc" / evil, "\x01\x01\x01 1 0000000099 20221019100457 R\nSubject: x\n\n");
  const auto before = tree_contents(base_);
  RunResult result = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<std::string> lines = result.out_lines();
  const auto start = std::find(lines.begin(), lines.end(), "FILE LISTING START:");
  const auto end = std::find(lines.begin(), lines.end(), "FILE LISTING END");
  ASSERT_NE(start, lines.end()) << result.out;
  ASSERT_NE(end, lines.end()) << result.out;
  EXPECT_EQ(end + 1, lines.end()) << "the end marker is the last line";
  for (auto line = start + 1; line != end; ++line) {
    for (const char* directive : {"MODULE SETTING:", "MAIN ARCHIVE FILENAME:", "MAIN SNAPSHOT FILENAME:",
                                  "MAIN ARCHIVE SIGN FILENAME:", "FILE LISTING", "MODULE PID:"}) {
      EXPECT_FALSE(line->starts_with(directive)) << *line;
    }
  }
  EXPECT_NE(std::find(start, end, "u.macnt/INBOX.mslc/data"), end) << "the first piece of the name is listed";
  EXPECT_NE(result.err.find("WARNING: Skipping the mail storage file '" + (account_ / "INBOX.mslc").string() +
                            "/data\\nMAIN ARCHIVE FILENAME:evil': its name holds a line break"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("WARNING: Dropping a line of the file listing that reads as a directive: "
                            "'MAIN ARCHIVE FILENAME:evil'"),
            std::string::npos)
      << result.err;
  const std::vector<std::string> members = tar_members(archive_path());
  EXPECT_NE(std::find(members.begin(), members.end(), "u.macnt/INBOX.mslc/" + evil), members.end())
      << "the data file itself is archived";
  EXPECT_EQ(stubs_in(members).size(), messages_.size()) << "no stub for the data file with the line feed";
  EXPECT_EQ(tree_contents(base_), before);
}

// Only a line that is the end marker ends the listing: an account directory whose name merely
// begins like it is listed with every member.
TEST_F(MailTest, AnAccountNamedLikeTheListingsEndIsListedWhole) {
  write_sample_account(add_account("d1", "FILE LISTING ENDS"));
  start_server();
  RunResult result = run_mail(backup_args("d1/FILE LISTING ENDS.macnt", {"-e", "file_slicing:t"}));
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<std::string> lines = result.out_lines();
  const auto start = std::find(lines.begin(), lines.end(), "FILE LISTING START:");
  ASSERT_NE(start, lines.end()) << result.out;
  std::vector<std::string> listed(start + 1, lines.end());
  ASSERT_GE(listed.size(), 2u) << result.out;
  EXPECT_EQ(listed.back(), "FILE LISTING END");
  EXPECT_EQ(listed[listed.size() - 2], "");
  listed.resize(listed.size() - 2);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> members = tar_members(archive_path());
  std::sort(members.begin(), members.end());
  EXPECT_EQ(listed, members);
  EXPECT_GT(stubs_in(members).size(), 0u);
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace ks::e2e
