// The test installation tree and the probe programs: where they are, their configuration
// files, and a fixture that runs the probe with a trace file of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace ks::e2e {

// Paths fixed when the tests are built (the asan build's installation root).
std::string install_root();
std::string ksfd_log_variable();  // environment variable that names the stand-in's log
// The probe program with a configuration file ("ks_module_probe"), one whose configuration
// file is missing ("..._noconf") and one whose file is not valid YAML ("..._badconf").
std::string probe_program();
std::string probe_noconf_program();
std::string probe_badconf_program();

// Writes the probe's configuration files into the installation tree (atomically, with
// fixed contents, so tests running side by side never see a half-written file):
// probe_key: present, a_key: 1, off_key: off.
void ensure_probe_config_files();

// One argv word list.
using Args = std::vector<std::string>;

// The lines of the stand-in archiver's invocation log: the working directory first,
// then every argument word, per invocation.
struct KsfdCall {
  std::string cwd;
  std::vector<std::string> args;
};

class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest();

  // Runs the probe with `args`; `extra_env` is added to the fixture's environment.
  RunResult run_probe(const Args& args, const std::map<std::string, std::string>& extra_env = {},
                      const std::string& program = probe_program());
  RunRequest request(const Args& args, const std::map<std::string, std::string>& extra_env = {},
               const std::string& program = probe_program()) const;

  // The hook names traced so far, in order.
  std::vector<std::string> trace() const;
  // The stand-in's invocations so far.
  std::vector<KsfdCall> ksfd_calls() const;

  TempDir dir_{"probe"};
  std::string work_;              // a work directory below dir_, created
  std::filesystem::path source_;  // what the probe backs up: data/a.txt, relative to it
  std::map<std::string, std::string> env_;
};

}  // namespace ks::e2e
