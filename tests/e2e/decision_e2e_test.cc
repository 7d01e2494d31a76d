// The driver's decision table through the real probe program: command line in, exit
// status, standard output, the error line and the hooks that ran out.
#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace ks::e2e {
namespace {

// Sentinel for DecisionRow::out: a row whose output is exactly {kHelp} is checked against the same
// program's own -h output, not line by line.
constexpr const char* kHelp = "<help>";
// Error text for arguments that select no operation; every row that expects it also expects exit
// status 1.
constexpr const char* kNoOperation = "Error during processing of the arguments passed to the module";

// One case of the decision table. Rows are brace-initialised by position, so the defaulted trace,
// env and program must stay in this order for short rows to omit them.
struct DecisionRow {
  const char* label;
  Args args;
  // Exit status of the probe, compared exactly.
  int status;
  std::vector<std::string> out;  // exact lines; {kHelp} for the help text
  std::string err_contains;      // a text that standard error must hold ("" for none)
  // Hook names the probe wrote to the trace file, in call order; empty means no hook may run.
  std::vector<std::string> trace{};
  // Extra environment for the run, such as PROBE_CAPS, PROBE_RESULTS or PROBE_DEFAULT_HOOKS, which
  // shape capabilities, hook return codes and which hooks fall back to their defaults.
  std::map<std::string, std::string> env{};
  // The configuration rows replace this with probe_noconf_program() or probe_badconf_program().
  std::string program = probe_program();
};

class DecisionTest : public ProbeTest {
 protected:
  // Runs one row and checks four things: status, standard output in one of three modes, standard
  // error and the hook trace.
  void check(const DecisionRow& row) {
    SCOPED_TRACE(row.label);
    RunResult result = run_probe(row.args, row.env, row.program);
    // Standard error is streamed into the failure so a wrong status shows the probe's own message.
    EXPECT_EQ(result.status, row.status) << result.err;
    // "MODULE PID:*" means exactly one line that starts with "MODULE PID:". rfind with position 0
    // can only match at the start, so it returns 0 exactly when the prefix is there.
    if (row.out.size() == 1 && row.out[0] == "MODULE PID:*") {
      ASSERT_EQ(result.out_lines().size(), 1u) << result.out;
      EXPECT_EQ(result.out_lines()[0].rfind("MODULE PID:", 0), 0u) << result.out;
    } else if (row.out.size() == 1 && row.out[0] == kHelp) {
      // The help names the program, so each program is compared with its own -h.
      RunResult help = run_probe({"-h"}, {}, row.program);
      EXPECT_EQ(help.status, 0);
      // Without this check, a -h that printed nothing would let any empty output pass the equality
      // below.
      EXPECT_NE(help.out.find("usage"), std::string::npos) << help.out;
      EXPECT_EQ(result.out, help.out);
    } else {
      EXPECT_EQ(result.out_lines(), row.out);
    }
    // An empty err_contains is not a wildcard: standard error must then be completely empty.
    if (row.err_contains.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(row.err_contains), std::string::npos) << result.err;
    }
    // trace() holds only the hooks recorded since the trace file was last removed, which the loop
    // below does before every row.
    EXPECT_EQ(trace(), row.trace);
  }
};

TEST_F(DecisionTest, CommandLineDecidesStatusOutputAndHooks) {
  // Environment variable that sets the required configuration keys. The last two rows point it at
  // keys that are absent or false in the configuration, which must fail with status 2.
  const std::string off_key = "PROBE_REQUIRED_KEYS";
  // Precedence is encoded in the rows. For example, -h with -V, -1, -b and -o still prints only
  // the help, exits 0 and runs no hook. -o beats -t, -c and -b, so only list_restore_values runs.
  const DecisionRow rows[] = {
      {"no arguments print the help", {}, 0, {kHelp}, "", {}},
      {"-h wins over everything", {"-h", "-V", "-1", "-b", "res", "-o"}, 0, {kHelp}, "", {}},
      {"-1 alone, full supported", {"-1"}, 0, {}, "", {}},
      {"-1 alone, full not supported", {"-1"}, 3, {}, "", {}, {{"PROBE_CAPS", "full_supported=0"}}},
      {"-2 alone, incremental not supported", {"-2"}, 3, {}, "", {}},
      {"-2 alone, incremental supported", {"-2"}, 0, {}, "", {}, {{"PROBE_CAPS", "incremental_supported=1"}}},
      {"--autonomous alone is always 3", {"--autonomous"}, 3, {}, "", {},
       {{"PROBE_CAPS", "autonomous_mode_supported=1"}}},
      {"-D alone is always 0", {"-D"}, 0, {}, "", {}},
      {"-V prints the version", {"-V"}, 0, {"2.0"}, "", {}},
      {"-1 -V is no query: the version answers", {"-1", "-V"}, 0, {"2.0"}, "", {}},
      {"-V wins over an operation", {"-V", "-b", "res"}, 0, {"2.0"}, "", {}},
      {"-a alone selects nothing", {"-a"}, 1, {}, kNoOperation, {}},
      {"-1 -d selects nothing", {"-1", "-d", "/tmp"}, 1, {}, kNoOperation, {}},
      {"-b with an empty resource selects nothing", {"-b", ""}, 1, {}, kNoOperation, {}},
      {"-2 with other words is no query", {"-2", "-l"}, 0, {"res1|probe", "res2|probe"}, "", {"list_resources"}},
      {"--autonomous with other words is no query", {"--autonomous", "-c"}, 0, {"PROBE_RESOURCE|KIND"}, "",
       {"list_headers"}},
      {"-D with other words is no query", {"-D", "-a"}, 1, {}, kNoOperation, {}},
      {"-b wins over -r", {"-b", "res", "-r", "rec", "-1", "-d", work_, "-n", "a"}, 1, {"MODULE PID:*"},
       "KSFD Remote mode: Unable to make the ksfd archive", {"check_client", "prepare_backup"}},
      {"failing argument checks print no PID line", {"-b", "res", "-1", "-d", work_ + "/missing", "-n", "a"}, 4, {},
       "You must define backup directory (-d option). Current value: '" + work_ + "/missing'", {}},
      {"-o wins over every operation", {"-t", "-c", "-o", "-b", "res"}, 0, {"probe_restore_value"}, "",
       {"list_restore_values"}},
      {"-o with the default hook prints nothing", {"-o"}, 0, {}, "", {"list_restore_values"},
       {{"PROBE_DEFAULT_HOOKS", "list_restore_values"}}},
      {"-c -l lists the headers", {"-c", "-l"}, 0, {"PROBE_RESOURCE|KIND"}, "", {"list_headers"}},
      {"-l lists the resources", {"-l"}, 0, {"res1|probe", "res2|probe"}, "", {"list_resources"}},
      {"-L lists both", {"-L"}, 0, {"PROBE_RESOURCE|KIND", "res1|probe", "res2|probe"}, "",
       {"list_headers", "list_resources"}},
      {"-L with the default headers hook", {"-L"}, 12, {}, "List headers ended with error code '12'",
       {"list_headers"}, {{"PROBE_DEFAULT_HOOKS", "list_headers"}}},
      {"-L with failing resources", {"-L"}, 7, {"PROBE_RESOURCE|KIND", "res1|probe", "res2|probe"},
       "List resources ended with error code '7'", {"list_headers", "list_resources"},
       {{"PROBE_RESULTS", "list_resources=7"}}},
      {"-l answers the hook's code", {"-l"}, 9, {"res1|probe", "res2|probe"}, "", {"list_resources"},
       {{"PROBE_RESULTS", "list_resources=9"}}},
      {"-t -b runs the client check without PID line", {"-t", "-b", "res"}, 0, {"Module version: 2.0"}, "",
       {"check_client"}},
      {"-t with the default hook", {"-t"}, 2, {}, "", {"check_client"}, {{"PROBE_DEFAULT_HOOKS", "check_client"}}},
      {"unknown option is rejected", {"--bogus"}, 2, {}, "error:", {}},
      {"-p -1 is rejected", {"-p", "-1"}, 2, {}, "error:", {}},
      {"-A needs replica support", {"-A", "res"}, 2, {}, "error:", {}},
      {"missing configuration: listing", {"-l"}, 2, {}, "was not found", {}, {}, probe_noconf_program()},
      {"missing configuration: client check", {"-t"}, 2, {}, "was not found", {}, {}, probe_noconf_program()},
      {"missing configuration: restore values", {"-o"}, 2, {}, "was not found", {}, {}, probe_noconf_program()},
      {"missing configuration: properties", {"--show-module-properties"}, 2, {}, "was not found", {}, {},
       probe_noconf_program()},
      {"missing configuration: backup", {"-b", "res", "-1", "-d", "/tmp", "-n", "a"}, 2, {}, "was not found", {},
       {}, probe_noconf_program()},
      {"missing configuration: help still answers", {"-h"}, 0, {kHelp}, "", {}, {}, probe_noconf_program()},
      {"missing configuration: version still answers", {"-V"}, 0, {"2.0"}, "", {}, {}, probe_noconf_program()},
      {"missing configuration: query still answers", {"-1"}, 0, {}, "", {}, {}, probe_noconf_program()},
      {"invalid configuration: listing", {"-l"}, 2, {}, "Unable to parse", {}, {}, probe_badconf_program()},
      {"invalid configuration: query still answers", {"-2"}, 3, {}, "", {}, {}, probe_badconf_program()},
      {"incomplete configuration: absent key", {"-l"}, 2, {}, "the necessary information is missing", {},
       {{off_key, "absent_key"}}},
      {"incomplete configuration: false key", {"-t"}, 2, {}, "the necessary information is missing", {},
       {{off_key, "off_key"}}},
  };
  // Rows run in order within one fixture, so the trace file is the only state that must be reset
  // between them.
  for (const auto& row : rows) {
    // If the file were not removed, the hooks of earlier rows would show up in this row's trace
    // comparison.
    std::filesystem::remove(dir_.path() / "trace");
    check(row);
  }
}

// Property display runs no hook on its own. Adding --autonomous, with autonomous mode enabled,
// also runs list_extra_options and appends its output.
TEST_F(DecisionTest, PropertyDisplayShowsDeclarationsAndRunsExtraOptionsWithAutonomous) {
  const std::vector<std::string> expected = {
      "Module properties:",
      "  - Does this module support full backup: [True]",
      "  - Does this module support incremental and differential backup: [False]",
      "  - Can this module view the client's file system: [False]",
      "  - Does this module support secure conversion of backups: [True]",
      "  - Does this module support deleting resource files: [False]",
      "  - Does this module support handling local restrictions: [False]",
      "  - Does this module support remote replication: [True]",
      "  - Does this module support working in the client's autonomous mode: [False]",
      "  - Only one data source backup operation is allowed at one time: [False]",
      "  - Does this module support granular file restore: [False]",
      "  - Location of the module configuration file: [" + install_root() + "/etc/ks_module_probe.conf]",
      "  - A list of required configuration file options: [{'a_key', 'probe_key'}]",
      "  - Location of the restriction list: [" + install_root() + "/etc/kestrune_restriction.list.probe]",
      "",
  };
  // Enables replica and autonomous support and declares two required keys. The keys are given as
  // "probe_key,a_key" but are expected in the output sorted as {'a_key', 'probe_key'}.
  const std::map<std::string, std::string> env = {
      {"PROBE_CAPS", "replica_supported=1,autonomous_mode_supported=1"},
      {"PROBE_REQUIRED_KEYS", "probe_key,a_key"}};
  RunResult shown = run_probe({"--show-module-properties"}, env);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out_lines(), expected);
  // The plain display must not touch any hook.
  EXPECT_EQ(trace(), std::vector<std::string>{});

  auto with_extra_env = env;
  // The extra-options hook returns 5, yet the status below must stay 0, so the display does not
  // pass on that hook's code.
  with_extra_env["PROBE_RESULTS"] = "list_extra_options=5";
  RunResult with_extra = run_probe({"--show-module-properties", "--autonomous"}, with_extra_env);
  EXPECT_EQ(with_extra.status, 0) << with_extra.err;
  auto lines = with_extra.out_lines();
  // Exactly one extra line, and it comes last, after the blank line that ends the property block.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines.back(), "probe_extra_option");
  EXPECT_EQ(trace(), std::vector<std::string>{"list_extra_options"});
}

TEST_F(DecisionTest, PropertyDisplayWithoutConfigurationFile) {
  // With no configuration file and an empty key list, both lines switch to their fallback texts.
  RunResult result = run_probe({"--show-module-properties"}, {{"PROBE_CAPS", "config_file_exists=0"},
                                                              {"PROBE_REQUIRED_KEYS", ""}});
  ASSERT_EQ(result.status, 0) << result.err;
  auto lines = result.out_lines();
  // The 15 lines are the header, ten capability lines, the configuration location, the required
  // options, the restriction list and a blank line. That puts the configuration location at index
  // 11, the required options at 12 and the blank line at 14.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[11], "  - Location of the module configuration file: [There is no configuration file provided for "
                       "this module]");
  EXPECT_EQ(lines[12], "  - A list of required configuration file options: [None]");
  EXPECT_EQ(lines[14], "");
}

}  // namespace
}  // namespace ks::e2e
