// Shell quoting: plain words stay bare, every other word survives a real /bin/sh intact.
#include "ks_modules_common/platform/shell_words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ks_modules_common/platform/process_runner.h"

namespace ks {
namespace {

TEST(ShellQuote, PlainWordsStayBareOthersAreSingleQuoted) {
  struct Case {
    const char* label;
    std::string word;
    std::string expected;
  };
  // "only a quote" shows the worst case: one ' becomes an empty quoted run, an escaped quote, and
  // another empty quoted run.
  const Case cases[] = {
      {"option", "-c", "-c"},
      {"path", "/opt/kestrune/bin/ksfd", "/opt/kestrune/bin/ksfd"},
      {"every plain character", "aZ09_@%+=:,./-", "aZ09_@%+=:,./-"},
      {"empty", "", "''"},
      {"blank", "a b", "'a b'"},
      {"single quote", "it's", "'it'\\''s'"},
      {"only a quote", "'", "''\\'''"},
      {"ampersands", "&&", "'&&'"},
      {"tilde", "~root", "'~root'"},
      {"backslash", "a\\ b", "'a\\ b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_quote(c.word), c.expected) << c.label;
}

TEST(ShellLine, SyntaxWordsStayBareVariableWordsAreQuoted) {
  ShellLine line;
  // The trailing empty variable word must still appear in the line as '', or the command would get
  // one argument fewer.
  line.add_syntax("cd").add("/a b").add_syntax("&&").add("ksfd").add("");
  EXPECT_EQ(line.str(), "cd '/a b' && ksfd ''");
  // words() gives the texts as passed, with no quoting applied.
  EXPECT_EQ(line.words(), (std::vector<std::string>{"cd", "/a b", "&&", "ksfd", ""}));
}

// Every hostile word must come out of the shell as exactly one argument, byte for byte,
// and none of them may run anything.
TEST(ShellLine, HostileWordsRoundTripThroughRealShell) {
  // A fresh directory per run holds the marker, so a file left by another run cannot look like an
  // injection.
  char dir_template[] = "/tmp/ks_quote_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string marker = std::string(dir_template) + "/injected";
  const std::vector<std::string> hostile = {
      "a b",          "tab\there",        "line\nbreak",       "'single'",
      "\"double\"",   "; touch " + marker, "&& touch " + marker, "$(touch " + marker + ")",
      "`touch " + marker + "`", "*",      "-leading-dash",     "",
      "back\\slash",  "$HOME",            "a|b>c<d",           "#comment",
      "\xff\xfe bytes", "}{)(",           "!bang",             "~",
  };
  ShellLine line;
  // The format %s\0 is reused for every remaining argument, so printf emits each word followed by
  // a NUL byte, which keeps word boundaries and empty words visible in the output.
  line.add("/usr/bin/printf").add("%s\\0");
  for (const std::string& word : hostile) line.add(word);

  ProcessOutcome outcome = run_shell(line.str(), /*capture_stdout=*/true);
  ASSERT_TRUE(outcome.success()) << line.str();
  std::string expected;
  for (const std::string& word : hostile) expected += word + '\0';
  // Byte-for-byte equality shows that each hostile word arrived as exactly one argument, neither
  // split nor merged.
  EXPECT_EQ(outcome.output, expected);
  // Any of the touch commands running would have created the marker.
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "an injected command ran";
  rmdir(dir_template);
}

}  // namespace
}  // namespace ks
