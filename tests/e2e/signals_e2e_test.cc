// Control signals, the resource lock and the debug log through the real probe program:
// termination reaches every descendant and runs the release hook, pause and continue
// reach the descendants, a second run on a held resource is refused. Every wait here is
// bounded; no assertion is about time.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// Matches by process name. Tests use it to wait until the archiver, or a "sleep" child, has
// started.
bool has_descendant_named(pid_t root, const std::string& name) {
  for (const auto& entry : descendants(root)) {
    if (entry.name == name) return true;
  }
  return false;
}

// An empty tree counts as false. A wait for "all stopped" therefore cannot pass before any
// descendant exists, or after all have exited.
bool all_descendants_in_state(pid_t root, char state) {
  auto found = descendants(root);
  if (found.empty()) return false;
  for (const auto& entry : found) {
    if (entry.state != state) return false;
  }
  return true;
}

// An empty tree counts as true, so a wait for "none stopped" also passes once the descendants are
// gone.
bool none_in_state(pid_t root, char state) {
  for (const auto& entry : descendants(root)) {
    if (entry.state == state) return false;
  }
  return true;
}

// The shared-memory file of the resource lock of the probe program on `resource`.
fs::path lock_file(const std::string& resource) {
  // The name is the first 8 of the SHA-256 digest's bytes as 16 lowercase hex characters, high
  // nibble first; a first byte of 0xa3 gives "a3".
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(resource.data(), resource.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 8; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return fs::path("/dev/shm") / ("sem.Kestrune_MOD_mutex_ks_module_probe_" + hex);
}

class SignalTest : public ProbeTest {
 protected:
  SignalTest() {
    // The resource name is unique per process and per test, so tests running side by side never
    // share a lock.
    resource_ = "res-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The default name "arch" is the snapshot the restore tests read back as work_ + "/arch.snap".
  Args backup_args(const std::string& name = "arch") const {
    return {"-b", resource_, "-1", "-d", work_, "-n", name, "-m", "media1", "-T", "task7"};
  }

  // Starts `args`, waits until the archiver runs below the module, and hands back the
  // program together with the ids of its descendants at that moment.
  std::unique_ptr<RunningProgram> start_in_archiver(const Args& args, const std::map<std::string, std::string>& env,
                                                    const std::string& marker = "ksfd") {
    auto program = std::make_unique<RunningProgram>(request(args, env));
    pid_t pid = program->pid();
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. On a timeout the program is still returned, and the caller's own checks
    // fail.
    EXPECT_TRUE(wait_until([&] { return has_descendant_named(pid, marker); })) << program->err_so_far();
    return program;
  }

  // Status 17 marks a terminated run. An empty `release` requires that the last traced hook not
  // start with "release" (rfind at 0 is a prefix test). Otherwise the named release must be last
  // and appear exactly once.
  void expect_terminated(RunningProgram& program, const std::vector<pid_t>& watched, const std::string& release) {
    RunResult result = program.wait();
    EXPECT_EQ(result.status, 17) << result.err;
    for (pid_t pid : watched) EXPECT_FALSE(alive(pid)) << "descendant " << pid << " survived";
    EXPECT_NE(result.err.find("Module was terminated. MODULE PID: " + std::to_string(program.pid())),
              std::string::npos)
        << result.err;
    auto hooks = trace();
    if (release.empty()) {
      EXPECT_TRUE(hooks.empty() || hooks.back().rfind("release", 0) != 0);
    } else {
      ASSERT_FALSE(hooks.empty());
      EXPECT_EQ(hooks.back(), release);
      EXPECT_EQ(std::count(hooks.begin(), hooks.end(), release), 1);
    }
  }

  // The ids must be taken before the signal. After termination the tree is gone and could no
  // longer be listed.
  std::vector<pid_t> descendant_ids(pid_t root) const {
    std::vector<pid_t> ids;
    for (const auto& entry : descendants(root)) ids.push_back(entry.pid);
    return ids;
  }

  std::string resource_;
};

struct TerminationRow {
  const char* label;
  int signum;
  std::map<std::string, std::string> env;
};

TEST_F(SignalTest, TerminationDuringTheArchiverEndsEveryDescendantAndRunsTheReleaseHook) {
  const TerminationRow rows[] = {
      {"SIGTERM with a grandchild", SIGTERM, {{"KSFD_STANDIN_GRANDCHILD", "60"}}},
      {"SIGINT", SIGINT, {{"KSFD_STANDIN_SLEEP", "60"}}},
      {"an archiver that ignores SIGTERM", SIGTERM, {{"KSFD_STANDIN_SLEEP", "60"}, {"KSFD_STANDIN_IGNORE_TERM", "1"}}},
      // Any other signal that would end the run at once is served the same way.
      {"a dropped session's SIGHUP", SIGHUP, {{"KSFD_STANDIN_GRANDCHILD", "60"}}},
      {"a real-time signal", SIGRTMIN + 1, {{"KSFD_STANDIN_SLEEP", "60"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The trace is cleared for each row, so each row's count of the release hook starts from zero.
    fs::remove(dir_.path() / "trace");
    auto program = start_in_archiver(backup_args(), row.env);
    // For grandchild rows, the wait also covers the grandchild's "sleep", so that process is in
    // the watched list.
    if (row.env.count("KSFD_STANDIN_GRANDCHILD") != 0) {
      ASSERT_TRUE(wait_until([&] { return has_descendant_named(program->pid(), "sleep"); }));
    }
    auto watched = descendant_ids(program->pid());
    // A second termination signal during the sequence must not run the hook again.
    program->send_signal(row.signum);
    program->send_signal(SIGTERM);
    expect_terminated(*program, watched, "release_resource_after_backup");
  }
}

TEST_F(SignalTest, TerminationAtAnyEarlyMomentLeavesNoProcessOfTheRunBehind) {
  // Runs side by side, each with a marker in its environment that every process it starts
  // inherits. The archiver keeps starting children while the termination is passed on, and
  // the signal lands at random early moments: while the module starts, while the shell
  // starts the archiver, or while the archiver starts its own children.
  struct Started {
    std::string marker;
    std::unique_ptr<RunningProgram> program;
  };
  // The seed changes from one test run to the next, so repeated runs hit different moments. A
  // failure cannot be replayed by seed.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 400);
  std::vector<Started> runs;
  for (int i = 0; i < 8; ++i) {
    Started run;
    run.marker = resource_ + "-" + std::to_string(i);
    std::map<std::string, std::string> env = {{"KS_TEST_RUN_MARKER", run.marker}};
    // Even runs use the fork storm and odd runs the grandchild, so both kinds of tree are
    // signalled.
    env[i % 2 == 0 ? "KSFD_STANDIN_FORK_STORM" : "KSFD_STANDIN_GRANDCHILD"] = "30";
    env["KSFD_STANDIN_SLEEP"] = "30";  // no run ends before its signal, however late it comes
    run.program = std::make_unique<RunningProgram>(request(backup_args("storm" + std::to_string(i)), env));
    runs.push_back(std::move(run));
  }
  std::vector<std::pair<int, size_t>> order;
  for (size_t i = 0; i < runs.size(); ++i) order.emplace_back(delay_ms(random), i);
  // Sorting by delay and sleeping until `start` plus each delay makes every delay count from one
  // instant instead of adding up; delays of 50, 120 and 300 ms fire at those offsets.
  std::sort(order.begin(), order.end());
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [delay, index] : order) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(delay));
    runs[index].program->send_signal(SIGTERM);
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run.marker);
    // A run may end either way, and 120 s bounds the wait.
    RunResult result = run.program->wait(120s);
    // A signal that lands before the handlers are installed ends the module by its default
    // action; it has started nothing by then.
    EXPECT_TRUE(result.status == 17 || result.status == 128 + SIGTERM) << result.status << "\n" << result.err;
    // Every process of a run inherits its marker, so any process still carrying it outlived the
    // run.
    std::vector<pid_t> left = processes_with_environment("KS_TEST_RUN_MARKER", run.marker);
    // gtest evaluates the message, and so left.front(), only when the expectation fails, that is
    // when `left` is not empty.
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run remain, the first " << left.front();
    // The leftovers are killed so they cannot disturb the runs checked after this one.
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

TEST_F(SignalTest, TerminationIsServedWhileStandardOutputIsNotRead) {
  // A module setting longer than a pipe holds: its directive write waits for a reader that
  // never comes.
  RunRequest stalled = request(backup_args(), {{"PROBE_SETTINGS", "big=" + std::string(256 * 1024 / 4, 'x')}});
  stalled.stdout_unread = true;
  RunningProgram program(stalled);
  // The signal waits for the archive's success message in standard error, so it lands after
  // archiving.
  ASSERT_TRUE(wait_until([&] { return program.err_so_far().find("successfully archived") != std::string::npos; }))
      << program.err_so_far();
  program.send_signal(SIGTERM);
  RunResult result = program.wait(30s);
  EXPECT_EQ(result.status, 17) << result.err;
  ASSERT_FALSE(trace().empty());
  EXPECT_EQ(trace().back(), "release_resource_after_backup");
}

TEST_F(SignalTest, TerminationDuringARestoreRunsTheRestoreReleaseHook) {
  // The backup writes work_/arch.snap, which the restore below reads.
  ASSERT_EQ(run_probe(backup_args()).status, 0);
  fs::remove(dir_.path() / "trace");
  auto program = start_in_archiver({"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"},
                                   {{"KSFD_STANDIN_SLEEP", "60"}});
  auto watched = descendant_ids(program->pid());
  program->send_signal(SIGTERM);
  expect_terminated(*program, watched, "release_resource_after_restore");
}

TEST_F(SignalTest, TerminationDuringTheReleaseDoesNotRunTheReleaseAgain) {
  struct Row {
    const char* label;
    bool restore;
    const char* release;
  };
  const Row rows[] = {
      {"backup", false, "release_resource_after_backup"},
      {"restore", true, "release_resource_after_restore"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_EQ(run_probe(backup_args()).status, 0);
    fs::remove(dir_.path() / "trace");
    Args args = row.restore ? Args{"-r", "arch", "-M", work_ + "/arch.snap", "-d", work_, "-m", "media1", "-T", "task7"}
                            : backup_args("again");
    // The release hook starts "/bin/sleep 30", so waiting for a "sleep" descendant means the
    // release is running when the signal arrives.
    auto program = start_in_archiver(args, {{"PROBE_SLOW_HOOK", row.release}}, "sleep");
    ASSERT_FALSE(trace().empty());
    ASSERT_EQ(trace().back(), row.release) << "the release is under way";
    program->send_signal(SIGTERM);
    RunResult result = program->wait();
    EXPECT_EQ(result.status, 17) << result.err;
    std::vector<std::string> hooks = trace();
    // A count above one would mean the handler entered the release again while it was already
    // running.
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), row.release), 1) << "entered again inside itself";
  }
}

TEST_F(SignalTest, PauseStopsTheDescendantsAndContinueResumesThem) {
  auto program = start_in_archiver(backup_args(), {{"KSFD_STANDIN_SLEEP", "4"}});
  const pid_t pid = program->pid();
  program->send_signal(SIGTSTP);
  // 'T' is the stopped state. The wait is for every descendant, not just the module, before the
  // log line is checked.
  ASSERT_TRUE(wait_until([&] { return all_descendants_in_state(pid, 'T'); })) << program->err_so_far();
  ASSERT_TRUE(wait_until([&] { return program->err_so_far().find("put on pause") != std::string::npos; }));
  program->send_signal(SIGCONT);
  ASSERT_TRUE(wait_until([&] { return none_in_state(pid, 'T'); }));
  RunResult result = program->wait();
  // After the continue, the archiver finishes its 4 s sleep and the backup ends normally.
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string id = std::to_string(pid);
  // Each log message is followed by an empty line.
  EXPECT_NE(result.err.find("INFO: Module PID: " + id + " put on pause\n\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("INFO: Module PID: " + id + " continue working\n\n"), std::string::npos) << result.err;
  EXPECT_EQ(trace().back(), "release_resource_after_backup");
}

TEST_F(SignalTest, ContinueArrivingWhileThePauseIsPassedOnLeavesNoDescendantStopped) {
  // Descendants are paused one at a time, the deepest first: a SIGCONT sent as soon as
  // the grandchild stops reaches the module while its parents are still to be paused.
  auto program = start_in_archiver(backup_args(), {{"KSFD_STANDIN_GRANDCHILD", "3"}}, "sleep");
  const pid_t pid = program->pid();
  program->send_signal(SIGTSTP);
  // SIGCONT goes out only once the deepest process, the grandchild's sleep, has stopped. Its
  // parents may still be running at that point.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& entry : descendants(pid))
          if (entry.name == "sleep" && entry.state == 'T') return true;
        return false;
      },
      10s));
  program->send_signal(SIGCONT);
  RunResult result = program->wait(20s);
  // Status 0 within 20 s means no descendant was left stopped after the continue.
  EXPECT_EQ(result.status, 0) << "the run waits for a stopped descendant\n" << result.err;
  EXPECT_EQ(trace().back(), "release_resource_after_backup");
}

TEST_F(SignalTest, TerminationWhilePausedNeedsNoContinue) {
  auto program = start_in_archiver(backup_args(), {{"KSFD_STANDIN_SLEEP", "60"}});
  const pid_t pid = program->pid();
  auto watched = descendant_ids(pid);
  program->send_signal(SIGTSTP);
  ASSERT_TRUE(wait_until([&] { return all_descendants_in_state(pid, 'T'); }));
  // Sent while every descendant is stopped, with no SIGCONT before or after it.
  program->send_signal(SIGTERM);
  expect_terminated(*program, watched, "release_resource_after_backup");
}

TEST_F(SignalTest, TerminationOfAListingEndsItsChildrenWithoutReleaseHook) {
  // A listing has no release hook; the slow list_resources hook gives it a "sleep" child to wait
  // for.
  auto program = start_in_archiver({"-l"}, {{"PROBE_SLOW_HOOK", "list_resources"}}, "sleep");
  auto watched = descendant_ids(program->pid());
  program->send_signal(SIGTERM);
  expect_terminated(*program, watched, "");
  // The trace must hold list_resources alone, so nothing else ran after the signal.
  EXPECT_EQ(trace(), std::vector<std::string>{"list_resources"});
}

TEST_F(SignalTest, PauseAndContinueOfAListingReachItsChildren) {
  auto program = start_in_archiver({"-l"}, {{"PROBE_SLOW_HOOK", "list_resources"}}, "sleep");
  const pid_t pid = program->pid();
  program->send_signal(SIGTSTP);
  ASSERT_TRUE(wait_until([&] { return all_descendants_in_state(pid, 'T'); })) << program->err_so_far();
  program->send_signal(SIGCONT);
  ASSERT_TRUE(wait_until([&] { return none_in_state(pid, 'T'); }));
  // The log line is awaited so SIGTERM cannot overtake the continue.
  ASSERT_TRUE(wait_until([&] { return program->err_so_far().find("continue working") != std::string::npos; }));
  program->send_signal(SIGTERM);
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 17) << result.err;
  const std::string id = std::to_string(pid);
  EXPECT_NE(result.err.find("INFO: Module PID: " + id + " put on pause\n\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("INFO: Module PID: " + id + " continue working\n\n"), std::string::npos) << result.err;
}

TEST_F(SignalTest, ContinueWithoutAPauseIsPassedOnAndLogged) {
  auto program = start_in_archiver(backup_args(), {{"KSFD_STANDIN_SLEEP", "2"}});
  // Sent while the archiver still sleeps its 2 s, with no pause before it.
  program->send_signal(SIGCONT);
  RunResult result = program->wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("INFO: Module PID: " + std::to_string(program->pid()) + " continue working\n\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("put on pause"), std::string::npos);
  EXPECT_EQ(trace().back(), "release_resource_after_backup");
}

TEST_F(SignalTest, LockRefusesASecondRunAndLeavesTheFirstRunsLockAlone) {
  // unique_backup_operation=1 is what turns the resource lock on for these runs.
  const std::map<std::string, std::string> unique = {{"PROBE_CAPS", "unique_backup_operation=1"}};
  auto first_env = unique;
  first_env["KSFD_STANDIN_SLEEP"] = "60";
  auto first = start_in_archiver(backup_args("first"), first_env);
  // The first run holds the lock while its archiver sleeps 60 s.
  ASSERT_TRUE(fs::exists(lock_file(resource_)));

  RunResult second = run_probe(backup_args("second"), unique);
  // The refused run exits with 2, and the lock file of the first run must survive the refusal.
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_NE(second.err.find(": Can't run more than one task on the resource '" + resource_ + "' at the same time"),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(fs::exists(lock_file(resource_)));

  first->send_signal(SIGTERM);
  EXPECT_EQ(first->wait().status, 17);
  // The termination of the first run removes the lock file.
  EXPECT_FALSE(fs::exists(lock_file(resource_)));
}

TEST_F(SignalTest, LockLeftByAKilledRunDoesNotRefuseTheNextRun) {
  const std::map<std::string, std::string> unique = {{"PROBE_CAPS", "unique_backup_operation=1"}};
  auto killed_env = unique;
  killed_env["KSFD_STANDIN_SLEEP"] = "2";
  auto killed = start_in_archiver(backup_args("killed"), killed_env);
  // SIGKILL cannot be caught, so the run has no chance to remove its lock file.
  killed->send_signal(SIGKILL);
  EXPECT_TRUE(killed->wait().signaled);
  ASSERT_TRUE(fs::exists(lock_file(resource_))) << "a killed run leaves its lock file";

  // The next run takes the stale lock over with a warning, ends normally and removes the file.
  RunResult next = run_probe(backup_args("next"), unique);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find(" WARNING: Module PID "), std::string::npos) << next.err;
  EXPECT_NE(next.err.find(": Taking over the lock of the resource '" + resource_ +
                          "' left by a run that ended without releasing it"),
            std::string::npos)
      << next.err;
  EXPECT_FALSE(fs::exists(lock_file(resource_)));
}

TEST_F(SignalTest, LockIsGoneAfterANormalEndAndAfterAnUnhandledError) {
  const std::map<std::string, std::string> unique = {{"PROBE_CAPS", "unique_backup_operation=1"}};
  RunResult normal = run_probe(backup_args(), unique);
  EXPECT_EQ(normal.status, 0) << normal.err;
  EXPECT_FALSE(fs::exists(lock_file(resource_)));

  auto failing = unique;
  // Throwing from the release hook leaves an unhandled error that ends the run with status 1. The
  // lock must still be removed.
  failing["PROBE_THROW"] = "release_resource_after_backup";
  RunResult thrown = run_probe(backup_args("again"), failing);
  EXPECT_EQ(thrown.status, 1) << thrown.err;
  EXPECT_NE(thrown.err.find("probe failure in release_resource_after_backup"), std::string::npos) << thrown.err;
  EXPECT_FALSE(fs::exists(lock_file(resource_)));

  // A termination signal still pending while the error unwinds must not cut the way out
  // short of the exit hooks.
  auto signalled = unique;
  signalled["PROBE_THROW"] = "prepare_backup";
  signalled["PROBE_SIGNAL_BEFORE_THROW"] = std::to_string(SIGTERM);
  RunResult pending = run_probe(backup_args("third"), signalled);
  // The pending SIGTERM must not end the process by signal: the run exits with status 1 and the
  // lock file gone.
  EXPECT_FALSE(pending.signaled);
  EXPECT_EQ(pending.status, 1) << pending.err;
  EXPECT_NE(pending.err.find("probe failure in prepare_backup"), std::string::npos) << pending.err;
  EXPECT_FALSE(fs::exists(lock_file(resource_)));
}

TEST_F(SignalTest, DebugSwitchGivesTheDebugFormatAndTheRecordDumps) {
  // Without DEBUG the text "DEBUG" appears nowhere in standard error.
  RunResult plain = run_probe(backup_args());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("DEBUG"), std::string::npos);
  EXPECT_NE(plain.err.find(" ks_module_probe INFO: The creation a backup copy"), std::string::npos) << plain.err;

  // DEBUG=True adds dumps of the Arguments, Options and Paths collections, and tags log lines with
  // file, method and line.
  RunResult debug = run_probe(backup_args("debugged"), {{"DEBUG", "True"}});
  ASSERT_EQ(debug.status, 0) << debug.err;
  for (const char* title : {"Arguments", "Options", "Paths"}) {
    EXPECT_NE(debug.err.find(std::string("Collection of Kestrune Module ") + title + ":\n["), std::string::npos)
        << title;
  }
  EXPECT_NE(debug.err.find(" ks_module_probe DEBUG: [file: debug_printer, method: print_debug_variables, line_num: "),
            std::string::npos)
      << debug.err;
  EXPECT_NE(debug.err.find(" ks_module_probe INFO: [file: module, method: _close_backup, line_num: "),
            std::string::npos)
      << debug.err;
}

}  // namespace
}  // namespace ks::e2e
