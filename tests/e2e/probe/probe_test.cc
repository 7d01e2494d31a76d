// Whole-program runs of the probe: help, version, rejections, and the module name that
// stays fixed whatever name the program is started under.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace ks {
namespace {

struct ProbeRun {
  int status;
  std::string output;  // standard output, then standard error
};

// Through the whole-program harness: a controlled environment, and a sanitizer's report
// fails the test.
ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args) {
  const e2e::RunResult result = e2e::run(e2e::RunRequest{program, args, {}, {}});
  return {result.signaled ? -1 : result.status, result.out + result.err};
}

TEST(ProbeTest, CommandLines) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* first_line;
    const char* last_line;
  };
  const Case cases[] = {
      {"no arguments shows the help", {}, 0, "This utility is the part of Kestrune project",
       "                        option)"},
      {"help", {"-h", "-b", "res"}, 0, "This utility is the part of Kestrune project", "                        option)"},
      {"version", {"-V"}, 0, "2.0", "2.0"},
      {"help with an unknown option is rejected", {"-h", "-x"}, 2, "usage: ks_module_probe [-1] [-2] [-t] [-b (arg)] [-i (arg)] [-d (arg)]",
       "ks_module_probe: error: unrecognized arguments: -x"},
      {"negative number is no value", {"-b", "res", "-p", "-1"}, 2, "usage: ks_module_probe [-1] [-2] [-t] [-b (arg)] [-i (arg)] [-d (arg)]",
       "ks_module_probe: error: argument -p/--parallelism: expected one argument"},
  };
  for (const Case& c : cases) {
    const ProbeRun run = run_probe(KS_PROBE_PATH, c.args);
    EXPECT_EQ(run.status, c.status) << c.label;
    ASSERT_TRUE(run.output.ends_with("\n")) << c.label;
    const std::string body = run.output.substr(0, run.output.size() - 1);
    EXPECT_EQ(body.substr(0, body.find('\n')), c.first_line) << c.label;
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last_line) << c.label;
  }
}

TEST(ProbeTest, ModuleNameIgnoresTheStartedName) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("other_name_" + std::to_string(::getpid()));
  std::filesystem::create_symlink(KS_PROBE_PATH, link);
  const ProbeRun help = run_probe(link.string(), {"-h"});
  const ProbeRun rejected = run_probe(link.string(), {"-x"});
  std::filesystem::remove(link);
  EXPECT_NE(help.output.find("\nusage: ./ks_module_probe\n"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("Check the ability to run module 'ks_module_probe'"), std::string::npos);
  // The rejection names the program as it was started, like any command-line tool.
  const std::string error_line = link.filename().string() + ": error: unrecognized arguments: -x\n";
  EXPECT_TRUE(rejected.output.ends_with(error_line)) << rejected.output;
  EXPECT_EQ(rejected.output[rejected.output.size() - error_line.size() - 1], '\n')
      << rejected.output;
}

}  // namespace
}  // namespace ks
