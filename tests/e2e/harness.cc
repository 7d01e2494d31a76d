// Runs real programs for whole-program tests; see harness.h.
#include "harness.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include "ks_modules_common/platform/proc_table.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace ks::e2e {

namespace fs = std::filesystem;

// A trailing line feed adds no empty line, since the loop ends once start reaches the size:
// "a\n\nb\n" gives {"a", "", "b"}, and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> RunResult::out_lines() const { return split_lines(out); }
std::vector<std::string> RunResult::err_lines() const { return split_lines(err); }

// Shared by the owner and the reader thread: the mutex guards out and err, stop asks the reader to
// leave its loop, and the reader sets finished as it leaves. The thread holds a raw pointer to it,
// so it may be deleted only after the thread is joined.
struct RunningProgram::Buffers {
  std::mutex mutex;
  std::string out;
  std::string err;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
};

namespace {

// The lines of standard error that begin a sanitizer's report: the address and leak
// sanitizers' "ERROR:" headers, the undefined-behaviour sanitizer's diagnostics and its
// summary (for a signal it caught, which has no diagnostic line).
constexpr std::string_view kReportMarkers[] = {
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    ": runtime error: ",
    "SUMMARY: UndefinedBehaviorSanitizer",
};

// The pointers point into the strings of `words`, so they stay valid only while `words` lives
// unchanged; the trailing nullptr ends the array as execve requires.
std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (auto& word : words) result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

// Launches the request's program under fork and execve, then starts one reader thread that drains
// its pipes into Buffers until end of file or a stop request. Everything the child needs (argv,
// envp, pipe ends) is prepared before fork, so the child only rearranges descriptors and signals
// and then calls execve.
RunningProgram::RunningProgram(const RunRequest& request) : program_(request.program), buffers_(new Buffers) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies that dup2 makes on 1
  // and 2 do not carry the flag, so only those survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_words{request.program};
  argv_words.insert(argv_words.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_words;
  // A test may give PATH itself (to put stand-in commands first); otherwise ours is passed on.
  if (!request.env.contains("PATH")) {
    // Without a PATH in the test's own environment, a fixed default is passed on.
    const char* path = std::getenv("PATH");
    env_words.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  const std::string exit_status = "exitcode=" + std::to_string(kSanitizerExitStatus);
  const std::pair<const char*, std::string> sanitizer_settings[] = {
      {"ASAN_OPTIONS", exit_status},
      {"LSAN_OPTIONS", exit_status},
      {"UBSAN_OPTIONS", exit_status + ":print_stacktrace=1"},
  };
  // A sanitizer variable named in request.env is skipped here and added by the loop below, so the
  // request's value is the only one the child sees.
  for (const auto& [name, value] : sanitizer_settings) {
    if (!request.env.contains(name)) env_words.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [key, value] : request.env) env_words.push_back(key + "=" + value);
  auto argv = c_strings(argv_words);
  auto envp = c_strings(env_words);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Standard input becomes /dev/null, so the program reads end of file instead of the test's
    // terminal; if the open fails, the inherited one stays.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Exit statuses 126 (no such working directory) and 127 (execve failed) differ from
    // kSanitizerExitStatus, so sanitizer_finding does not take them for a report.
    if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) _exit(126);
    sigset_t none;
    sigemptyset(&none);
    // The blocked-signal mask survives fork and execve, so it is emptied here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every action as a program started by a plain shell finds it, whatever the test runner
    // ignores (a run under nohup ignores SIGHUP).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &fallback, nullptr);
    }
    // execve does no PATH search: request.program must be a path.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With the parent's write ends closed, the reader sees end of file only once the program and
  // every process that inherited its pipes have closed them.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // The thread captures copies, not this, so it never reads the object's own fields.
  Buffers* buffers = buffers_;
  int out_fd = out_fd_;
  int err_fd = err_fd_;
  const bool read_out = !request.stdout_unread;
  reader_ = std::thread([buffers, out_fd, err_fd, read_out] {
    // poll skips a negative descriptor, so with stdout_unread the output pipe is never read and
    // fills up.
    pollfd fds[2] = {{read_out ? out_fd : -1, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = read_out ? 2 : 1;
    char chunk[4096];
    while (open_count > 0 && !buffers->stop.load()) {
      // The 50 ms timeout lets the loop notice stop; a poll error is treated like a timeout.
      if (poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        // A hang-up also sets revents; read then returns 0, and that descriptor, like one whose
        // read failed, is dropped from the set.
        ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
        if (got <= 0) {
          fds[i].fd = -1;
          --open_count;
          continue;
        }
        std::lock_guard lock(buffers->mutex);
        (i == 0 ? buffers->out : buffers->err).append(chunk, static_cast<size_t>(got));
      }
    }
    buffers->finished = true;
  });
}

// Kills and reaps a child that was never waited for, judges its standard error once if wait() did
// not, and only then ends the reader and frees the buffers it writes to.
RunningProgram::~RunningProgram() {
  if (!reaped_ && pid_ > 0) {
    end_run();
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  if (!checked_) {
    // Never waited for: what it wrote before it was killed, and what a process it left
    // behind writes until it closes standard error, still counts.
    read_to_the_end();
    RunResult gathered;
    gathered.err = buffers_->err;
    fail_on_sanitizer_report(gathered);
  }
  // On every path read_to_the_end has run by now, so this join happens only if the reader is still
  // joinable.
  buffers_->stop = true;
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  delete buffers_;
}

void RunningProgram::end_run() {
  // Stopped first, so that nothing of the run starts another process or reaps one while
  // the tree is listed: a killed program would hand its descendants on, out of reach, still
  // holding its standard error.
  kill(pid_, SIGSTOP);
  std::vector<pid_t> held;
  // Each round stops the descendants not yet held; children forked before their parent was stopped
  // appear in a later round. The loop ends at the first round that finds nobody new, or after 100
  // rounds.
  for (int round = 0; round < 100; ++round) {
    bool more = false;
    for (const ProcEntry& entry : descendants(pid_)) {
      if (std::find(held.begin(), held.end(), entry.pid) != held.end()) continue;
      kill(entry.pid, SIGSTOP);
      held.push_back(entry.pid);
      more = true;
    }
    if (!more) break;
  }
  // SIGKILL ends stopped processes as well, so nothing has to be resumed first.
  kill(pid_, SIGKILL);
  for (pid_t pid : held) kill(pid, SIGKILL);
}

void RunningProgram::read_to_the_end() {
  if (!reader_.joinable()) return;
  // The reader sets finished once both pipes reach end of file; on a time-out the failure is
  // recorded, and the reader is stopped anyway and ends within one 50 ms poll.
  if (!wait_until([this] { return buffers_->finished.load(); }, kStandardErrorBound)) {
    ADD_FAILURE() << "standard error of " << program_ << " was still open "
                  << std::chrono::duration_cast<std::chrono::seconds>(kStandardErrorBound).count()
                  << " s after the run ended: a process it left behind holds it, and a report written there "
                     "later would go unseen\nstandard error so far:\n"
                  << err_so_far();
  }
  buffers_->stop = true;
  reader_.join();
}

void RunningProgram::send_signal(int signum) const {
  // After the child is reaped its pid may belong to another process, so no signal is sent.
  if (!reaped_) kill(pid_, signum);
}

std::string RunningProgram::err_so_far() {
  std::lock_guard lock(buffers_->mutex);
  return buffers_->err;
}

// Polls waitpid every 5 ms; on a time-out the tree is killed and reaped, but the status stays -1
// whatever that final waitpid reports.
RunResult RunningProgram::wait(std::chrono::milliseconds limit) {
  RunResult result;
  int raw = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool finished = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t got = waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      finished = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!finished) {
    end_run();
    waitpid(pid_, &raw, 0);
  }
  reaped_ = true;
  // Read to the end of both pipes: a descendant that outlived the program may still write
  // there (a sanitizer's report as it ends).
  read_to_the_end();
  {
    std::lock_guard lock(buffers_->mutex);
    result.out = buffers_->out;
    result.err = buffers_->err;
  }
  if (!finished) {
    result.status = -1;
  } else if (WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    result.signaled = true;
    result.status = 128 + WTERMSIG(raw);
  }
  fail_on_sanitizer_report(result);
  return result;
}

void RunningProgram::fail_on_sanitizer_report(const RunResult& result) {
  // Set before the check, so the destructor does not judge the same run a second time.
  checked_ = true;
  const std::string finding = sanitizer_finding(result);
  if (!finding.empty()) {
    ADD_FAILURE() << "sanitizer report from " << program_ << ": " << finding << "\nstandard error:\n"
                  << result.err;
  }
}

std::string sanitizer_finding(const RunResult& result) {
  // Lines are scanned in order and the first line holding any marker is returned; the exit status
  // is consulted only when no line matches.
  for (const std::string& line : result.err_lines()) {
    for (std::string_view marker : kReportMarkers) {
      if (line.find(marker) != std::string::npos) return line;
    }
  }
  if (result.status == kSanitizerExitStatus && !result.signaled) {
    return "exit status " + std::to_string(kSanitizerExitStatus) + ", the sanitizers' status";
  }
  return {};
}

RunResult run(const RunRequest& request, std::chrono::milliseconds limit) {
  RunningProgram program(request);
  // The program's destructor runs after wait() has judged the run, so the run is judged once.
  return program.wait(limit);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A last check after the deadline counts a condition that came true during the final sleep; a
  // zero limit means exactly one check.
  return condition();
}

TempDir::TempDir(const std::string& hint) {
  // One generator is shared by every TempDir; names look like "ks-e2e-4242-9f3a…".
  // create_directory returns false for an existing name, which costs one of the 100 attempts.
  static std::mt19937_64 random{std::random_device{}()};
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "ks-" << hint << "-" << getpid() << "-" << std::hex << random();
    fs::path candidate = base / name.str();
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are swallowed so the destructor never throws.
  fs::remove_all(path_, ignored);
}

std::vector<ProcEntry> descendants(pid_t root) {
  std::vector<ProcEntry> found;
  for (const auto& stat : descendants_of(read_process_table(kProcRoot), root)) {
    found.push_back(ProcEntry{stat.pid, stat.ppid, stat.state, stat.name});
  }
  return found;
}

pid_t descendant_named(pid_t root, const std::string& name) {
  for (const ProcEntry& entry : descendants(root)) {
    // First in the order descendants returns them.
    if (entry.name == name) return entry.pid;
  }
  return 0;
}

bool alive(pid_t pid) {
  auto stat = read_proc_stat(kProcRoot, pid);
  // No stat entry, a zombie ('Z') or a dead process ('X') all count as not alive.
  return stat && stat->state != 'Z' && stat->state != 'X';
}

std::vector<pid_t> processes_with_environment(const std::string& name, const std::string& value) {
  const std::string entry = name + "=" + value;
  std::vector<pid_t> found;
  for (const auto& stat : read_process_table(kProcRoot)) {
    if (stat.state == 'Z' || stat.state == 'X') continue;
    // An environ file that cannot be opened, such as that of a process which has since ended,
    // yields no entries and the process is skipped.
    std::ifstream in(std::string(kProcRoot) + "/" + std::to_string(stat.pid) + "/environ", std::ios::binary);
    std::string item;
    while (std::getline(in, item, '\0')) {
      if (item == entry) {
        found.push_back(stat.pid);
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> tar_members(const fs::path& path) {
  std::vector<std::string> names;
  archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  // If the archive cannot be opened the list is empty; reading stops at the first header that is
  // not ARCHIVE_OK, keeping the names read so far.
  if (archive_read_open_filename(reader, path.c_str(), 10240) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      std::string name = archive_entry_pathname(entry);
      while (!name.empty() && name.back() == '/') name.pop_back();
      names.push_back(name);
    }
  }
  archive_read_free(reader);
  return names;
}

std::size_t stub_members(const fs::path& archive) {
  const std::vector<std::string> members = tar_members(archive);
  return static_cast<std::size_t>(
      std::count_if(members.begin(), members.end(), [](const std::string& name) { return name.ends_with(".kscp"); }));
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Throws when opening or writing failed; an existing file is truncated first.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ks::e2e
