// The mail program's whole-program bench; see mail_fixture.h.
#include "mail_fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "ks_modules_common/platform/proc_table.h"
#include "probe_fixture.h"

namespace ks::e2e {

namespace fs = std::filesystem;

// Gives the program under test, whose path is fixed at build time by KS_E2E_MAIL_PROGRAM; the
// full-disk test also passes it as the command that unshare runs.
std::string mail_program() { return KS_E2E_MAIL_PROGRAM; }

namespace {

fs::path config_path() { return fs::path(install_root()) / "etc" / "ks_module_communigate_pro_mail.conf"; }

// Writes the content to a sibling file named after this process's pid, then renames it over the
// target. A reader of the target therefore sees either the old or the new content whole, never a
// half-written file. Staging in the same directory keeps the rename on one file system, where
// POSIX rename replaces the target in one step.
void write_atomically(const fs::path& target, const std::string& content) {
  fs::create_directories(target.parent_path());
  fs::path staging = target;
  staging += ".tmp." + std::to_string(getpid());
  write_file(staging, content);
  fs::rename(staging, target);
}

}  // namespace

// Copies every entry of the tar at `in` into a new pax-restricted tar at `out`, then hands the
// still-open writer to `add` so that more entries follow the copied ones. The reader is freed
// before `add` runs; if `add` throws, the writer is freed without a close and the exception goes
// on to the caller.
void copy_tar_adding(const fs::path& in, const fs::path& out, const std::function<void(archive* writer)>& add) {
  archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  // 10240 is the read block size in bytes, the usual tar record size. Failing to open either side
  // frees both handles before throwing.
  if (archive_read_open_filename(reader, in.c_str(), 10240) != ARCHIVE_OK ||
      archive_write_open_filename(writer, out.c_str()) != ARCHIVE_OK) {
    archive_write_free(writer);
    archive_read_free(reader);
    throw std::runtime_error("cannot copy " + in.string());
  }
  archive_entry* entry = nullptr;
  // Each header is written before its data blocks, so entries keep their order and contents. The
  // loop stops at the end of the archive or at the first read error.
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    archive_write_header(writer, entry);
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(reader, &block, &length, &offset) == ARCHIVE_OK) archive_write_data(writer, block, length);
  }
  archive_read_free(reader);
  try {
    add(writer);
  } catch (...) {
    archive_write_free(writer);
    throw;
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// Counts matches that do not overlap, resuming each search just past the previous match. For
// example, "aaaa" searched for "aa" gives 2, not 3.
std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// Takes `env` by value and returns the changed copy; a key in `more` overrides the same key in
// `env`. For example, {A:1,B:2} with {B:3} gives {A:1,B:3}.
std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& [key, value] : more) env[key] = value;
  return env;
}

int system_command(const std::string& program, const std::vector<std::string>& args) {
  RunRequest request;
  request.program = program;
  request.args = args;
  request.env["PATH"] = "/usr/bin:/bin";
  return run(request).status;
}

// Returns true at the first entry, at any depth, whose file name ends in ".kscp". The default
// recursive iterator does not descend through directory links, so stubs behind a link are not
// seen.
bool holds_stub(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().ends_with(".kscp")) return true;
  }
  return false;
}

// Builds one account with mslc, mb4 and mbox storages and returns only the seven INBOX messages,
// each paired with the stub name it should get. The Sent.mslc, INBOX.mdir and settings files are
// written but are not in the returned list.
std::vector<SampleMessage> write_sample_account(const fs::path& account) {
  fs::create_directories(account / "INBOX.mslc");
  fs::create_directories(account / "INBOX.mb4");
  fs::create_directories(account / "INBOX.mdir" / "cur");
  fs::create_directories(account / "Sent.mslc");
  std::vector<SampleMessage> messages = {
      {"INBOX.mslc/0000000046|20221019100457|data1.kscp",
       "\x01\x01\x01 1 0000000046 20221019100457 R\nSubject: first\n\nHall\xe5 v\xe4rlden\n"},
      {"INBOX.mslc/0000000047|20221019100500|data1.kscp",
       "\x01\x01\x01 2 0000000047 20221019100500 R\r\nSubject: second\r\n\r\nbody with CR LF\r\n"},
      {"INBOX.mslc/0000000048|20221019100600|data2.kscp",
       "\x01\x01\x01 1 0000000048 20221019100600 R\nSubject: third\n\ncaf\xe9\n"},
      {"17|Wed Oct 19 10:05:00 2022|INBOX.mbox.kscp",
       "From <alice@example.com>(____-17) Wed Oct 19 10:05:00 2022\nSubject: mbox one\n\nFrom the text, a line\n"},
      {"18|Wed Oct 19 10:06:00 2022|INBOX.mbox.kscp",
       "From <>(____-18) Wed Oct 19 10:06:00 2022\nSubject: bounce\n\n\xff\xfe 8-bit\n"},
      // 46 first: its delimiter holds "6" and "14769", which a substring match takes for 6's.
      {"INBOX.mb4/46|14769|20221019100515|data1.mb4.kscp", "\x01\x01     46        14769\nSubject: forty-six\n\n46\n"},
      {"INBOX.mb4/6|4769|20221019100514|data1.mb4.kscp", "\x01\x01     6        4769\nSubject: six\n\n6\n"},
  };
  // data1 holds the first two messages back to back, so one data file yields two stubs. The index
  // file sits beside the data files to check that it is not taken for one.
  write_file(account / "INBOX.mslc" / "data1", messages[0].text + messages[1].text);
  write_file(account / "INBOX.mslc" / "data2", messages[2].text);
  write_file(account / "INBOX.mslc" / "index", "not a data file\n");
  write_file(account / "INBOX.mbox", messages[3].text + messages[4].text);
  write_file(account / "INBOX.mb4" / "index.mb4",
             "46 1 0 4793 0 117 14676 20221019100515\n6 1 0 4793 0 117 4676 20221019100514\n");
  write_file(account / "INBOX.mb4" / "data1.mb4", messages[5].text + messages[6].text);
  write_file(account / "INBOX.mdir" / "cur" / "1.msg", "Subject: maildir\n\nnot sliced\n");
  write_file(account / "Sent.mslc" / "data1", "\x01\x01\x01 1 0000000001 20221019000000 R\nSubject: sent\n\n");
  write_file(account / "account.settings", "{}\n");
  return messages;
}

// Maps each path, taken relative to root, to its bytes, to "<directory>", or to "<link target>".
// Comparing a map taken before a run with one taken after shows any changed byte, new entry or
// lost entry.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    // The link check must come first: is_directory follows a link, so a link to a directory would
    // otherwise be recorded as a directory and its target would be lost.
    if (it->is_symlink()) {
      contents[name] = "<link " + fs::read_symlink(it->path()).string() + ">";
    } else if (it->is_directory()) {
      contents[name] = "<directory>";
    } else {
      contents[name] = read_file(it->path());
    }
  }
  return contents;
}

// Returns the text after the first "MODULE SETTING:<name>:" line. For example, "MODULE
// SETTING:user_mailbox_path:/a/u.macnt" gives "/a/u.macnt". A missing setting and an empty value
// both give "".
std::string module_setting(const RunResult& result, const std::string& name) {
  const std::string prefix = "MODULE SETTING:" + name + ":";
  for (const std::string& line : result.out_lines()) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

MailTest::MailTest() {
  base_ = dir_.path() / "CommuniGate";
  fs::create_directories(base_);
  work_ = (dir_.path() / "work").string();
  fs::create_directory(work_);
  script_path_ = dir_.path() / "CommuniGate.init";
  pid_file_ = dir_.path() / "cgserver.pid";
  fs::create_directory(dir_.path() / "bin");
  // Running /bin/sleep through a link named CGServer gives the process the command name CGServer,
  // which is what end_stand_ins and start_fake_server look for.
  fs::create_symlink("/bin/sleep", dir_.path() / "bin" / "CGServer");

  env_["PATH"] = std::string(KS_E2E_MAIL_STANDIN_DIR) + ":/usr/bin:/bin";
  env_["CG_STANDIN_PIDFILE"] = pid_file_.string();
  env_["CG_STANDIN_SERVER"] = (dir_.path() / "bin" / "CGServer").string();
  env_["CG_STANDIN_EVENTS"] = (dir_.path() / "events").string();
  env_[ksfd_log_variable()] = (dir_.path() / "ksfd.log").string();
  env_["KSFD_STANDIN_STORE"] = (dir_.path() / "store").string();
  write_script("BASEFOLDER=" + base_.string() + "\n");
}

MailTest::~MailTest() {
  end_stand_ins();
  if (server_) server_->stop();
}

void MailTest::end_stand_ins() {
  // Every fake server of this test, whoever started it (the test, or the program through the
  // script) and whether the pid file still names it: a test that starts a new one while the
  // last still runs must not leave the last behind. Then whatever else still carries this
  // test's stand-in settings (a start that hangs, a stop under way).
  const std::string server_program = env_.at("CG_STANDIN_SERVER");
  // Collects processes whose environment names this test's pid file, then adds live CGServer
  // processes whose first command-line word (read up to the first NUL) is this test's server link.
  // Zombies and dead entries are skipped.
  std::vector<pid_t> ends = processes_with_environment("CG_STANDIN_PIDFILE", pid_file_.string());
  for (const ks::ProcStat& stat : ks::read_process_table(ks::kProcRoot)) {
    if (stat.state == 'Z' || stat.state == 'X' || stat.name != "CGServer") continue;
    std::ifstream in(fs::path(ks::kProcRoot) / std::to_string(stat.pid) / "cmdline", std::ios::binary);
    std::string program;
    if (std::getline(in, program, '\0') && program == server_program) ends.push_back(stat.pid);
  }
  for (pid_t pid : ends) {
    // The test process itself is never signalled, even if it matched.
    if (pid != ::getpid()) ::kill(pid, SIGKILL);
  }
}

// Narrows the processes carrying this gate path to those whose command name is ksfd; the comm file
// ends in a line feed, hence "ksfd\n".
std::vector<pid_t> MailTest::archivers_at(const fs::path& gate) {
  std::vector<pid_t> found;
  for (pid_t pid : processes_with_environment("KSFD_STANDIN_GATE", gate.string())) {
    if (read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "ksfd\n") found.push_back(pid);
  }
  return found;
}

void MailTest::write_config(const std::string& yaml) { write_atomically(config_path(), yaml); }

// Uses port 1 when no server has been started, so a config can still be written before
// start_server.
std::string MailTest::default_config() const {
  return "CG_server_address: 127.0.0.1\n"
         "CG_server_port: " + std::to_string(server_ ? server_->port() : 1) + "\n"
         "admin_login: postmaster\n"
         "admin_password: secret\n"
         "communigate_management_script: " + script_path_.string() + "\n";
}

void MailTest::write_script(const std::string& head) {
  // The head lines run before the exec, so variables they set, such as BASEFOLDER, reach
  // manage.sh. Execute permission is added for the owner.
  write_file(script_path_, "#!/bin/sh\n" + head + "exec " + std::string(KS_E2E_MAIL_STANDIN_DIR) + "/manage.sh \"$@\"\n");
  fs::permissions(script_path_, fs::perms::owner_all, fs::perm_options::add);
}

// Copies fixture_ into the script when called, so accounts added afterwards reach a server only
// through another start_server call. The config is then rewritten with the new port.
void MailTest::start_server(stand_in::ServerScript script) {
  script.fixture = fixture_;
  server_ = std::make_unique<stand_in::CliServer>(std::move(script));
  server_->start();
  write_config(default_config());
}

// A double fork: the middle child exits at once, so the grandchild running the server is
// reparented. The pipe carries the grandchild's pid back; the function returns -1 if the pipe
// cannot be made.
pid_t MailTest::start_fake_server() {
  // Started as an orphan, so that the system reaps it when it is killed, as it reaps a real
  // server: a zombie of ours would still carry the name CGServer.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    pid_t server = fork();
    if (server == 0) {
      // The grandchild closes both pipe ends before exec, so the server holds none of them; the
      // argument makes sleep wait 3600 seconds unless it is killed.
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      std::string program = (dir_.path() / "bin" / "CGServer").string();
      execl(program.c_str(), program.c_str(), "3600", static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(pipe_fds[1], &server, sizeof server);
    _exit(0);
  }
  close(pipe_fds[1]);
  pid_t pid = -1;
  (void)!read(pipe_fds[0], &pid, sizeof pid);
  close(pipe_fds[0]);
  // Reaping the middle child here leaves no zombie of ours behind.
  waitpid(child, nullptr, 0);
  write_file(pid_file_, std::to_string(pid) + "\n");
  // Wait until the exec has given the process its command name.
  wait_until([&] { return read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "CGServer\n"; }, 5s);
  return pid;
}

// Adds the account to the last domain with this name, or creates the domain at "Domains/<domain>"
// if none exists, then creates the account directory. The pointer is taken after any push_back, so
// it stays valid.
fs::path MailTest::add_account(const std::string& domain, const std::string& name, const std::string& extension) {
  stand_in::LookupFixture::Domain* entry = nullptr;
  for (auto& d : fixture_.domains) {
    if (d.name == domain) entry = &d;
  }
  if (entry == nullptr) {
    fixture_.domains.push_back({domain, "Domains/" + domain, {}});
    entry = &fixture_.domains.back();
  }
  entry->accounts.push_back({name, extension, name + "." + extension});
  fs::path account = base_ / "Domains" / domain / (name + "." + extension);
  fs::create_directories(account);
  return account;
}

std::vector<std::string> MailTest::backup_args(const std::string& resource, const std::vector<std::string>& extra,
                                               const std::string& name) const {
  // The -m media and -n name values decide where the archive lands; archive_path builds
  // "store/media1/<name>.tar" from the same two.
  std::vector<std::string> args = {"-1", "-b", resource, "-d", work_, "-n", name, "-m", "media1", "-T", "task7"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> MailTest::restore_args(const std::string& target, const std::vector<std::string>& extra,
                                                const std::string& name) const {
  // Reads the snapshot from "<work>/<name>.snap", the file a backup under the same -n name leaves
  // in the work directory.
  std::vector<std::string> args = {"-r", name, "-M", work_ + "/" + name + ".snap", "-d", target, "-m", "media1",
                                   "-T", "task7"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

fs::path MailTest::archive_path(const std::string& name) const { return dir_.path() / "store" / "media1" / (name + ".tar"); }

// Starts from env_ and lets extra_env override it key by key; the program runs in the test
// directory.
RunRequest MailTest::request(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& extra_env) const {
  RunRequest run_request;
  run_request.program = mail_program();
  run_request.args = args;
  run_request.env = env_;
  for (const auto& [key, value] : extra_env) run_request.env[key] = value;
  run_request.cwd = dir_.str();
  return run_request;
}

RunResult MailTest::run_mail(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env) {
  return run(request(args, extra_env));
}

// Builds "user_mailbox_path:<path>,user_inboxes:<list>" from the backup's printed settings. A
// failed backup is recorded, but the string is still returned.
std::string MailTest::back_up_for_restore(const std::string& resource) {
  RunResult backup = run_mail(backup_args(resource));
  EXPECT_EQ(backup.status, 0) << backup.err;
  return "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
         ",user_inboxes:" + module_setting(backup, "user_inboxes");
}

std::vector<std::string> MailTest::received() const { return server_ ? server_->received_lines() : std::vector<std::string>{}; }

MailBackedUpTest::MailBackedUpTest() {
  account_ = add_account("d1", "u");
  messages_ = write_sample_account(account_);
  start_server();
  RunResult backup = run_mail(backup_args("d1/u.macnt", {"-e", "file_slicing:t"}));
  EXPECT_EQ(backup.status, 0) << backup.err;
  settings_ = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
              ",user_inboxes:" + module_setting(backup, "user_inboxes");
  // Keeps a copy of the snapshot outside the work directory.
  fs::copy_file(work_ + "/arch.snap", dir_.path() / "arch.snap.keep");
}

std::vector<std::string> MailTest::events() const {
  std::error_code missing;
  // The error_code overload makes a failing check report "absent" instead of throwing.
  if (!fs::exists(dir_.path() / "events", missing)) return {};
  return split_lines(read_file(dir_.path() / "events"));
}

}  // namespace ks::e2e
