// Support for whole-program tests: runs a real program of the build with a controlled
// environment, captures its standard output and error and its exit status, and offers
// bounded waits and a view of its descendant processes in /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ks::e2e {

using namespace std::chrono_literals;

// What one finished run left behind. `status` is the exit status, or 128 + the signal
// number when the program was ended by a signal (then `signaled` is true).
struct RunResult {
  int status = -1;
  bool signaled = false;
  std::string out;
  std::string err;

  // Standard output split at line feeds; a final line feed ends the last line.
  std::vector<std::string> out_lines() const;
  // Standard error split the same way.
  std::vector<std::string> err_lines() const;
};

// The exit status a started program ends with after a sanitizer's report: none of the
// programs or stand-ins ends with it otherwise (the sanitizers' own default, 1, is the
// programs' failure status).
inline constexpr int kSanitizerExitStatus = 86;

// A program to start: the path, its arguments (without argv[0]) and the environment.
// The child's environment is exactly PATH, the sanitizers' settings (ASAN_OPTIONS,
// LSAN_OPTIONS, UBSAN_OPTIONS: exit with kSanitizerExitStatus; the program's own children
// inherit them) and `env`: nothing of the test's own environment (DEBUG above all) leaks in.
// A PATH or sanitizer setting in `env` replaces the harness's own.
struct RunRequest {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;  // empty: the test's own working directory
  // Standard output goes to a pipe that nobody reads (an agent that stopped reading): it
  // fills up and then holds every further write of the program.
  bool stdout_unread = false;
};

// What in a finished run shows a sanitizer's report: the first line of standard error that
// holds one, or the sanitizers' exit status (a report can go elsewhere); empty when none.
std::string sanitizer_finding(const RunResult& result);

// How long the end of a run's standard error is waited for once the program has ended: a
// process it left behind may hold the pipe open and write a report before it ends.
inline constexpr std::chrono::seconds kStandardErrorBound{30};

// One started program. Its output is drained by a reader thread, so a chatty child never
// blocks on a full pipe while the test waits for something else. Copying is deleted; the
// destructor kills a child that is still running, with every process below it, and reaps
// it. Standard error is read to its end (every writer gone, within kStandardErrorBound;
// later, the test fails) before the run is judged, on every path. A run that shows a
// sanitizer's report (see sanitizer_finding) fails the current test, whatever it expects of
// the run: a memory error on the path of an expected failure is no success.
class RunningProgram {
 public:
  explicit RunningProgram(const RunRequest& request);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int signum) const;
  // Waits at most `limit` for the end; on time-out the child and every process below it
  // are killed and the result has `status` -1 so the test fails with the captured output in
  // view.
  RunResult wait(std::chrono::milliseconds limit = 60s);
  // Standard error captured so far (for polling on a log line).
  std::string err_so_far();

 private:
  // Fails the current test when `result` shows a sanitizer's report.
  void fail_on_sanitizer_report(const RunResult& result);
  // Kills the program and every process below it, held still while they are listed.
  void end_run();
  // Waits for the reader to reach the end of the pipes (see kStandardErrorBound) and ends it.
  void read_to_the_end();

  std::string program_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool checked_ = false;  // standard error looked at for a sanitizer's report
  std::thread reader_;
  struct Buffers;
  Buffers* buffers_;
};

// Runs `request` to its end (at most `limit`).
RunResult run(const RunRequest& request, std::chrono::milliseconds limit = 60s);

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s);

// A fresh directory below the system's temporary directory, removed with everything in it
// when the object goes. `hint` becomes part of the name.
class TempDir {
 public:
  explicit TempDir(const std::string& hint = "e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// One process of the process table.
struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';
  std::string name;
};

// Every descendant of `root` at all depths, read from /proc once.
std::vector<ProcEntry> descendants(pid_t root);
// The process id of the first descendant of `root` named `name`, or 0.
pid_t descendant_named(pid_t root, const std::string& name);
// True when a process of that id exists and is not a zombie.
bool alive(pid_t pid);
// Every live process whose environment holds the entry `name=value`, read from /proc.
std::vector<pid_t> processes_with_environment(const std::string& name, const std::string& value);

// Whole-file helpers for fixtures.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
std::vector<std::string> split_lines(const std::string& text);
// Member names of an uncompressed tar, directories without their trailing "/".
std::vector<std::string> tar_members(const std::filesystem::path& path);
// How many members of an uncompressed tar are stubs (names ending in ".kscp").
std::size_t stub_members(const std::filesystem::path& path);

}  // namespace ks::e2e
