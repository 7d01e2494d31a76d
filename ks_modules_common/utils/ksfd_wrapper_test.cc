// The archiver wrapper: word lists by table, and real runs against the stand-in archiver.
#include "ks_modules_common/utils/ksfd_wrapper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/structs/option_value.h"
#include "tools/ksfd/invocation_log.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Appends the parts in the order given, so the shared remote and trailing runs can be spliced
// between the words that differ from case to case.
Words concat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The records a wrapper reads, with the values of an ordinary remote run.
struct RunRecords {
  // These values reappear in the expected lists: "arch" follows -N, "rec" follows -R, -U or -L,
  // "ms" follows -M, "t1" follows -T and ends the secret path, and "/wd/list" follows -f.
  KSModuleArgumentsFields fields{.archive_name = "arch", .record_id = "rec", .restore_files = "/wd/list",
                                 .media_server = "ms", .task_id = "t1"};
  // ksfd_only_full_backup stays unset here, so a reference snapshot reaches the command as -S
  // unless a case sets it.
  KSModuleOptionsFields option_fields{.author = "test"};
  KSModuleFilePaths paths;
  // These four entries give the trailing words: the algorithm after -a, hash length "512" as -5
  // ("256" gives -2 in the local case), and the block size after -b; numeric_owner false adds no
  // --numeric-owner.
  OptionValue extra = OptionValue::map({{"ksd_hash_algorithm", "sha1"},
                                        {"ksd_hash_length", "512"},
                                        {"ksd_block_size", "16384"},
                                        {"numeric_owner", false}});
  // Every path lies under /wd, so the expected lists can spell each one out as it appears after
  // -n, -g, -m or -S.
  RunRecords() {
    fields.work_directory = "/wd";
    paths.ksfd_archive = "/wd/arch.ksfd";
    paths.dsign_file = "/wd/arch.signature";
    paths.snapshot_directory = "/wd/arch.snap_dir";
    paths.meta_file = "/wd/arch.snap_dir/arch.meta";
    paths.reference_meta_file = "/wd/ref.snap_dir/ref.meta";
  }
};

// The archiver path from the settings; it is the first word of every command line, or the fourth
// after a "cd DIR &&" prefix.
const std::string K(setts().KSFD);
// The task secret file for task "t1", which remote runs pass after -s.
const std::string SECRET = std::string(setts().TASK_SECRET_FILE) + "t1";
// The tail that every operation except listing ends with, taken from the extra options of
// RunRecords.
const Words TRAILING = {"-a", "sha1", "-5", "-b", "16384"};
// Given as the exclusion of the first case, the two key files come out joined by a comma after -x,
// as resources are after -c.
const Words KEYS = {std::string(setts().DSIGN_SECRET_KEY), std::string(setts().KSCRYPT_KEY_FILE)};

using Build = std::function<ShellLine(const KSFDWrapper&)>;

// Captures by value, so the returned builder does not refer to this call's arguments. A non-empty
// relative path such as "/src" prefixes "cd /src &&", while "" gives no prefix.
Build make(Words resource, std::string relative = "/", KsfdExclusion exclude = {}) {
  return [=](const KSFDWrapper& w) { return w.make_command(resource, relative, exclude); };
}

// Each row mutates a fresh RunRecords, builds a wrapper from it and compares the whole word list
// of one command.
TEST(KsfdWordLists, EveryOperationAndMode) {
  struct Case {
    const char* label;
    std::function<void(RunRecords&)> setup;
    Build build;
    Words expected;
  };
  // The words a remote run adds after the archive name: media server, task id and secret file.
  const Words remote = {"-M", "ms", "-T", "t1", "-s", SECRET};
  // Remote runs name the archive with -N or the record with -R and add the remote words. Local
  // (autonomous) runs pass the archive path with -n, or the record or archive path with -r, and
  // drop -m and the remote words. Empty values still give a word.
  const Case cases[] = {
      {"remote make with the driver's defaults", [](RunRecords&) {}, make({"/a", "/b"}, "/src", KEYS),
       concat({{"cd", "/src", "&&", K, "-c", "/a,/b", "-p", "1", "-N", "arch"}, remote,
               {"-x", KEYS[0] + "," + KEYS[1], "-m", "/wd/arch.snap_dir/arch.meta"}, TRAILING})},
      {"empty resource list keeps an empty word", [](RunRecords&) {}, make({}, ""),
       concat({{K, "-c", "", "-p", "1", "-N", "arch"}, remote, {"-m", "/wd/arch.snap_dir/arch.meta"}, TRAILING})},
      {"exclusion file", [](RunRecords&) {}, make({"a"}, "", std::string("/wd/excl.list")),
       concat({{K, "-c", "a", "-p", "1", "-N", "arch"}, remote, {"-X", "/wd/excl.list", "-m", "/wd/arch.snap_dir/arch.meta"}, TRAILING})},
      {"empty exclusion list and empty text add nothing", [](RunRecords&) {},
       [](const KSFDWrapper& w) {
         // Both empty forms of the exclusion, an empty word list and an empty text, must give
         // identical words. The first is returned for the table comparison.
         ShellLine a = w.make_command({"a"}, "", Words{});
         EXPECT_EQ(a.words(), w.make_command({"a"}, "", std::string()).words());
         return a;
       },
       concat({{K, "-c", "a", "-p", "1", "-N", "arch"}, remote, {"-m", "/wd/arch.snap_dir/arch.meta"}, TRAILING})},
      {"local make with everything",
       [](RunRecords& r) {
         // Local mode turns -N into -n with the archive path. Parallelism 4 becomes "-p 4". The
         // signature flag adds -g with the signature path plus --passin and --sign with the two
         // key files.
         r.fields.autonomous = true;
         r.fields.parallelism = 4;
         r.fields.digital_signature = true;
         r.fields.reference_snapshot = "/wd/ref.snap";
         r.fields.crypto_algorithm = "aes";
         r.fields.key_file = "/k/key";
         // Compression 3 maps to "-z optimal" (2 to "fast", 4 to "best" below). A memory threshold
         // of -1 still passes as "-G -1".
         r.fields.compress_flag = 3;
         r.fields.memory_threshold = -1;
         r.extra.set("numeric_owner", true);
         r.extra.set("ksd_hash_length", "256");
       },
       make({"a"}, ""),
       {K, "-c", "a", "-p", "4", "-n", "/wd/arch.ksfd", "-g", "/wd/arch.signature", "--passin",
        std::string(setts().KSCRYPT_KEY_FILE), "--sign", std::string(setts().DSIGN_SECRET_KEY), "-m",
        "/wd/arch.snap_dir/arch.meta", "--numeric-owner", "-S", "/wd/ref.snap_dir/ref.meta", "-C", "aes", "-k",
        "/k/key", "-z", "optimal", "-G", "-1", "-a", "sha1", "-2", "-b", "16384"}},
      {"reference ignored for a full-only archiver, lone -C ignored",
       [](RunRecords& r) {
         // With ksfd_only_full_backup the reference gives no -S. An algorithm without a key file
         // gives no -C. Memory threshold 2048 gives "-G 2048". _args_prepare yields only the
         // option tail.
         r.fields.reference_snapshot = "/wd/ref.snap";
         r.option_fields.ksfd_only_full_backup = true;
         r.fields.crypto_algorithm = "aes";
         r.fields.compress_flag = 2;
         r.fields.memory_threshold = 2048;
       },
       [](const KSFDWrapper& w) { return w._args_prepare(); },
       {"-z", "fast", "-G", "2048", "-a", "sha1", "-5", "-b", "16384"}},
      {"best compression", [](RunRecords& r) { r.fields.compress_flag = 4; },
       [](const KSFDWrapper& w) { return w._args_prepare(); }, concat({{"-z", "best"}, TRAILING})},
      {"remote unpack", [](RunRecords&) {}, [](const KSFDWrapper& w) { return w.unpack_command(); },
       concat({{K, "-p", "1", "-R", "rec", "-m", "/wd/arch.snap_dir/arch.meta"}, remote, {"-d", "/wd"}, TRAILING})},
      {"unpack into the rest directory", [](RunRecords& r) { r.paths.rest_directory = "/wd/rec.rest"; },
       [](const KSFDWrapper& w) { return w.unpack_command(); },
       concat({{K, "-p", "1", "-R", "rec", "-m", "/wd/arch.snap_dir/arch.meta"}, remote, {"-d", "/wd/rec.rest"}, TRAILING})},
      {"local unpack names the -r value", [](RunRecords& r) { r.fields.autonomous = true; r.fields.record_id = "/b/x.ksfd"; },
       [](const KSFDWrapper& w) { return w.unpack_command(); },
       concat({{K, "-p", "1", "-r", "/b/x.ksfd", "-d", "/wd"}, TRAILING})},
      {"remote granular restore ignores the rest directory", [](RunRecords& r) { r.paths.rest_directory = "/wd/rec.rest"; },
       [](const KSFDWrapper& w) { return w.granular_restore_command(); },
       concat({{K, "-p", "1", "-R", "rec", "-f", "/wd/list", "-m", "/wd/arch.snap_dir/arch.meta"}, remote,
               {"-d", "/wd"}, TRAILING})},
      {"local granular restore names the archive path", [](RunRecords& r) { r.fields.autonomous = true; },
       [](const KSFDWrapper& w) { return w.granular_restore_command(); },
       concat({{K, "-p", "1", "-r", "/wd/arch.ksfd", "-f", "/wd/list", "-d", "/wd"}, TRAILING})},
      {"remote update without media server keeps an empty word", [](RunRecords& r) { r.fields.media_server = ""; },
       [](const KSFDWrapper& w) { return w.update_command({"a", "b"}); },
       concat({{K, "--add", "a,b", "-p", "1", "-U", "rec", "-M", ""}, TRAILING})},
      {"local update with signature", [](RunRecords& r) { r.fields.autonomous = true; r.fields.digital_signature = true; },
       [](const KSFDWrapper& w) { return w.update_command({"a"}); },
       concat({{K, "--add", "a", "-p", "1", "-u", "/wd/arch.ksfd", "-g", "/wd/arch.signature", "--passin",
                std::string(setts().KSCRYPT_KEY_FILE), "--sign", std::string(setts().DSIGN_SECRET_KEY)},
               TRAILING})},
      {"remote listing of a missing target", [](RunRecords&) {},
       [](const KSFDWrapper& w) { return w.list_command("/nonexistent/arch.meta", false); },
       {K, "-L", "rec", "-M", "ms"}},
      {"local listing of a missing target is the tool alone", [](RunRecords& r) { r.fields.autonomous = true; },
       [](const KSFDWrapper& w) { return w.list_command("", false); }, {K}},
  };
  // A new RunRecords per row keeps one row's setup from reaching the next.
  for (const Case& c : cases) {
    RunRecords run;
    c.setup(run);
    // Arguments and options are declared before the wrapper, so they outlive it within the loop
    // body.
    KSModuleArguments arguments(run.fields);
    KSModuleOptions options(run.option_fields);
    KSFDWrapper wrapper(arguments, options, run.paths, run.extra);
    // The label names the failing row, since all rows share one assertion.
    EXPECT_EQ(c.build(wrapper).words(), c.expected) << c.label;
  }
}

// Once the meta file exists, listing switches from "-L rec -M ms" to "-l <meta>". The second
// argument false adds "-v 1" and true omits it.
TEST(KsfdWordLists, ListingOfAnExistingMetaFile) {
  RunRecords run;
  KSModuleArguments arguments(run.fields);
  KSModuleOptions options(run.option_fields);
  KSFDWrapper wrapper(arguments, options, run.paths, run.extra);
  // The process id keeps concurrent test processes from sharing one file.
  const std::string meta = fs::temp_directory_path() / ("ks_list_" + std::to_string(getpid()) + ".meta");
  // One byte is enough; only the file's existence changes the command.
  std::ofstream(meta) << "x";
  EXPECT_EQ(wrapper.list_command(meta, false).words(), (Words{K, "-l", meta, "-v", "1"}));
  EXPECT_EQ(wrapper.list_command(meta, true).words(), (Words{K, "-l", meta}));
  fs::remove(meta);
}

// EXPECT_EXIT runs each build in a child process, since a missing remote value ends the process
// with status 1 and a message naming the operation.
TEST(KsfdWordLists, MissingRemoteValuesEndTheProcessWithStatusOne) {
  const std::pair<const char*, Build> operations[] = {
      {"make", make({"a"})},
      {"unpack", [](const KSFDWrapper& w) { return w.unpack_command(); }},
      {"granular restore", [](const KSFDWrapper& w) { return w.granular_restore_command(); }},
  };
  for (const auto& [word, build] : operations) {
    RunRecords run;
    // An empty task id alone triggers the exit, although the media server is still set.
    run.fields.task_id = "";
    KSModuleArguments arguments(run.fields);
    KSModuleOptions options(run.option_fields);
    KSFDWrapper wrapper(arguments, options, run.paths, run.extra);
    EXPECT_EXIT((void)build(wrapper), ::testing::ExitedWithCode(1),
                std::string("ERROR: KSFD Remote mode: Unable to ") + word +
                    " the ksfd archive. Reason: Missing value, check 'media_server' or 'task_id'")
        << word;
  }
}

// A line reads as a directive only when a keyword starts it, or starts a segment after a CR. A
// leading blank or lower case does not count. "FILE LISTING END" must be followed by the end of
// the line or a CR, while the other keywords take any text after them.
TEST(ListingLines, ThoseThatReadAsDirectives) {
  struct Case {
    const char* label;
    std::string line;
    bool directive;
  };
  const Case cases[] = {
      {"plain member", "u.macnt/INBOX.mslc/data1", false},
      {"empty line", "", false},
      {"directive text inside a name", "u.macnt/MAIN ARCHIVE FILENAME:x", false},
      {"leading blank", " MODULE SETTING:x:y", false},
      {"letter case", "module setting:x:y", false},
      {"setting", "MODULE SETTING:user_inboxes:evil", true},
      {"archive name", "MAIN ARCHIVE FILENAME:evil.kscp", true},
      {"snapshot name", "MAIN SNAPSHOT FILENAME:x", true},
      {"signature name", "MAIN ARCHIVE SIGN FILENAME:x", true},
      {"listing start", "FILE LISTING START:", true},
      {"listing end", "FILE LISTING END", true},
      {"name that begins like the end marker", "FILE LISTING END.kscp", false},
      {"account under such a name", "FILE LISTING ENDS.macnt/INBOX.mslc/data1", false},
      {"end marker after a blank", " FILE LISTING END", false},
      {"backup type", "SET BACKUP TYPE TO FULL", true},
      {"process id", "MODULE PID:1", true},
      {"directive after a CR", "u.macnt/data\rMAIN ARCHIVE FILENAME:x", true},
      {"end marker before a CR", "FILE LISTING END\r", true},
      {"end marker after a CR", "u.macnt/a\rFILE LISTING END", true},
      {"end marker and more after a CR", "u.macnt/a\rFILE LISTING END.kscp", false},
      {"CR without a directive", "u.macnt/a\rb", false},
  };
  // The label is streamed so that a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(reads_as_directive(c.line), c.directive) << c.label;
}

TEST(CommandFailureText, ExitStatusesAndSignals) {
  // The number is read as a wait status: 2 << 8 = 512 has exit code 2 in its high byte.
  EXPECT_EQ(command_failure_text("x y", 2 << 8), "Command 'x y' returned non-zero exit status 2.");
  // A plain signal number is a death by signal. A known one is named with its number, as SIGKILL
  // (9); 70 has no name and is reported as unknown.
  EXPECT_EQ(command_failure_text("x", SIGKILL), "Command 'x' died with signal SIGKILL (9).");
  EXPECT_EQ(command_failure_text("x", 70), "Command 'x' died with unknown signal 70.");
}

// Real runs: a work tree in a temporary directory and the stand-in archiver, with its log
// and media-server store inside that tree.
class KsfdRun : public ::testing::Test {
 protected:
  // Naming the root by process id and test name keeps runs apart. remove_all first clears what an
  // interrupted run left behind.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ks_ksfd_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The archiver's invocation log and media-server store are pointed inside the tree, so
    // TearDown removes them with it.
    setenv("KSFD_STANDIN_LOG", (root_ / "ksfd.log").c_str(), 1);
    setenv("KSFD_STANDIN_STORE", (root_ / "store").c_str(), 1);
    run_.fields.work_directory = (root_ / "wd").string();
    // For real runs the record id equals the archive name, "arch".
    run_.fields.record_id = run_.fields.archive_name;
    fs::create_directories(run_.fields.work_directory);
    run_.paths.snapshot_directory = (root_ / "wd/arch.snap_dir").string();
    run_.paths.meta_file = run_.paths.snapshot_directory + "/arch.meta";
    // The leveldb directory keeps the snapshot directory non-empty. The tests use this to tell
    // whether clean-up removes the directory: kept while full, removed once emptied.
    fs::create_directories(run_.paths.snapshot_directory + "/leveldb");
  }
  void TearDown() override {
    // Every variable a test here may set is unset, so the next test in the same process starts
    // with the default archiver behaviour. KSFD_STANDIN_GATE is unset inside its own test.
    for (const char* name : {"KSFD_STANDIN_LOG", "KSFD_STANDIN_STORE", "KSFD_STANDIN_FAIL", "KSFD_STANDIN_NO_META",
                             "KSFD_STANDIN_NON_UTF8"}) {
      unsetenv(name);
    }
    fs::remove_all(root_);
  }
  // emplace rebuilds arguments, options and wrapper from the current run_, so edits made to run_
  // before the call take effect. The optionals keep arguments and options alive beside the wrapper
  // until the test ends.
  KSFDWrapper& wrapper() {
    arguments_.emplace(run_.fields);
    options_.emplace(run_.option_fields);
    wrapper_.emplace(*arguments_, *options_, run_.paths, run_.extra);
    return *wrapper_;
  }
  // One entry per archiver run, each with the directory it ran in and the arguments it received.
  std::vector<ksfd_standin::Invocation> calls() const { return ksfd_standin::read_invocations((root_ / "ksfd.log").string()); }

  fs::path root_;
  RunRecords run_;
  std::optional<KSModuleArguments> arguments_;
  std::optional<KSModuleOptions> options_;
  std::optional<KSFDWrapper> wrapper_;
};

// Hostile values must reach the archiver as single words, and none may run a command.
TEST_F(KsfdRun, HostileValuesArriveAsSingleWordsAndRunNothing) {
  // The directory name holds a space, a semicolon, a command substitution and quotes. Any of them,
  // read by a shell, would create a file named "injected".
  const std::string source = (root_ / "src dir;$(touch injected) 'q'").string();
  const std::string item = "acct `touch injected`&&x";
  fs::create_directories(source + "/" + item + "/sub");
  std::ofstream(source + "/" + item + "/sub/mail") << "message";
  run_.fields.archive_name = "arch;touch injected";
  run_.fields.media_server = "ms && touch injected";
  run_.fields.task_id = "t'1\"$HOME";
  run_.fields.record_id = run_.fields.archive_name;
  // A newline in the algorithm value would start a second command if the line were passed through
  // a shell.
  run_.extra.set("ksd_hash_algorithm", "sha1\ntouch injected");
  KSFDWrapper& w = wrapper();

  // ASSERT stops here because every later check reads what this make wrote.
  ASSERT_EQ(w.make_archive({item}, source, Words{"/tmp/x y|z"}), KSCodes::KS_MODULE_NO_ERROR);
  std::vector<ksfd_standin::Invocation> logged = calls();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].cwd, source);
  // The archiver receives only the words after its own name and runs in the source directory,
  // which the cwd check above confirms. So the expected list is make_command's words without the
  // prefix.
  Words expected = w.make_command({item}, source, Words{"/tmp/x y|z"}).words();
  expected.erase(expected.begin(), expected.begin() + 4);  // "cd", the directory, "&&", the tool
  EXPECT_EQ(logged[0].args, expected);
  // The test's own working directory is checked too, in case a command ran without the cd.
  for (const fs::path& dir : {fs::path(source), root_, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(dir / "injected")) << dir;
  }

  // The listing holds the item, its subdirectory and file, and a final empty word after the last
  // newline.
  auto [rc, lines] = w.list_archive(run_.paths.meta_file);
  EXPECT_EQ(rc, KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_EQ(lines, (Words{item, item + "/sub", item + "/sub/mail", ""}));

  // Whole-archive unpack brings the files back and cleans up the meta file only.
  ASSERT_EQ(w.unpack_archive(), KSCodes::KS_MODULE_NO_ERROR);
  // Unpacking restores the item below the work directory, its hostile name intact.
  EXPECT_TRUE(fs::is_regular_file(run_.fields.work_directory + "/" + item + "/sub/mail"));
  EXPECT_FALSE(fs::exists(run_.paths.meta_file));
  EXPECT_TRUE(fs::is_directory(run_.paths.snapshot_directory)) << "a non-empty snapshot directory was removed";
}

// A named make still runs in the directory it is given (hostile as it may be), and the
// process named at the gate is the archiver itself for its whole life, not a shell that
// started it.
TEST_F(KsfdRun, ANamedMakeRunsTheArchiverInPlaceOfTheNamedProcess) {
  // Same hostile directory as above. Here the check is that make runs there without a shell
  // becoming the named process.
  const std::string source = (root_ / "src dir;$(touch injected) 'q'").string();
  fs::create_directories(source + "/acct");
  std::ofstream(source + "/acct/mail") << "message";
  // The archiver blocks until this gate file exists.
  const fs::path gate = root_ / "gate";
  setenv("KSFD_STANDIN_GATE", gate.c_str(), 1);
  KSFDWrapper& w = wrapper();
  std::atomic<pid_t> named{0};
  // The callback gets the pid the wrapper names. Returning true accepts it.
  w.name_archiver_with([&](pid_t pid) {
    named = pid;
    return true;
  });
  // The archiver waits at the stand-in's gate until its process is seen to be the archiver.
  std::atomic<bool> seen{false};
  // The watcher polls /proc/<pid>/comm up to 3000 times at 10 ms (about 30 s) for "ksfd". It
  // writes the gate afterwards whether or not it saw the name, so the archiver never waits
  // forever.
  std::thread watcher([&] {
    for (int i = 0; i < 3000 && !seen; ++i) {
      std::ifstream comm("/proc/" + std::to_string(named.load()) + "/comm");
      std::string name;
      if (named != 0 && std::getline(comm, name) && name == "ksfd") seen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(gate) << "";
  });
  // make_archive returns only after the archiver exits, which needs the watcher's gate.
  const int code = w.make_archive({"acct"}, source);
  // Joined before the checks, so seen and named are final.
  watcher.join();
  unsetenv("KSFD_STANDIN_GATE");
  EXPECT_EQ(code, KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_TRUE(seen) << "the named process never became the archiver";
  const std::vector<ksfd_standin::Invocation> logged = calls();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].cwd, source);
  for (const fs::path& dir : {fs::path(source), root_, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(dir / "injected")) << dir;
  }
}

// The list file names only acct/two, so the restore must extract that entry and leave acct/one
// out.
TEST_F(KsfdRun, GranularRestoreExtractsTheListedEntriesAndRemovesAnEmptySnapshotDirectory) {
  fs::create_directories(root_ / "src/acct");
  std::ofstream(root_ / "src/acct/one") << "1";
  std::ofstream(root_ / "src/acct/two") << "2";
  std::ofstream(root_ / "wd/list") << "acct/two\n";
  run_.fields.restore_files = (root_ / "wd/list").string();
  KSFDWrapper& w = wrapper();
  // As the mail module passes it: the absolute account directory, below the relative path.
  ASSERT_EQ(w.make_archive({(root_ / "src/acct").string()}, (root_ / "src").string()), KSCodes::KS_MODULE_NO_ERROR);
  // Emptying the snapshot directory lets granular restore remove it after removing the meta file.
  // The capture then holds exactly that one INFO line.
  fs::remove_all(run_.paths.snapshot_directory + "/leveldb");
  LogCapture capture;
  ASSERT_EQ(w.granular_restore(), KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_TRUE(fs::exists(root_ / "wd/acct/two"));
  EXPECT_FALSE(fs::exists(root_ / "wd/acct/one"));
  EXPECT_FALSE(fs::exists(run_.paths.snapshot_directory));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("INFO: Removing an obsolete meta file: " + run_.paths.meta_file), std::string::npos);
}

// With debug on, each run logs a DEBUG line tagged with the file name, holding the exact str() of
// the command and ending in a newline.
TEST_F(KsfdRun, DebugModeShowsEachArchiverCommandLine) {
  fs::create_directories(root_ / "src/acct");
  KSFDWrapper& w = wrapper();
  LogCapture capture(/*debug=*/true);
  ASSERT_EQ(w.make_archive({"acct"}, (root_ / "src").string()), KSCodes::KS_MODULE_NO_ERROR);
  ASSERT_EQ(w.list_archive(run_.paths.meta_file).first, KSCodes::KS_MODULE_NO_ERROR);
  const std::string lines = capture.text();
  for (const std::string& line : {w.make_command({"acct"}, (root_ / "src").string(), {}).str(),
                                  w.list_command(run_.paths.meta_file, false).str()}) {
    EXPECT_NE(lines.find(" DEBUG: [file: ksfd_wrapper, "), std::string::npos) << lines;
    EXPECT_NE(lines.find("]: Running the archiver: " + line + "\n"), std::string::npos) << lines;
  }
}

// KSFD_STANDIN_FAIL "make=2" makes the archiver's make exit with status 2. The stale meta file
// must be removed, while the non-empty snapshot directory stays.
TEST_F(KsfdRun, FailedMakeLogsTheLineCleansTheMetaFileAndKeepsAFullSnapshotDirectory) {
  fs::create_directories(root_ / "src/acct");
  std::ofstream(run_.paths.meta_file) << "stale";
  setenv("KSFD_STANDIN_FAIL", "make=2", 1);
  KSFDWrapper& w = wrapper();
  LogCapture capture;
  EXPECT_EQ(w.make_archive({"acct"}, (root_ / "src").string()), KSCodes::KS_MODULE_INTERNAL_ERROR);
  const std::string line = w.make_command({"acct"}, (root_ / "src").string(), {}).str();
  // Two lines in order: the error with the full command text and status, then the meta file
  // removal.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_NE(capture.lines()[0].find("ERROR: Unable to make ksfd archive. Ksfd mode Remote. This command produced "
                                    "error: Command '" + line + "' returned non-zero exit status 2."),
            std::string::npos)
      << capture.lines()[0];
  EXPECT_NE(capture.lines()[1].find("INFO: Removing an obsolete meta file: "), std::string::npos);
  EXPECT_FALSE(fs::exists(run_.paths.meta_file));
  EXPECT_TRUE(fs::is_directory(run_.paths.snapshot_directory + "/leveldb"));
}

// A zero exit without a meta file still counts as a failed make.
TEST_F(KsfdRun, MakeThatWritesNoMetaFileIsAFailure) {
  fs::create_directories(root_ / "src/acct");
  setenv("KSFD_STANDIN_NO_META", "1", 1);
  LogCapture capture;
  EXPECT_EQ(wrapper().make_archive({"acct"}, (root_ / "src").string()), KSCodes::KS_MODULE_INTERNAL_ERROR);
  ASSERT_FALSE(capture.lines().empty());
  EXPECT_NE(capture.lines()[0].find("ERROR: Unable to make ksfd archive. Ksfd mode Remote. The archiver ended "
                                    "without error but wrote no meta file: '" + run_.paths.meta_file + "'"),
            std::string::npos);
}

// The archiver takes path lists joined by commas, so a comma inside a path is refused with one log
// line. The empty invocation log shows that no archiver ran for any case.
TEST_F(KsfdRun, PathWithACommaIsRefusedBeforeAnythingRuns) {
  const std::pair<const char*, std::function<int(KSFDWrapper&)>> cases[] = {
      {"resource", [](KSFDWrapper& w) { return w.make_archive({"a,b"}, "/"); }},
      {"exclusion", [](KSFDWrapper& w) { return w.make_archive({"a"}, "/", Words{"/x,y"}); }},
      {"update", [](KSFDWrapper& w) { return w.update_archive({"a,b"}); }},
  };
  for (const auto& [label, call] : cases) {
    LogCapture capture;
    EXPECT_EQ(call(wrapper()), KSCodes::KS_MODULE_INTERNAL_ERROR) << label;
    ASSERT_EQ(capture.lines().size(), 1u) << label;
    EXPECT_NE(capture.lines()[0].find("holds a ','"), std::string::npos) << label;
  }
  EXPECT_TRUE(calls().empty());
}

// KSFD_STANDIN_NON_UTF8 makes the listing carry bytes that are not valid UTF-8. They must come
// back unchanged.
TEST_F(KsfdRun, ListingPassesBytesThroughAndReportsFailures) {
  fs::create_directories(root_ / "src/acct");
  KSFDWrapper& w = wrapper();
  ASSERT_EQ(w.make_archive({"acct"}, (root_ / "src").string()), KSCodes::KS_MODULE_NO_ERROR);

  setenv("KSFD_STANDIN_NON_UTF8", "1", 1);
  auto [rc, lines] = w.list_archive(run_.paths.meta_file, true);
  EXPECT_EQ(rc, KSCodes::KS_MODULE_NO_ERROR);
  EXPECT_EQ(lines, (Words{"acct", "\xff\xfe\xc3(", ""}));

  // A failed listing returns an internal error and no lines. It logs the command it ran and leaves
  // the meta file in place.
  setenv("KSFD_STANDIN_FAIL", "list=3", 1);
  LogCapture capture;
  auto [failed, none] = w.list_archive(run_.paths.meta_file);
  EXPECT_EQ(failed, KSCodes::KS_MODULE_INTERNAL_ERROR);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("ERROR: Unable to list files from ksfd archive. Ksfd mode Remote. This command "
                                    "produced error: Command '" + w.list_command(run_.paths.meta_file, false).str() +
                                    "' returned non-zero exit status 3."),
            std::string::npos)
      << capture.lines()[0];
  EXPECT_TRUE(fs::exists(run_.paths.meta_file)) << "a failed listing cleaned up";
}

// The archiver lists one name a line, as bytes: a name with a line feed arrives in pieces,
// and a piece that reads as a directive must not reach the agent.
TEST_F(KsfdRun, ListingDropsThePiecesOfNamesThatReadAsDirectives) {
  fs::create_directories(root_ / "src/acct");
  std::ofstream(root_ / "src/acct/data\nMAIN ARCHIVE FILENAME:evil.kscp") << "";
  std::ofstream(root_ / "src/acct/data\nFILE LISTING END") << "";
  KSFDWrapper& w = wrapper();
  ASSERT_EQ(w.make_archive({"acct"}, (root_ / "src").string()), KSCodes::KS_MODULE_NO_ERROR);
  LogCapture capture;
  auto [rc, lines] = w.list_archive(run_.paths.meta_file, true);
  EXPECT_EQ(rc, KSCodes::KS_MODULE_NO_ERROR);
  // Sorting removes any dependence on the order in which the archiver lists entries.
  std::sort(lines.begin(), lines.end());
  // Both directive pieces are dropped. The two "acct/data" halves, "acct" and the trailing empty
  // word remain.
  EXPECT_EQ(lines, (Words{"", "acct", "acct/data", "acct/data"}));
  std::vector<std::string> warnings = capture.lines();
  // Sorted, the FILE LISTING END warning comes before the MAIN ARCHIVE FILENAME one.
  std::sort(warnings.begin(), warnings.end());
  ASSERT_EQ(warnings.size(), 2u) << capture.text();
  EXPECT_NE(warnings[0].find("WARNING: Dropping a line of the file listing that reads as a directive: "
                             "'FILE LISTING END'"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("WARNING: Dropping a line of the file listing that reads as a directive: "
                             "'MAIN ARCHIVE FILENAME:evil.kscp'"),
            std::string::npos)
      << warnings[1];
}

// clean_up ends the process with KS_MODULE_ERROR_WRONG_OPERATION. The ".+" matches whatever reason
// the system gives.
TEST_F(KsfdRun, MetaFileThatCannotBeRemovedEndsTheRun) {
  // A directory with something in it stands where the meta file is: its removal fails
  // even for the superuser.
  fs::create_directories(run_.paths.meta_file + "/held");
  EXPECT_EXIT(wrapper().clean_up(), testing::ExitedWithCode(KSCodes::KS_MODULE_ERROR_WRONG_OPERATION),
              "ERROR: Unable to remove the obsolete meta file '" + run_.paths.meta_file + "': .+\n$");
}

// clean_up returns normally, without ending the process, when the snapshot directory is already
// gone.
TEST_F(KsfdRun, CleanUpOfAMissingSnapshotDirectoryIsNothing) {
  fs::remove_all(run_.paths.snapshot_directory);
  wrapper().clean_up();
  EXPECT_FALSE(fs::exists(run_.paths.snapshot_directory));
}

}  // namespace
}  // namespace ks
