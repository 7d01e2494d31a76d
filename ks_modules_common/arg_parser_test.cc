// Command-line parser: option rules, rejections, usage and help texts.
#include "ks_modules_common/arg_parser.h"

#include <gtest/gtest.h>

#include "ks_modules_common/platform/process_exit.h"

namespace ks {
namespace {

// The parser of a module with every capability option (-A, -R, -c, -l, -L, -C, -k).
Parser full_parser() {
  // Builds a fresh parser holding all seven capability options with the author "Kestrune Team".
  // The order of these calls fixes the order of the specific group in both the usage summary and
  // the help text (-A, -R, -c, -l, -L, -C, -k), and GeneratedUsageSummary and HelpText compare
  // against that order.
  Parser parser("Kestrune Team");
  // Adding either replica option also runs _set_usage, so this parser's usage and help texts carry
  // the "Remote replication" block.
  parser.add_specific_arguments(Argument::REPLICA_RESOURCE, Argument::REPLICA_RECORD_ID);
  parser.add_specific_arguments(Argument::LIST_HEADERS, Argument::LIST_RESOURCES,
                                Argument::LIST_RESOURCES_WITH_HEADERS);
  // -k has no long flag (its second slot is empty), so its help entry reads "-k (arg)" with
  // nothing after it.
  parser.add_specific_arguments(Argument::CRYPTO_ALGORITHM, Argument::KEY_FILE);
  // Each test builds its own parser, so state such as the usage text fixed by help_text never
  // carries from one case to the next.
  return parser;
}

// Scans the pairs in order and returns the first value whose name matches. A missing destination
// records a non-fatal failure and returns a default OptionValue, so the remaining cases still run.
OptionValue value_of(const ParsedArgs& values, std::string_view dest) {
  for (const auto& [name, value] : values) {
    if (name == dest) return value;
  }
  ADD_FAILURE() << "no destination " << dest;
  return OptionValue();
}

TEST(ArgParserTest, EmptyCommandLineGivesDefaults) {
  // An empty argument list is accepted, and every destination holds its default value.
  const Parser::Outcome outcome = full_parser().parse({});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // 33 is the number of destinations across the standard options plus the seven capability options
  // added by full_parser.
  EXPECT_EQ(outcome.values.size(), 33u);
  struct Case { const char* dest; OptionValue expected; };
  // Integer options have non-zero defaults where the option sets one (compress_flag and
  // parallelism are 1), text options default to empty, and flags default to false.
  const Case cases[] = {{"full", false},          {"resource", ""},       {"compress_flag", 1},
                        {"parallelism", 1},       {"memory_threshold", 0}, {"param_string", ""},
                        {"replica_resource", ""}, {"list_all", false},     {"key_file", ""}};
  for (const Case& c : cases) {
    const OptionValue v = value_of(outcome.values, c.dest);
    // The kind is compared as well as the value, which pins how each default is stored: flags as
    // bool, text options as text, integer options as int.
    EXPECT_TRUE(v == c.expected && v.kind() == c.expected.kind()) << c.dest << " = " << v.repr();
  }
}

TEST(ArgParserTest, AcceptedCommandLines) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* dest;
    OptionValue expected;
  };
  // The accepted forms are shown next to the cases that decide what a word is. A negative number
  // is accepted only when attached with "=" or directly after the flag; a separate word starting
  // with "-" counts as an option unless it is "-" alone or holds a blank. A repeated text option
  // keeps the last value, and "-h" does not stop parsing.
  const Case cases[] = {
      {"repeated text keeps the last", {"-b", "a", "-b", "b"}, "resource", "b"},
      {"repeated flag stays true", {"-1", "-1"}, "full", true},
      {"integer zero accepted", {"-p", "0"}, "parallelism", 0},
      {"negative integer with equals", {"-z=-2"}, "compress_flag", -2},
      {"negative integer attached", {"-p-5"}, "parallelism", -5},
      {"long option with equals", {"--backup=res"}, "resource", "res"},
      {"long option then value", {"--tmp-operation-directory", "/wd"}, "work_directory", "/wd"},
      {"short option attached value", {"-bres"}, "resource", "res"},
      {"value holding a blank may start with a hyphen", {"-e", "-a b"}, "param_string", "-a b"},
      {"lone hyphen is a value", {"-d", "-"}, "work_directory", "-"},
      {"long-only flag", {"--dgst"}, "digital_signature", true},
      {"short-only option", {"-k", "/key"}, "key_file", "/key"},
      {"specific option", {"-A", "res"}, "replica_resource", "res"},
      {"help flag is ordinary", {"-h", "-V"}, "help", true},
  };
  for (const Case& c : cases) {
    // Each case gets its own parser, so a case cannot pass because of values left by an earlier
    // one.
    const Parser::Outcome outcome = full_parser().parse(c.args);
    // The streamed *outcome.error is evaluated only when the assertion fails, that is, only when
    // the optional holds a reason.
    ASSERT_FALSE(outcome.error) << c.label << ": " << *outcome.error;
    const OptionValue v = value_of(outcome.values, c.dest);
    EXPECT_TRUE(v == c.expected && v.kind() == c.expected.kind()) << c.label << ": " << v.repr();
  }
}

TEST(ArgParserTest, RejectedCommandLines) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* reason;
  };
  // "-1" is the --full option, so "-p -1" leaves -p without a value. "-3" is unknown but is still
  // read as an option word, so it gives the same reason. Integers go through parse_strict_int, so
  // a fraction, a sign, a blank, hex, an exponent and 2^63 (one past the int64 maximum) all fail.
  // "--back x" lists both words because "x" is never taken as a value.
  const Case cases[] = {
      {"negative-number option is not a value", {"-p", "-1"}, "argument -p/--parallelism: expected one argument"},
      {"any negative number is an option", {"-p", "-3"}, "argument -p/--parallelism: expected one argument"},
      {"value missing at the end", {"-b"}, "argument -b/--backup: expected one argument"},
      {"unknown option even with help", {"-h", "-x"}, "unrecognized arguments: -x"},
      {"stray word", {"-1", "word"}, "unrecognized arguments: word"},
      {"lone negative number", {"-5"}, "unrecognized arguments: -5"},
      {"fraction", {"-z", "1.5"}, "argument -z/--compress: invalid int value: '1.5'"},
      {"plus sign", {"-z", "+1"}, "argument -z/--compress: invalid int value: '+1'"},
      {"blank", {"-z", " 1"}, "argument -z/--compress: invalid int value: ' 1'"},
      {"hexadecimal", {"-G", "0x10"}, "argument -G/--memory-threshold: invalid int value: '0x10'"},
      {"exponent", {"-p", "1e3"}, "argument -p/--parallelism: invalid int value: '1e3'"},
      {"beyond 64 bits", {"-p", "9223372036854775808"},
       "argument -p/--parallelism: invalid int value: '9223372036854775808'"},
      {"flag with a value", {"--full=x"}, "argument -1/--full: ignored explicit argument 'x'"},
      {"no prefix abbreviation", {"--back", "x"}, "unrecognized arguments: --back x"},
      {"words after --", {"--", "-1"}, "unrecognized arguments: -1"},
  };
  for (const Case& c : cases) {
    const Parser::Outcome outcome = full_parser().parse(c.args);
    // The assertion must stop the test before *outcome.error is read, because reading an empty
    // optional is undefined.
    ASSERT_TRUE(outcome.error) << c.label;
    EXPECT_EQ(*outcome.error, c.reason) << c.label;
  }
}

// A parser holding only the standard options rejects every capability flag. The accepted "-1"
// shows that these rejections come from the missing options, not from the parser refusing
// everything.
TEST(ArgParserTest, CapabilityOptionsExistOnlyWhenAdded) {
  const Parser plain("x");
  for (const char* flag : {"-A", "-R", "-c", "-l", "-L", "-C", "-k"}) {
    EXPECT_TRUE(plain.parse({flag}).error) << flag;
  }
  EXPECT_FALSE(plain.parse({"-1"}).error);
}

TEST(ArgParserTest, StrictIntegers) {
  // The lowest int64 is accepted even though its magnitude is one larger than the highest positive
  // value.
  EXPECT_EQ(parse_strict_int("-9223372036854775808"), INT64_MIN);
  // Leading zeros are allowed and do not mean octal.
  EXPECT_EQ(parse_strict_int("007"), 7);
  // An empty string, a lone minus, a trailing blank, a digit separator and a non-ASCII digit
  // character are all refused.
  for (const char* bad : {"", "-", "1 ", "1_000", "٣"}) EXPECT_FALSE(parse_strict_int(bad)) << bad;
}

TEST(ArgParserTest, DuplicateFlagIsRefused) {
  Parser parser("x");
  // "-b" already belongs to a standard option, so adding it again throws whatever the dest is.
  EXPECT_THROW(parser.add_custom_argument(Argument{{"-b", ""}, {.dest = "resource"}}), std::invalid_argument);
}

TEST(ArgParserTest, ReplicaBlockIsHeldOnce) {
  Parser parser = full_parser();
  // full_parser already added the replica block, and usage_msg_extra is a set, so adding it again
  // keeps one entry.
  parser._set_usage(Argument::REPLICA_RESOURCE);
  EXPECT_EQ(parser.usage_msg_extra.size(), 1u);
  // KEY_FILE is not a replica option, so _set_usage adds nothing.
  parser._set_usage(Argument::KEY_FILE);
  EXPECT_EQ(parser.usage_msg_extra.size(), 1u);
}

TEST(ArgParserTest, UsageWithoutReplicaEndsWithTheRestoreLine) {
  // The program part of the usage is the test binary's name, so this expectation depends on the
  // name of the running program.
  const std::string usage = Parser("x").usage_text();
  EXPECT_TRUE(usage.starts_with("./ks_modules_common_tests\n       -1 (Full backup supported?"));
  // Without replica options, the usage text ends at the restore line followed by a blank line.
  EXPECT_TRUE(usage.ends_with("[ -i archive_to_patch ] (restore record ID)\n\n")) << usage;
}

TEST(ArgParserTest, GeneratedUsageSummary) {
  // The summary lists options in the order they were added, each in brackets with its metavar. It
  // wraps onto continuation lines indented to align after "usage: prog ".
  const std::string summary = full_parser().usage_summary("prog");
  EXPECT_TRUE(summary.starts_with("usage: prog [-1] [-2] [-t] [-b (arg)] [-i (arg)] [-d (arg)]\n"
                                  "            [-e (param:value,param:value, ...)] [-n (arg)] [-s (arg)] [-o]\n"))
      << summary;
  // The specific options come last, in the order full_parser added them.
  EXPECT_TRUE(summary.ends_with("\n            [-R (arg)] [-c] [-l] [-L] [-C (arg)] [-k (arg)]\n")) << summary;
}

TEST(ArgParserDeathTest, RejectionWritesUsageAndErrorThenEndsWithTwo) {
  // These become the arguments get_args reads; only the base name "prog" of the first word appears
  // in the summary and in the error prefix.
  set_process_arguments({"/usr/lib/kestrune/prog", "-b", "r", "-p", "-1"});
  const Parser parser = full_parser();
  // The death test runs get_args in a child process and checks exit status 2 and standard error.
  // The anchored pattern requires the summary first, with (.|\n)* spanning its wrapped lines, and
  // the error line last.
  EXPECT_EXIT((void)parser.get_args(), testing::ExitedWithCode(2),
              "^usage: prog \\[-1\\] \\[-2\\](.|\n)*\nprog: error: argument -p/--parallelism: expected one "
              "argument\n$");
  // Clears the process arguments so that later tests do not read this command line.
  set_process_arguments({});
}

// The expected text shows the layout: a header with the author and version, "usage: " plus
// usage_text, the standard group, then the specific group. Help starts at column 24, and a flag
// part too long for that column pushes its help onto the next line.
TEST(ArgParserTest, HelpText) {
  Parser parser = full_parser();
  const std::string expected =
      "This utility is the part of Kestrune project\n"
      "Author: Kestrune Team\n"
      "Version: 2.0\n"
      "usage: ./ks_modules_common_tests\n"
      "       -1 (Full backup supported? It returns 0 if yes)\n"
      "       -2 (Incremental or differential backup supported? It returns 0 if yes)\n"
      "       -a (Does module support archiving? It returns 0 if yes)\n"
      "       --autonomous (Autonomous mode supported? It returns 0 if yes)\n"
      "\n"
      "       Usual backup process:\n"
      "       -1 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory  [ -m media_server "
      "-T task_id | --autonomous ] -n archive_name [ -z compress_type ] [ -j ] [ -p parallelism ] [ -a ] (create "
      "full backup or make archiving with -a option)\n"
      "       -2 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory [ -m media_server "
      "-T task_id | --autonomous ] -n archive_name -s reference_snapshot [ -z compress_type ] [ -j ] [ -p "
      "parallelism ] (create incremental or differential backup)\n"
      "       -r record_id [ -m media_server | --autonomous ] [ -C crypto algorithm -k key_file ] [ -p "
      "parallelism ] -d destination_directory [ -i archive_to_patch ] (restore record ID)\n"
      "\n"
      "       Remote replication:\n"
      "       -A resource [ -C crypto algorithm -k key_file ] -d tmp_operation_directory -m media_server -T "
      "task_id -n archive_name [ -p parallelism ] (create replica)\n"
      "       -R record_id [ -C crypto algorithm -k key_file ] -d destination_resource -m media_server [ -p "
      "parallelism ] (apply remote replica)\n"
      "\n"
      "standard arguments:\n"
      "  -1, --full            Define full backup\n"
      "  -2, --incr            Define incremental or differential backup\n"
      "  -t, --check-client    Check the ability to run module\n"
      "                        'ks_modules_common_tests' on this client\n"
      "  -b (arg), --backup (arg)\n"
      "                        Performing a backup for the specified resource\n"
      "  -i (arg), --archive-to-patch (arg)\n"
      "                        Archive of the full backup, which is patched by a\n"
      "                        differential backup\n"
      "  -d (arg), --tmp-operation-directory (arg)\n"
      "                        Define absolute path to the temporary operating\n"
      "                        directory\n"
      "  -e (param:value,param:value, ...), --module-params (param:value,param:value, ...)\n"
      "                        Additional module parameters\n"
      "  -n (arg), --archive-name (arg)\n"
      "                        Define the name of the backup archive\n"
      "  -s (arg), --reference-snapshot (arg)\n"
      "                        Define absolute path to the archive of reference\n"
      "                        snapshot\n"
      "  -o, --restore-parameters\n"
      "                        Displaying additional resource parameters for\n"
      "                        restoring\n"
      "  -z (arg), --compress (arg)\n"
      "                        Define the compress type: (1: no compress, 2: fast, 3:\n"
      "                        optimal, 4: best)\n"
      "  -r (arg), --restore (arg)\n"
      "                        Performing a restore for the specified archive ID\n"
      "  -f (arg), --granular-list (arg)\n"
      "                        List of files for granular restore\n"
      "  -M (arg), --meta-file (arg)\n"
      "                        Define the name of meta-file or snapshot\n"
      "  -V, --version         Show module version\n"
      "  -a, --is-archiving-supported\n"
      "                        Delete the resource files after performing a backup?\n"
      "  --autonomous          Switch the module's operation mode to autonomous\n"
      "  --show-module-properties\n"
      "                        Show module properties\n"
      "  -p (arg), --parallelism (arg)\n"
      "                        Define the number of threads in which the operation\n"
      "                        will be performed\n"
      "  -m (arg), --media-server (arg)\n"
      "                        Define the media server ID\n"
      "  -T (arg), --task-id (arg)\n"
      "                        Define the task ID\n"
      "  -G (arg), --memory-threshold (arg)\n"
      "                        Define the memory threshold for KSFD utility\n"
      "  --dgst                Generate digital signature for the backup archive\n"
      "  -D, --is-dedup-supported\n"
      "                        Is client-side deduplication supported?\n"
      "  -j, --local-restrictions\n"
      "                        Use a local restriction list\n"
      "  -h, --help            This message\n"
      "\n"
      "specific arguments:\n"
      "  -A (arg), --create-replica (arg)\n"
      "                        Creating a replica of the specified resource\n"
      "  -R (arg), --apply-replica (arg)\n"
      "                        Applying a replica by record ID\n"
      "  -c, --list-headers    List headers, if module is not browsable\n"
      "  -l, --list-resources  List all resources at this client without headers, if\n"
      "                        module is not browsable\n"
      "  -L, --list-resources-with-headers\n"
      "                        List all resources at this client with headers, if\n"
      "                        module is not browsable\n"
      "  -C (arg), --crypto (arg)\n"
      "                        Define the crypto algorythm (depends on '-k' option)\n"
      "  -k (arg)              Define absolute path to the key file (depends on '-\u0421'\n"
      "                        option)\n";
  EXPECT_EQ(parser.help_text(), expected);
  // A second call must give the same text, so composing the help does not append the usage blocks
  // again.
  EXPECT_EQ(parser.help_text(), expected) << "a second call shows the same text";
  // Once help_text has run, a rejection shows the composed usage instead of the generated summary.
  EXPECT_EQ(parser.usage_summary("prog"), "usage: " + parser.usage_text() + "\n")
      << "after the help, rejections show the composed usage";
}

TEST(ArgParserTest, HelpWithoutSpecificOptionsHasNoSpecificSection) {
  // The default constructor's author appears in the header.
  Parser parser;
  const std::string help = parser.help_text();
  EXPECT_NE(help.find("Author: Kestrune Developer\n"), std::string::npos);
  // With no specific options added, there is no specific section, and the usage runs straight into
  // the standard arguments, ending with the help entry.
  EXPECT_EQ(help.find("specific arguments"), std::string::npos);
  EXPECT_NE(help.find("(restore record ID)\n\nstandard arguments:\n"), std::string::npos);
  EXPECT_TRUE(help.ends_with("  -h, --help            This message\n"));
}

}  // namespace
}  // namespace ks
