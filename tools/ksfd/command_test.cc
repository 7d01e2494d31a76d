// The stand-in archiver accepts exactly the framework's word lists and refuses the rest.
#include "command.h"

#include <gtest/gtest.h>

#include "invocation_log.h"

namespace ksfd_standin {
namespace {

// Splits at each single blank, so two blanks in a row would give an empty word; every line here
// uses single blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  size_t start = 0;
  for (;;) {
    size_t blank = line.find(' ', start);
    result.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) return result;
    start = blank + 1;
  }
}

TEST(ParseCommand, AcceptsEveryOperationAndMode) {
  struct Case {
    const char* label;
    const char* line;
    Operation operation;
    bool local;
  };
  // Each line keeps the parser's fixed flag order. "local make, everything" uses every optional
  // group at once, including "-G -1", a negative number that the parser accepts.
  const Case cases[] = {
      {"remote make", "-c a,b -p 1 -N arch -M ms -T t1 -s /k/task_secret_t1 -x /k/s.pem,/k/m -m /w/a.meta -a sha1 -5 -b 16384",
       Operation::kMake, false},
      {"local make, everything", "-c a -p 2 -n /w/a.ksfd -g /w/a.signature --passin /k/m --sign /k/s -X /w/list -m /w/a.meta --numeric-owner -S /w/r.meta -C aes -k /k/f -z best -G -1 -a md5 -2 -b 4096",
       Operation::kMake, true},
      {"remote update", "--add a -p 1 -U rec -M ms -a sha1 -5 -b 16384", Operation::kUpdate, false},
      {"local update", "--add a -p 1 -u /w/a.ksfd -g /s --passin /k --sign /p -a sha1 -5 -b 1", Operation::kUpdate, true},
      {"remote unpack", "-p 1 -R rec -m /w/a.meta -M ms -T t -s /k/t -d /w -a sha1 -5 -b 16384", Operation::kUnpack, false},
      {"local unpack", "-p 1 -r /w/a.ksfd -d /w -z fast -a sha1 -5 -b 16384", Operation::kUnpack, true},
      {"remote granular", "-p 1 -R rec -f /w/list -m /w/a.meta -M ms -T t -s /k/t -d /w -a sha1 -5 -b 1",
       Operation::kGranularRestore, false},
      {"local granular", "-p 1 -r /w/a.ksfd -f /w/list -d /w -a sha1 -5 -b 1", Operation::kGranularRestore, true},
      {"list meta", "-l /w/a.meta -v 1", Operation::kList, true},
      {"list meta, names only", "-l /w/a.meta", Operation::kList, true},
      {"list record", "-L rec -M ms", Operation::kList, false},
  };
  for (const Case& c : cases) {
    Command command;
    EXPECT_EQ(parse_command(words(c.line), command), "") << c.label;
    EXPECT_EQ(command.operation, c.operation) << c.label;
    EXPECT_EQ(command.archive.local, c.local) << c.label;
  }
  Command alone;
  // No words at all is accepted as the tool path alone.
  EXPECT_EQ(parse_command({}, alone), "");
  EXPECT_TRUE(alone.list_nothing);
}

TEST(ParseCommand, RefusesWordListsOutsideTheGrammar) {
  // Each case breaks one rule. In "groups out of order", -a comes where the required -m is read.
  // "remote make without task" lacks -T after -M. "empty resource list" gives -c an empty value.
  // "bad listing level" uses a level other than 1.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"unknown operation", {"-q"}},
      {"empty resource list", {"-c", "", "-p", "1", "-n", "/a", "-m", "/m", "-a", "x", "-5", "-b", "1"}},
      {"groups out of order", words("-c a -p 1 -n /a -a sha1 -m /m -5 -b 1")},
      {"missing hash length", words("-c a -p 1 -n /a -m /m -a sha1 -b 1")},
      {"parallelism zero", words("-p 0 -r /a -d /w -a sha1 -5 -b 1")},
      {"bad compression", words("-p 1 -r /a -d /w -z fastest -a sha1 -5 -b 1")},
      {"trailing word", words("-L rec -M ms extra")},
      {"remote make without task", words("-c a -p 1 -N n -M ms -m /m -a s -5 -b 1")},
      {"bad listing level", words("-l /m -v 2")},
  };
  for (const auto& [label, args] : cases) {
    Command command;
    EXPECT_NE(parse_command(args, command), "") << label;
  }
}

// A restore list is read as the restore plan reads its granular list: any of the three line
// ends, white space at either end of a line taken off, lines left empty skipped; white space
// inside a name, and other control bytes, stay.
TEST(RestoreListNames, ReadAsTheRestorePlanReadsTheList) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> names;
  };
  // "\n \n\r\n\t\r\na" yields only "a": the blank, empty and tab-only lines are skipped, and
  // "\r\n" counts as one line end, not two.
  const Case cases[] = {
      {"line feeds", "a/b\nc\n", {"a/b", "c"}},
      {"CR LF line ends", "a/b/\r\nc\r\n", {"a/b/", "c"}},
      {"lone CR line ends", "a\rb", {"a", "b"}},
      {"white space at either end", " \ta/b \v\f\n\tc\t\n", {"a/b", "c"}},
      {"blank and empty lines", "\n \n\r\n\t\r\na", {"a"}},
      {"white space inside a name", "a b/c d\n", {"a b/c d"}},
      {"other control bytes stay", "\x01a\x1b\n", {"\x01a\x1b"}},
      {"no text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(restore_list_names(c.text), c.names);
  }
}

TEST(InvocationLog, WordsRoundTrip) {
  // The words cover the empty word, a blank, a bare percent sign, text that already looks encoded
  // ("%41" must come back as "%41", not "A"), a line feed and a byte above 0x7F.
  const std::vector<std::string> hostile = {"", "a b", "%", "%41", "line\nfeed", "\xff", "plain-/.,"};
  for (const std::string& word : hostile) {
    std::string encoded = encode_word(word);
    EXPECT_EQ(encoded.find_first_of(" \n"), std::string::npos) << word;
    EXPECT_EQ(decode_word(encoded), word) << word;
  }
}

}  // namespace
}  // namespace ksfd_standin
