// Backups and restores through the real probe program and the stand-in archiver: the
// directives on standard output, the snapshot tar, the work directory afterwards, the
// archiver's words, the hooks that ran, and the failure roads.
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// Writes a tar whose members are the given names, each a small regular file.
void write_tar(const fs::path& path, const std::vector<std::string>& names) {
  archive* writer = archive_write_new();
  // This is a plain tar without compression, so member names are stored as given, "../escaped"
  // included.
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_filename(writer, path.c_str());
  for (const auto& name : names) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The declared size matches the two bytes written next.
    archive_entry_set_size(entry, 2);
    archive_write_header(writer, entry);
    archive_write_data(writer, "x\n", 2);
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar before the writer is freed.
  archive_write_close(writer);
  archive_write_free(writer);
}

std::vector<std::string> directory_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorting makes comparisons independent of directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

class ArchiveTest : public ProbeTest {
 protected:
  // The secret file name ends with the task id given with -T, "task7".
  std::string secret_file() const { return install_root() + "/var/tasks/task_secret_task7"; }
  // Two key paths under the install root, joined by a comma as the archiver's -x word. The
  // restriction test appends its entries to this string.
  std::string exclusion() const { return install_root() + "/keys/secret-key.pem," + install_root() + "/keys/master-key"; }

  // A full backup (-1) of resource "res" into work under the given name, with media server
  // "media1" and task "task7". The failure table shows a backup without -m and -T ending with an
  // error about those values.
  Args backup_args(const std::string& work, const std::string& name = "arch") const {
    return {"-b", "res", "-1", "-d", work, "-n", name, "-m", "media1", "-T", "task7"};
  }

  // Runs a backup and checks it ended well; returns its result.
  RunResult backup_ok(const Args& args, const std::map<std::string, std::string>& env = {}) {
    // EXPECT rather than ASSERT, so a failed backup is reported with its error stream while the
    // caller's later checks still run.
    RunResult result = run_probe(args, env);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
};

TEST_F(ArchiveTest, RelativeWorkDirectoryIsTakenFromWhereTheRunStarted) {
  // The archiver runs after a change into the relative path of the backup list, so a
  // work directory relative to where the run started must not reach it as such.
  RunResult result = backup_ok(backup_args("work"));
  // The relative "work" must come out as work_, the absolute path the printed snapshot name and
  // the archiver's meta path are compared with.
  const std::string snapshot = work_ + "/arch.snap";
  EXPECT_TRUE(fs::is_regular_file(snapshot)) << result.out;
  EXPECT_NE(std::find(result.out_lines().begin(), result.out_lines().end(), "MAIN SNAPSHOT FILENAME:" + snapshot),
            result.out_lines().end())
      << result.out;
  // ksfd_calls gives one entry per archiver run, with its words and its working directory.
  auto calls = ksfd_calls();
  ASSERT_FALSE(calls.empty());
  auto meta = std::find(calls[0].args.begin(), calls[0].args.end(), "-m");
  ASSERT_NE(meta, calls[0].args.end());
  // The meta path passed with -m is absolute and lies inside the snapshot directory of that work
  // directory.
  EXPECT_EQ(*(meta + 1), work_ + "/arch.snap_dir/arch.meta");
}

TEST_F(ArchiveTest, FullBackupPrintsDirectivesAndListingAndLeavesOnlyTheSnapshotTar) {
  // The work directory name holds a blank, a command substitution, single quotes and an ampersand.
  // It must reach the archiver and the printed file names as one literal word.
  const std::string work = (dir_.path() / "work dir $(touch pwned);'q'&").string();
  // A snapshot directory left by an earlier run must not reach the new snapshot tar.
  fs::create_directories(work + "/arch.snap_dir/leveldb");
  // The stale file stands for content an earlier run left in the snapshot directory.
  write_file(work + "/arch.snap_dir/stale", "old\n");
  // RunningProgram is used instead of run_probe because the expected output includes the process
  // id, read through program.pid().
  RunningProgram program(request(
      [&] {
        Args args = backup_args(work);
        args.insert(args.end(), {"-e", "file_list:t"});
        return args;
      }(),
      {{"PROBE_SETTINGS", std::string("user_mailbox_path=/var/mail/u1") + '\x1e' + "user_inboxes=INBOX"}}));
  RunResult result = program.wait();
  ASSERT_EQ(result.status, 0) << result.err;

  const std::string meta = work + "/arch.snap_dir/arch.meta";
  // The archive and snapshot file names are the same path. The listing requested by -e file_list:t
  // ends with an empty line before its end marker.
  EXPECT_EQ(result.out_lines(), (std::vector<std::string>{
                                    "MODULE PID:" + std::to_string(program.pid()),
                                    "MODULE SETTING:user_mailbox_path:/var/mail/u1",
                                    "MODULE SETTING:user_inboxes:INBOX",
                                    "MAIN ARCHIVE FILENAME:" + work + "/arch.snap",
                                    "MAIN SNAPSHOT FILENAME:" + work + "/arch.snap",
                                    "MAIN ARCHIVE SIGN FILENAME:" + work + "/arch.signature",
                                    "FILE LISTING START:",
                                    "data",
                                    "data/a.txt",
                                    "",
                                    "FILE LISTING END",
                                }));
  // A successful backup runs the client check, the preparation and the release, in that order.
  EXPECT_EQ(trace(), (std::vector<std::string>{"check_client", "prepare_backup", "release_resource_after_backup"}));

  auto calls = ksfd_calls();
  // The first archiver run makes the archive; the second lists it with -l for the listing printed
  // above.
  ASSERT_EQ(calls.size(), 2u);
  // The "cd" in front of the archiver shows as its working directory.
  EXPECT_EQ(calls[0].cwd, source_.string());
  // The -c word is the backup list entry "data", relative to the source directory the archiver
  // runs in. -N and -M repeat the probe's -n and -m, and -m names the meta file inside the
  // snapshot directory.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-c", "data", "-p", "1", "-N", "arch", "-M", "media1", "-T",
                                                     "task7", "-s", secret_file(), "-x", exclusion(), "-m", meta,
                                                     "-a", "sha1", "-5", "-b", "16384"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-l", meta, "-v", "1"}));

  // The snapshot directory is packed and removed, so only the snapshot tar stays in the work
  // directory.
  EXPECT_EQ(directory_names(work), std::vector<std::string>{"arch.snap"});
  // Only the new meta file is in the tar; the stale file written above is not.
  EXPECT_EQ(tar_members(work + "/arch.snap"), (std::vector<std::string>{"arch.snap_dir", "arch.snap_dir/arch.meta"}));
  // The archive itself lands under the media store, not in the work directory.
  EXPECT_TRUE(fs::exists(dir_.path() / "store" / "media1" / "arch.tar"));
  // Neither the test directory nor the source directory gained the file the command substitution
  // in the work name would create if a shell ran it.
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  EXPECT_FALSE(fs::exists(source_ / "pwned"));
  EXPECT_NE(result.err.find("The creation a backup copy of resource 'res' has been successfully completed!"),
            std::string::npos);
}

TEST_F(ArchiveTest, IncrementalBackupUnpacksAndRemovesTheReferenceSnapshot) {
  // A full backup named arch1 first provides the reference snapshot for the incremental one.
  backup_ok(backup_args(work_, "arch1"));
  Args args = {"-b", "res", "-2", "-s", work_ + "/arch1.snap", "-d", work_, "-n", "arch2", "-m", "media1", "-T", "task7"};
  RunResult result = backup_ok(args);

  // Calls build up over the test's runs: entry 0 is the full backup's archiver run and entry 1 the
  // incremental one's.
  auto calls = ksfd_calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& words = calls[1].args;
  auto reference = std::find(words.begin(), words.end(), "-S");
  ASSERT_NE(reference, words.end());
  // -S points to the reference meta unpacked from arch1.snap into its own snapshot directory.
  EXPECT_EQ(*(reference + 1), work_ + "/arch1.snap_dir/arch1.meta");
  // The unpacked reference directory and the reference tar are both gone afterwards, leaving only
  // the new snapshot.
  EXPECT_EQ(directory_names(work_), std::vector<std::string>{"arch2.snap"});
  EXPECT_NE(result.err.find("Remove obsolete directory: " + work_ + "/arch1.snap_dir"), std::string::npos);
}

TEST_F(ArchiveTest, RestoreWholeAndGranularRunTheirArchiverWordsAndHooks) {
  backup_ok(backup_args(work_));
  // A copy is kept because each restore consumes the snapshot tar, as the checks below show.
  fs::copy_file(work_ + "/arch.snap", dir_.path() / "keep.snap");
  const std::string meta = work_ + "/arch.snap_dir/arch.meta";
  // Clearing the trace leaves only this run's hooks in it.
  fs::remove(dir_.path() / "trace");

  RunResult whole = run_probe({"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // A restore prints only one line to standard output.
  EXPECT_EQ(whole.out_lines().size(), 1u);
  EXPECT_EQ(trace(), (std::vector<std::string>{"prepare_restore", "release_resource_after_restore"}));
  auto calls = ksfd_calls();
  // Two calls in all: the backup's and this restore's.
  ASSERT_EQ(calls.size(), 2u);
  // The restore words carry -R with the archive name, -m with the unpacked meta and -d with the
  // destination work directory.
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-p", "1", "-R", "arch", "-m", meta, "-M", "media1", "-T",
                                                     "task7", "-s", secret_file(), "-d", work_, "-a", "sha1", "-5",
                                                     "-b", "16384"}));
  EXPECT_EQ(read_file(work_ + "/data/a.txt"), "mail\n");
  // After a restore both the snapshot tar and its unpacked directory are removed.
  EXPECT_FALSE(fs::exists(work_ + "/arch.snap"));
  EXPECT_FALSE(fs::exists(work_ + "/arch.snap_dir"));

  const std::string list = (dir_.path() / "granular.list").string();
  write_file(list, "data/a.txt\n");
  // The restored data is removed so the granular restore must write it again.
  fs::remove_all(work_ + "/data");
  fs::copy_file(dir_.path() / "keep.snap", dir_.path() / "granular.snap");
  // The granular list goes with -f, and the module reports granular_restore_supported for this run
  // only.
  RunResult granular = run_probe({"-r", "arch", "-M", (dir_.path() / "granular.snap").string(), "-d", work_, "-f", list,
                                  "-m", "media1", "-T", "task7"},
                                 {{"PROBE_CAPS", "granular_restore_supported=1"}});
  ASSERT_EQ(granular.status, 0) << granular.err;
  calls = ksfd_calls();
  ASSERT_EQ(calls.size(), 3u);
  // These words differ from the whole restore only by "-f" and the list path after the archive
  // name.
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"-p", "1", "-R", "arch", "-f", list, "-m", meta, "-M", "media1",
                                                     "-T", "task7", "-s", secret_file(), "-d", work_, "-a", "sha1",
                                                     "-5", "-b", "16384"}));
  EXPECT_EQ(read_file(work_ + "/data/a.txt"), "mail\n");

  // A replica record restores as a restore of that record.
  fs::copy_file(dir_.path() / "keep.snap", work_ + "/arch.snap");
  fs::remove(dir_.path() / "trace");
  RunResult replica = run_probe({"-R", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"},
                                {{"PROBE_CAPS", "replica_supported=1"}});
  ASSERT_EQ(replica.status, 0) << replica.err;
  EXPECT_EQ(replica.out_lines().size(), 1u);
  EXPECT_EQ(trace(), (std::vector<std::string>{"prepare_restore", "release_resource_after_restore"}));
  // Four archiver runs in all: the backup and one for each of the three restores.
  EXPECT_EQ(ksfd_calls().size(), 4u);
}

// The archive brings back into the snapshot directory a tree deeper than the removal at the
// end of the restore can walk under 1,024 open files: the restore has succeeded and still
// ends 0, but the directory that stays is named.
TEST_F(ArchiveTest, ASnapshotDirectoryThatCannotBeRemovedAtTheEndIsNamed) {
  fs::path deep = source_ / "arch.snap_dir";
  fs::create_directory(deep);
  // deep is advanced with /= on each pass, so every "d" is created inside the previous one, 1100
  // levels down.
  for (int i = 0; i < 1100; ++i) fs::create_directory(deep /= "d");
  write_file((deep / "f").string(), "x\n");
  // Adding arch.snap_dir to the backup list makes the archive carry this tree under the snapshot
  // directory's name. The restore therefore writes the tree back there.
  backup_ok(backup_args(work_), {{"PROBE_BACKUP_LIST", "data,arch.snap_dir"}});
  RunRequest limited = request({"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"});
  // The probe starts through /bin/sh, where "$0" is the probe program and "$@" its own words. exec
  // replaces the shell once the open-file limit is lowered to 1024.
  limited.args.insert(limited.args.begin(), {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", limited.program});
  limited.program = "/bin/sh";
  RunResult result = run(limited);
  EXPECT_EQ(result.status, 0) << result.err;
  // The deep tree is still in place after the run.
  ASSERT_TRUE(fs::exists(work_ + "/arch.snap_dir/d/d/d"));
  EXPECT_NE(result.err.find("WARNING: Unable to remove the snapshot directory '" + work_ + "/arch.snap_dir': "),
            std::string::npos)
      << result.err;
  (void)std::system(("rm -rf '" + work_ + "/arch.snap_dir' '" + (source_ / "arch.snap_dir").string() + "'").c_str());
}

// One restore variant: the extra -e word, the environment, and the expected exit status and hook
// sequence.
struct RestoreRoadRow {
  const char* label;
  std::string extra;  // -e string
  std::map<std::string, std::string> env;
  int status;
  std::vector<std::string> trace;
};

// Each row restores a fresh copy of the same snapshot.
TEST_F(ArchiveTest, RestoreRoadsFollowLastAndDeployment) {
  backup_ok(backup_args(work_));
  const fs::path kept = dir_.path() / "kept.snap";
  fs::copy_file(work_ + "/arch.snap", kept);
  // "last:f" runs only the preparation, with no release. Deployment needs
  // without_deployment_restore:no and puts the client check and deployment between preparation and
  // release. A failing client check still releases and ends with its code 2; a failing archiver
  // ends with 12 and skips the release.
  const RestoreRoadRow rows[] = {
      {"not the last archive of its chain", "last:f", {}, 0, {"prepare_restore"}},
      {"deployment", "without_deployment_restore:no", {}, 0,
       {"prepare_restore", "check_client", "deployment", "release_resource_after_restore"}},
      {"deployment with a failing client check: the archiver has written, the release runs",
       "without_deployment_restore:no", {{"PROBE_RESULTS", "check_client=2"}}, 2,
       {"prepare_restore", "check_client", "release_resource_after_restore"}},
      {"failing deployment", "without_deployment_restore:no", {{"PROBE_RESULTS", "deployment=7"}}, 7,
       {"prepare_restore", "check_client", "deployment", "release_resource_after_restore"}},
      {"failing preparation", "", {{"PROBE_RESULTS", "prepare_restore=7"}}, 7,
       {"prepare_restore", "release_resource_after_restore"}},
      {"failing release", "", {{"PROBE_RESULTS", "release_resource_after_restore=5"}}, 5,
       {"prepare_restore", "release_resource_after_restore"}},
      {"failing archiver", "", {{"KSFD_STANDIN_FAIL", "unpack=3"}}, 12, {"prepare_restore"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "trace");
    // The copy overwrites whatever the previous row's restore left in place of the tar.
    fs::copy_file(kept, work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    Args args = {"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"};
    if (!row.extra.empty()) args.insert(args.end(), {"-e", row.extra});
    RunResult result = run_probe(args, row.env);
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(trace(), row.trace);
  }
}

struct BackupFailureRow {
  const char* label;
  Args drop_or_add;  // words added to the standard backup command line
  // When set, -m and -T are left off the command line.
  bool without_remote = false;
  std::map<std::string, std::string> env;
  int status;
  std::vector<std::string> trace;
  std::string err_contains;
  bool snapshot_dir_stays = false;
  size_t printed_lines = 1;  // the PID line, and the file-name lines once they are out
};

TEST_F(ArchiveTest, BackupFailureRoads) {
  // A setting value holding a newline followed by a directive-shaped line. The run must end 12 and
  // mention "line break" instead of printing a second directive.
  const std::string breaking_setting = std::string("user_mailbox_path=/a\nMAIN ARCHIVE FILENAME:/etc/shadow");
  // A failing client check stops before preparation and leaves no snapshot directory. Failures
  // from the preparation on keep it, and an archiver failure skips the release hook. Listing and
  // release failures come after the three file-name lines, hence 4 printed lines.
  const BackupFailureRow rows[] = {
      {"client check fails", {}, false, {{"PROBE_RESULTS", "check_client=2"}}, 2, {"check_client"}, ""},
      {"preparation fails", {}, false, {{"PROBE_RESULTS", "prepare_backup=6"}}, 6,
       {"check_client", "prepare_backup", "release_resource_after_backup"}, "Backup ended with error code: 6", true},
      {"archiver fails", {}, false, {{"KSFD_STANDIN_FAIL", "make=3"}}, 12, {"check_client", "prepare_backup"},
       "Unable to make ksfd archive. Ksfd mode Remote.", true},
      {"archiver leaves no meta file", {}, false, {{"KSFD_STANDIN_NO_META", "1"}}, 12,
       {"check_client", "prepare_backup"}, "", true},
      {"media server and task missing", {}, true, {}, 1, {"check_client", "prepare_backup"},
       "KSFD Remote mode: Unable to make the ksfd archive. Reason: Missing value, check 'media_server' or 'task_id'",
       true},
      {"listing fails", {"-e", "file_list:t"}, false, {{"KSFD_STANDIN_FAIL", "list=3"}}, 12,
       {"check_client", "prepare_backup", "release_resource_after_backup"}, "Unable to list files from ksfd archive",
       true, 4},
      {"a setting with a line break", {}, false, {{"PROBE_SETTINGS", breaking_setting}}, 12,
       {"check_client", "prepare_backup", "release_resource_after_backup"}, "line break", true},
      {"release fails", {}, false, {{"PROBE_RESULTS", "release_resource_after_backup=5"}}, 5,
       {"check_client", "prepare_backup", "release_resource_after_backup"},
       "Release resource after backup ended with error code: 5", false, 4},
      {"autonomous backup is refused", {"--autonomous"}, false, {}, 3, {}, "Backup in autonomous mode is not supported"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "trace");
    // A fresh work directory per row makes snapshot_dir_stays reflect this row alone.
    fs::remove_all(work_);
    fs::create_directory(work_);
    Args args = {"-b", "res", "-1", "-d", work_, "-n", "arch"};
    if (!row.without_remote) args.insert(args.end(), {"-m", "media1", "-T", "task7"});
    // Extra words go after the standard ones, so "--autonomous" is the last word.
    args.insert(args.end(), row.drop_or_add.begin(), row.drop_or_add.end());
    RunResult result = run_probe(args, row.env);
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(trace(), row.trace);
    if (!row.err_contains.empty()) {
      EXPECT_NE(result.err.find(row.err_contains), std::string::npos) << result.err;
    }
    auto lines = result.out_lines();
    ASSERT_EQ(lines.size(), row.printed_lines) << result.out;
    // rfind from position 0 is a prefix test: each row's first output line must be the PID line.
    EXPECT_EQ(lines[0].rfind("MODULE PID:", 0), 0u);
    EXPECT_EQ(fs::exists(work_ + "/arch.snap_dir"), row.snapshot_dir_stays);
  }
}

TEST_F(ArchiveTest, DeleteResourceFilesFailureIsOnlyAWarning) {
  Args args = backup_args(work_);
  // -a asks for the resource files to be deleted. With delete_resource_supported the hook runs
  // between preparation and release.
  args.push_back("-a");
  RunResult result = run_probe(args, {{"PROBE_CAPS", "delete_resource_supported=1"},
                                      {"PROBE_RESULTS", "delete_resource_files=4"}});
  // The delete hook's failure code 4 leaves exit status 0 and only adds a warning.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(trace(), (std::vector<std::string>{"check_client", "prepare_backup", "delete_resource_files",
                                               "release_resource_after_backup"}));
  EXPECT_NE(result.err.find("WARNING: Deleting the resource files ended with error code: 4"), std::string::npos)
      << result.err;
}

TEST_F(ArchiveTest, HostileMetaTarIsRefusedWithoutWritingOutside) {
  const fs::path hostile = dir_.path() / "hostile.snap";
  // The second member climbs out of the work directory through "..".
  write_tar(hostile, {"x.snap_dir/x.meta", "../escaped"});
  RunResult result = run_probe({"-r", "x", "-M", hostile.string(), "-d", work_, "-m", "media1", "-T", "task7"});
  // The tar is refused with 12 before any hook or archiver run, and nothing appears where
  // "../escaped" would land.
  EXPECT_EQ(result.status, 12) << result.err;
  EXPECT_EQ(trace(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
  EXPECT_TRUE(ksfd_calls().empty());
}

// A snapshot tar handed back to a restore (-M) or to an incremental backup (-s) that holds a
// member outside its snapshot directory is refused before anything of it is written: the
// file of the work directory that the member names keeps its bytes, and the tar is kept.
TEST_F(ArchiveTest, SnapshotWithAMemberOutsideItsDirectoryIsRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* label;
    std::string tar_name;
    std::vector<std::string> members;
    Args args;
    std::vector<std::string> trace;
    // The snapshot directory named in the expected error: the tar's own name with "_dir" added.
    std::string directory;
  };
  const fs::path hostile = dir_.path() / "hostile.snap";
  const fs::path reference = dir_.path() / "ref.snap";
  // Both member orders are tried, so the refusal must come before any member is written, whichever
  // comes first. The incremental backup has already run its client check when it reads the
  // reference tar.
  const Row rows[] = {
      {"restore, the member last", hostile.string(), {"x.snap_dir/x.meta", "live/data"},
       {"-r", "x", "-M", hostile.string(), "-d", work_, "-m", "media1", "-T", "task7"}, {}, "x.snap_dir"},
      {"restore, the member first", hostile.string(), {"live/data", "x.snap_dir/x.meta"},
       {"-r", "x", "-M", hostile.string(), "-d", work_, "-m", "media1", "-T", "task7"}, {}, "x.snap_dir"},
      {"incremental backup", reference.string(), {"ref.snap_dir/ref.meta", "live/data"},
       {"-b", "res", "-2", "-s", reference.string(), "-d", work_, "-n", "arch2", "-m", "media1", "-T", "task7"},
       {"check_client"}, "ref.snap_dir"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "trace");
    // A live file at the very path the outside member names; its bytes must stay "live\n".
    fs::create_directories(work_ + "/live");
    write_file(work_ + "/live/data", "live\n");
    write_tar(row.tar_name, row.members);
    RunResult result = run_probe(row.args);
    EXPECT_EQ(result.status, 12) << result.err;
    EXPECT_EQ(trace(), row.trace);
    EXPECT_EQ(read_file(work_ + "/live/data"), "live\n");
    // No snapshot directory was created: only "live" remains in the work directory.
    EXPECT_EQ(directory_names(work_), std::vector<std::string>{"live"});
    EXPECT_TRUE(fs::exists(row.tar_name)) << "a refused snapshot is kept";
    EXPECT_TRUE(ksfd_calls().empty());
    EXPECT_NE(result.err.find("ERROR: Refusing to unpack the snap archive '" + row.tar_name +
                              "': member 'live/data' cannot be unpacked safely into '" + work_ +
                              "' (it lies outside the snapshot directory '" + row.directory + "')\n"),
              std::string::npos)
        << result.err;
    // The tar is removed so the next row starts from its own freshly written tar.
    fs::remove(row.tar_name);
  }
}

struct RestrictionRow {
  const char* label;
  const char* list_text;  // nullptr: no list file
  std::string caps;
  bool with_j;
  int status;
  std::vector<std::string> trace;
  std::string added_exclusions;  // appended to the two key files in the archiver's -x word
};

TEST_F(ArchiveTest, LocalRestrictionsExtendTheExclusionsOrStopTheBackup) {
  // The list sits under etc of the install root, with the ".probe" suffix.
  const fs::path list = fs::path(install_root()) / "etc" / "kestrune_restriction.list.probe";
  const std::vector<std::string> full_road = {"check_client", "prepare_backup", "release_resource_after_backup"};
  // In the first row leading blanks and the tab are trimmed and "# res" is a comment line. The
  // empty line is skipped, a "#" inside "res/x#y" is kept, and "other", not below the resource, is
  // ignored. "re" is a text prefix of "res", which stops the backup with 6 before any hook.
  const RestrictionRow rows[] = {
      {"entries below the resource are left out", "  res/sub\t\n# res\n\nres/x#y\nother\n",
       "local_restriction_supported=1", true, 0, full_road, ",res/sub,res/x#y"},
      {"an entry that is a text prefix of the resource stops the run", "re\n", "local_restriction_supported=1", true,
       6, {}, ""},
      {"no list file, no restriction", nullptr, "local_restriction_supported=1", true, 0, full_road, ""},
      {"without -j the list is not read", "res\n", "local_restriction_supported=1", false, 0, full_road, ""},
      {"a module without local restrictions ignores -j", "res\n", "local_restriction_supported=0", true, 0,
       full_road, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "trace");
    // Removing the archiver record makes calls[0] this row's run and lets a refused row see no
    // call at all.
    fs::remove(dir_.path() / "ksfd.log");
    fs::remove(list);
    if (row.list_text != nullptr) write_file(list, row.list_text);
    Args args = backup_args(work_);
    if (row.with_j) args.push_back("-j");
    RunResult result = run_probe(args, {{"PROBE_CAPS", row.caps}});
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(trace(), row.trace);
    // A refused backup prints the interruption error and never starts the archiver.
    if (row.status != 0) {
      EXPECT_NE(result.err.find("ERROR: The backup was interrupted. Copying of the specified resources is not allowed"),
                std::string::npos)
          << result.err;
      EXPECT_TRUE(ksfd_calls().empty());
      continue;
    }
    auto calls = ksfd_calls();
    ASSERT_FALSE(calls.empty());
    const auto& words = calls[0].args;
    auto exclude = std::find(words.begin(), words.end(), "-x");
    ASSERT_NE(exclude, words.end());
    // Each kept entry is appended to the standard exclusion word behind a comma.
    EXPECT_EQ(*(exclude + 1), exclusion() + row.added_exclusions);
  }
  // Removing the list keeps it from reaching later tests.
  fs::remove(list);
}

TEST_F(ArchiveTest, ReferenceSnapshotThatIsMissingEndsTheBackupWithoutReleaseHook) {
  // A full backup may carry -s without the argument checks testing it; the unpack step
  // then answers for the missing file.
  Args args = backup_args(work_);
  args.insert(args.end(), {"-s", work_ + "/gone.snap"});
  RunResult result = run_probe(args);
  // The run ends with 8 after only the client check. Neither the preparation nor the release hook
  // runs, and no snapshot directory is made.
  EXPECT_EQ(result.status, 8) << result.err;
  EXPECT_EQ(trace(), std::vector<std::string>{"check_client"});
  EXPECT_NE(result.err.find("ERROR: The specified file '" + work_ + "/gone.snap' is not present in file system"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(work_ + "/arch.snap_dir"));
  EXPECT_TRUE(ksfd_calls().empty());
}

TEST_F(ArchiveTest, RestDirectoryHoldsTheRestoreAndGoesOnlyAfterADeployment) {
  backup_ok(backup_args(work_));
  const fs::path kept = dir_.path() / "kept.snap";
  fs::copy_file(work_ + "/arch.snap", kept);
  const std::string rest = work_ + "/arch.rest";
  // With rest_directory_supported the restore goes into "<work>/<name>.rest" instead of the work
  // directory itself.
  const std::map<std::string, std::string> env = {{"PROBE_CAPS", "rest_directory_supported=1"}};

  RunResult plain = run_probe({"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"}, env);
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto calls = ksfd_calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& words = calls[1].args;
  auto meta = std::find(words.begin(), words.end(), "-m");
  ASSERT_NE(meta, words.end());
  // The meta is unpacked inside the rest directory, not in the work directory.
  EXPECT_EQ(*(meta + 1), rest + "/arch.snap_dir/arch.meta");
  auto destination = std::find(words.begin(), words.end(), "-d");
  ASSERT_NE(destination, words.end());
  EXPECT_EQ(*(destination + 1), rest);
  EXPECT_EQ(read_file(rest + "/data/a.txt"), "mail\n");
  // The rest directory keeps the restored data but not the snapshot directory, and the snapshot
  // tar is gone from the work directory.
  EXPECT_FALSE(fs::exists(rest + "/arch.snap_dir"));
  EXPECT_EQ(directory_names(work_), std::vector<std::string>{"arch.rest"});

  fs::remove(dir_.path() / "trace");
  fs::copy_file(kept, work_ + "/arch.snap");
  // The same restore with deployment: after the deployment hook the rest directory is removed.
  RunResult deployed = run_probe({"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7",
                                  "-e", "without_deployment_restore:no"},
                                 env);
  ASSERT_EQ(deployed.status, 0) << deployed.err;
  EXPECT_EQ(trace(), (std::vector<std::string>{"prepare_restore", "check_client", "deployment",
                                               "release_resource_after_restore"}));
  EXPECT_FALSE(fs::exists(rest));
}

TEST_F(ArchiveTest, ReplicaBackupPrintsNoListing) {
  // -A makes a replica backup; the listing request in -e is ignored.
  RunResult result = run_probe({"-A", "res", "-d", work_, "-n", "arch", "-m", "media1", "-T", "task7", "-e",
                                "file_list:t"},
                               {{"PROBE_CAPS", "replica_supported=1"}});
  ASSERT_EQ(result.status, 0) << result.err;
  auto lines = result.out_lines();
  // The PID line plus three file-name lines, the last being the signature file name, and no
  // listing.
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[3], "MAIN ARCHIVE SIGN FILENAME:" + work_ + "/arch.signature");
  // One archiver run in all: the archive is made but never listed.
  EXPECT_EQ(ksfd_calls().size(), 1u);
}

// A granular list that the restore could not use ends the run before the snapshot tar is
// unpacked (and so deleted): the snapshot is still there for the corrected retry.
TEST_F(ArchiveTest, GranularListThatIsNoBoundedRegularFileLeavesTheSnapshot) {
  backup_ok(backup_args(work_));
  const fs::path kept = dir_.path() / "kept.snap";
  fs::copy_file(work_ + "/arch.snap", kept);
  const fs::path fifo = dir_.path() / "fifo";
  // A named pipe with no writer. The row below expects it to be refused as not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = dir_.path() / "large.list";
  write_file(large, "data/a.txt\n");
  // 64 MiB plus one byte, one past the 67108864-byte limit named in the expected message.
  fs::resize_file(large, 64 * 1024 * 1024 + 1);
  struct Row {
    const char* label;
    std::string list;
    std::string reason;
  };
  const Row rows[] = {
      {"the null device", "/dev/null", "it is not a regular file"},
      {"nothing there", (dir_.path() / "absent.list").string(), "No such file or directory"},
      {"named pipe without a writer", fifo.string(), "it is not a regular file"},
      {"directory", dir_.path().string(), "it is not a regular file"},
      {"larger than any list", large.string(), "it is larger than 67108864 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(dir_.path() / "trace");
    fs::copy_file(kept, work_ + "/arch.snap", fs::copy_options::overwrite_existing);
    // The run is limited to 20 seconds, since opening the writerless pipe for reading would wait.
    RunResult result = run(request({"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-f", row.list, "-m",
                                    "media1", "-T", "task7"},
                                   {{"PROBE_CAPS", "granular_restore_supported=1"}}),
                           20s);
    // Each unusable list ends the run with status 1 and a reason after the list path.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("ERROR: Unable to read the granular list '" + row.list + "': " + row.reason + "\n"),
              std::string::npos)
        << result.err;
    // The snapshot tar stays and was never unpacked, and no hook ran.
    EXPECT_TRUE(fs::exists(work_ + "/arch.snap"));
    EXPECT_FALSE(fs::exists(work_ + "/arch.snap_dir"));
    EXPECT_EQ(trace(), std::vector<std::string>{});
  }
  EXPECT_EQ(ksfd_calls().size(), 1u) << "only the backup ran the archiver";
}

}  // namespace
}  // namespace ks::e2e
