// The probe fixture; see probe_fixture.h.
#include "probe_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "invocation_log.h"

namespace ks::e2e {

namespace fs = std::filesystem;

// Each value is a macro fixed when the tests are built, not read from the environment.
std::string install_root() { return KS_E2E_INSTALL_ROOT; }
std::string ksfd_log_variable() { return KS_E2E_KSFD_LOG_VARIABLE; }
std::string probe_program() { return KS_E2E_PROBE; }
std::string probe_noconf_program() { return KS_E2E_PROBE_NOCONF; }
std::string probe_badconf_program() { return KS_E2E_PROBE_BADCONF; }

namespace {

// Writes beside the target under a per-process name, then renames it over the target. A reader
// therefore sees either the old content or the new, never a partial file. Example:
// "ks_module_probe.conf" is staged as "ks_module_probe.conf.tmp.4711" in pid 4711.
void write_atomically(const fs::path& target, const std::string& content) {
  fs::path staging = target;
  staging += ".tmp." + std::to_string(getpid());
  write_file(staging, content);
  fs::rename(staging, target);
}

}  // namespace

void ensure_probe_config_files() {
  fs::path etc = fs::path(install_root()) / "etc";
  fs::create_directories(etc);
  write_atomically(etc / "ks_module_probe.conf", "probe_key: present\na_key: 1\noff_key: off\n");
  write_atomically(etc / "ks_module_probe_badconf.conf", "probe_key: [unclosed\n");
  // The error_code overload makes an already missing file no error. The noconf program needs this
  // file absent.
  std::error_code ignored;
  fs::remove(etc / "ks_module_probe_noconf.conf", ignored);
}

// The configuration files are written before anything else, so every probe run finds them. Trace,
// log and store paths all lie inside this fixture's own TempDir.
ProbeTest::ProbeTest() {
  ensure_probe_config_files();
  work_ = (dir_.path() / "work").string();
  fs::create_directory(work_);
  env_["PROBE_TRACE"] = (dir_.path() / "trace").string();
  env_[ksfd_log_variable()] = (dir_.path() / "ksfd.log").string();
  env_["KSFD_STANDIN_STORE"] = (dir_.path() / "store").string();
  source_ = dir_.path() / "source";
  fs::create_directories(source_ / "data");
  write_file(source_ / "data" / "a.txt", "mail\n");
  // The backup list is relative to PROBE_RELATIVE_PATH, so the probe backs up source_/data/a.txt.
  env_["PROBE_BACKUP_LIST"] = "data";
  env_["PROBE_RELATIVE_PATH"] = source_.string();
}

RunRequest ProbeTest::request(const Args& args, const std::map<std::string, std::string>& extra_env,
                        const std::string& program) const {
  RunRequest run_request;
  run_request.program = program;
  run_request.args = args;
  run_request.env = env_;
  // Assigned after the copy, so `extra_env` overrides a fixture value of the same key.
  for (const auto& [key, value] : extra_env) run_request.env[key] = value;
  run_request.cwd = dir_.str();
  return run_request;
}

RunResult ProbeTest::run_probe(const Args& args, const std::map<std::string, std::string>& extra_env,
                               const std::string& program) {
  return run(request(args, extra_env, program));
}

std::vector<std::string> ProbeTest::trace() const {
  return split_lines(read_file(dir_.path() / "trace"));
}

// Each invocation keeps only its working directory and argument words.
std::vector<KsfdCall> ProbeTest::ksfd_calls() const {
  std::vector<KsfdCall> calls;
  for (auto& call : ksfd_standin::read_invocations((dir_.path() / "ksfd.log").string())) {
    calls.push_back(KsfdCall{call.cwd, call.args});
  }
  return calls;
}

}  // namespace ks::e2e
