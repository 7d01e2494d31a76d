// The mail program's whole-program bench; see mail_fixture.h.
#include "mail_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "probe_fixture.h"

namespace ks::e2e {

namespace fs = std::filesystem;

std::string mail_program() { return KS_E2E_MAIL_PROGRAM; }

namespace {

fs::path config_path() { return fs::path(install_root()) / "etc" / "ks_module_communigate_pro_mail.conf"; }

void write_atomically(const fs::path& target, const std::string& content) {
  fs::create_directories(target.parent_path());
  fs::path staging = target;
  staging += ".tmp." + std::to_string(getpid());
  write_file(staging, content);
  fs::rename(staging, target);
}

}  // namespace

MailTest::MailTest() {
  base_ = dir_.path() / "CommuniGate";
  fs::create_directories(base_);
  work_ = (dir_.path() / "work").string();
  fs::create_directory(work_);
  script_path_ = dir_.path() / "CommuniGate.init";
  pid_file_ = dir_.path() / "cgserver.pid";
  fs::create_directory(dir_.path() / "bin");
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
  // The fake server may have been started by the program through the script: end it.
  std::ifstream pid_in(pid_file_);
  pid_t pid = 0;
  if (pid_in >> pid && pid > 1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG);
  }
  if (server_) server_->stop();
}

void MailTest::write_config(const std::string& yaml) { write_atomically(config_path(), yaml); }

std::string MailTest::default_config() const {
  return "CG_server_address: 127.0.0.1\n"
         "CG_server_port: " + std::to_string(server_ ? server_->port() : 1) + "\n"
         "admin_login: postmaster\n"
         "admin_password: secret\n"
         "communigate_management_script: " + script_path_.string() + "\n";
}

void MailTest::write_script(const std::string& head) {
  write_file(script_path_, "#!/bin/sh\n" + head + "exec " + std::string(KS_E2E_MAIL_STANDIN_DIR) + "/manage.sh \"$@\"\n");
  fs::permissions(script_path_, fs::perms::owner_all, fs::perm_options::add);
}

void MailTest::start_server(stand_in::ServerScript script) {
  script.fixture = fixture_;
  server_ = std::make_unique<stand_in::CliServer>(std::move(script));
  server_->start();
  write_config(default_config());
}

pid_t MailTest::start_fake_server() {
  pid_t pid = fork();
  if (pid == 0) {
    std::string program = (dir_.path() / "bin" / "CGServer").string();
    execl(program.c_str(), program.c_str(), "3600", static_cast<char*>(nullptr));
    _exit(127);
  }
  write_file(pid_file_, std::to_string(pid) + "\n");
  // Wait until the exec has given the process its command name.
  wait_until([&] { return read_file(fs::path("/proc") / std::to_string(pid) / "comm") == "CGServer\n"; }, 5s);
  return pid;
}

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

std::vector<std::string> MailTest::received() const { return server_ ? server_->received_lines() : std::vector<std::string>{}; }

std::vector<std::string> MailTest::events() const {
  std::error_code missing;
  if (!fs::exists(dir_.path() / "events", missing)) return {};
  return split_lines(read_file(dir_.path() / "events"));
}

}  // namespace ks::e2e
