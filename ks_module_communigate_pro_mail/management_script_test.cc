// The management script's reading: the base-directory line, every setting of it, what else may
// give it a value, and the files the script sources.
#include "ks_module_communigate_pro_mail/management_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

namespace fs = std::filesystem;

// Tables check each reader of the management script against small scripts written inline: the
// first-line reading of the base directory, every setting and the first one that disagrees, the
// lines that name the variable otherwise, and the files a script sources with "/var/CG" as the
// base directory. Each row carries a label that is streamed into its expectations, so a failing
// row names itself. The fixture tests then write real files under a scratch directory and run
// base_folder_doubt on scripts that source them, so the message chain and the walk through sourced
// files are checked on disk.
TEST(BaseFolder, FirstMatchingLineOfTheScript) {
  struct Row {
    const char* label;
    std::string script;
    std::string expected;
  };
  // Only a line that begins with the name counts here, so in "leading blank does not count" the
  // indented /x line is passed over and the second line gives /y. Removing every "BASEFOLDER=" and
  // "BASEDIRECTORY=" from "BASEFOLDER=/a/BASEDIRECTORY=b" leaves "/a/b". An empty value normalises
  // to ".", and "/var/./x/../CG//" normalises to "/var/CG".
  const Row rows[] = {
      {"plain", "#!/bin/sh\nBASEFOLDER=/var/CommuniGate\n", "/var/CommuniGate"},
      {"other name", "BASEDIRECTORY=/srv/mail\n", "/srv/mail"},
      {"first of two wins", "BASEDIRECTORY=/one\nBASEFOLDER=/two\n", "/one"},
      {"empty value", "BASEFOLDER=\n", "."},
      {"empty value on the last line without line end", "BASEFOLDER=", "."},
      {"quoted, blank, trailing slash", "BASEFOLDER=\"/var/Communi Gate/\"\n", "/var/Communi Gate"},
      {"single quotes", "BASEFOLDER='/var/CG'\n", "/var/CG"},
      {"single quote without its pair stays", "BASEFOLDER='/var/CG\n", "'/var/CG"},
      {"leading blank does not count", "  BASEFOLDER=/x\nBASEFOLDER=/y\n", "/y"},
      {"export does not count", "export BASEFOLDER=/x\n", ""},
      {"other name inside the value", "BASEFOLDER=/a/BASEDIRECTORY=b\n", "/a/b"},
      {"CR LF line end", "BASEFOLDER=/var/CG\r\nX=1\r\n", "/var/CG"},
      {"lone CR line end", "X=1\rBASEFOLDER=/var/CG\rY=2", "/var/CG"},
      {"dot and dot-dot components", "BASEFOLDER=/var/./x/../CG//\n", "/var/CG"},
      {"8-bit bytes elsewhere in the script", "# r\xe9pertoire\nBASEFOLDER=/var/CG\n", "/var/CG"},
      {"no such line", "#!/bin/sh\nSTART=yes\n", ""},
      {"lower case name", "basefolder=/x\n", ""},
  };
  // A row whose value differs from its expected reading fails under its own label, and the loop
  // goes on to the rest.
  for (const Row& row : rows) EXPECT_EQ(base_folder_from_script(row.script), row.expected) << row.label;
}

TEST(BaseFolder, EverySettingOfTheScriptInTheReadersForm) {
  struct Row {
    const char* label;
    std::string script;
    std::vector<std::string> settings;
    std::string other;  // other_base_folder_setting's directory against the first line's reading
  };
  // In "a stale line, then a guarded one" the first-line reading is /old, so the first setting
  // that differs is /var/CG. In "the same directory spelled twice", "/var/./CG/" normalises to
  // "/var/CG" and so does not differ. A longer name such as OLD_BASEFOLDER, a commented line and a
  // "$BASEFOLDER" use are not settings.
  const Row rows[] = {
      {"one line", "#!/bin/sh\nBASEFOLDER=/var/CG\n", {"/var/CG"}, ""},
      {"the same directory spelled twice", "BASEFOLDER=/var/CG\nBASEDIRECTORY=\"/var/./CG/\"\n",
       {"/var/CG", "/var/CG"}, ""},
      {"a stale line, then a guarded one", "BASEFOLDER=/old\n[ -d /var/CG ] && BASEFOLDER=/var/CG\n",
       {"/old", "/var/CG"}, "/var/CG"},
      {"an indented line", "BASEFOLDER=/var/CG\nif true; then\n  BASEFOLDER=/srv/CG\nfi\n",
       {"/var/CG", "/srv/CG"}, "/srv/CG"},
      {"an exported one", "BASEFOLDER=/var/CG\nexport BASEFOLDER=/srv/CG\n", {"/var/CG", "/srv/CG"}, "/srv/CG"},
      {"the other name, after a semicolon", "BASEFOLDER=/var/CG\nX=1;BASEDIRECTORY=/srv\n", {"/var/CG", "/srv"},
       "/srv"},
      {"comments do not count", "BASEFOLDER=/var/CG\n# BASEFOLDER=/old\n  #BASEFOLDER=/older\n", {"/var/CG"}, ""},
      {"a longer name does not count", "BASEFOLDER=/var/CG\nOLD_BASEFOLDER=/old\nXBASEDIRECTORY=/x\n",
       {"/var/CG"}, ""},
      {"a use of the value does not count", "BASEFOLDER=/var/CG\ncd \"$BASEFOLDER\"\n", {"/var/CG"}, ""},
      {"no line", "START=yes\n", {}, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(base_folder_settings(row.script), row.settings) << row.label;
    // The reference directory is the first-line reading of the same script, so other is empty
    // whenever every setting normalises to that value.
    EXPECT_EQ(other_base_folder_setting(row.script, base_folder_from_script(row.script)).directory, row.other)
        << row.label;
  }
}

// A setting that names another directory is shown by its whole line: what the reader takes
// as its value may hold the rest of a shell command.
TEST(BaseFolder, AnotherSettingIsShownByItsLine) {
  struct Row {
    const char* label;
    std::string script;
    OtherBaseFolder other;
  };
  // The first row shows why the line is kept: the value read after the name runs to the line's
  // end, "/var; fi", and only the whole line shows what the shell runs. In the second, the tab,
  // blank and CR are trimmed from the line and the commented /old line is passed over. The third
  // expects a default OtherBaseFolder, both fields empty.
  const Row rows[] = {
      {"the end of a block on the line", "BASEFOLDER=/var/CG\nif [ -d /var ]; then BASEFOLDER=/var; fi\n",
       {"/var; fi", "if [ -d /var ]; then BASEFOLDER=/var; fi"}},
      {"indented, after a comment", "BASEFOLDER=/var/CG\n# BASEFOLDER=/old\n\t BASEDIRECTORY=/srv \r\n",
       {"/srv", "BASEDIRECTORY=/srv"}},
      {"the same directory spelled twice", "BASEFOLDER=/var/CG\nexport BASEFOLDER=\"/var/CG/\"\n", {}},
  };
  for (const Row& row : rows) {
    const OtherBaseFolder other = other_base_folder_setting(row.script, base_folder_from_script(row.script));
    EXPECT_EQ(other.directory, row.other.directory) << row.label;
    EXPECT_EQ(other.line, row.other.line) << row.label;
  }
}

// Where the shell may give the base directory a value that no setting shows.
TEST(BaseFolder, ANameOutsideTheSettingsIsFound) {
  struct Row {
    const char* label;
    std::string script;
    std::string line;  // the line found, or empty
  };
  // The first row holds every form that must not be reported: a comment mentioning read, export,
  // readonly, "$NAME", "${NAME}", "${NAME%/}", "${#NAME}", the longer name BASEFOLDER_OLD and a
  // guarded setting, so the result is empty. Each other row expects the first line, as it stands,
  // where the shell may give a value that no setting shows.
  const Row rows[] = {
      {"settings and reads only",
       "#!/bin/sh\nBASEFOLDER=/var/CG\n# read BASEFOLDER from the defaults\nexport BASEFOLDER\nreadonly BASEDIRECTORY\n"
       "cd \"$BASEFOLDER\" && exec \"${BASEFOLDER}/bin\" --base ${BASEFOLDER%/} ${#BASEDIRECTORY} $BASEFOLDER_OLD\n"
       "[ -d /srv ] && BASEDIRECTORY=/srv\n",
       ""},
      {"a word read into it", "BASEFOLDER=/old\nread BASEFOLDER </etc/base\n", "read BASEFOLDER </etc/base"},
      {"a loop over it", "BASEFOLDER=/old\nfor BASEFOLDER in /var/CG; do :; done\n",
       "for BASEFOLDER in /var/CG; do :; done"},
      {"a default given in an expansion", "BASEFOLDER=\nX=${BASEFOLDER:=/var/CG}\n", "X=${BASEFOLDER:=/var/CG}"},
      {"a default without the colon", "X=${BASEDIRECTORY=/srv}\n", "X=${BASEDIRECTORY=/srv}"},
      {"added to", "BASEFOLDER=/var\nBASEFOLDER+=/CG\n", "BASEFOLDER+=/CG"},
      {"a second setting on a line", "BASEFOLDER=/old; BASEFOLDER=/var/CG\n", "BASEFOLDER=/old; BASEFOLDER=/var/CG"},
      {"unset", "BASEFOLDER=/var/CG\nunset BASEFOLDER\n", "unset BASEFOLDER"},
  };
  for (const Row& row : rows) EXPECT_EQ(base_folder_named_otherwise(row.script), row.line) << row.label;
}

TEST(BaseFolder, TheFilesTheScriptSourcesAreThoseAtACommandsStart) {
  struct Row {
    const char* label;
    std::string script;
    std::vector<std::string> paths;
    std::string unknown;
  };
  // The repeated ". /etc/a" at the end shows that each path is listed once, and "X=1 . /etc/e"
  // shows a dot after an assignment. In "another variable", /etc/a is still listed, but only the
  // first line that can't be told is reported, so "$HOME/x" on the next line is not. A backslash
  // continuation is not joined, so ". \" is itself the unknown line.
  const Row rows[] = {
      {"each form of a command's start",
       ". /etc/a\nsource '/etc/b'\n[ -r /etc/c ] && . \"/etc/c\"\nif true; then . /etc/d; fi\nX=1 . /etc/e\n. /etc/a\n",
       {"/etc/a", "/etc/b", "/etc/c", "/etc/d", "/etc/e"}, ""},
      {"the base directory's names", ". $BASEFOLDER/Startup.sh\nsource \"${BASEDIRECTORY}/x\"\n",
       {"/var/CG/Startup.sh", "/var/CG/x"}, ""},
      {"a dot that is an argument", "cd . && find . -name x\necho source /etc/x\n", {}, ""},
      {"comments", "# . /etc/x\n", {}, ""},
      {"another variable", ". /etc/a\n. \"$CONF\"\n. $HOME/x\n", {"/etc/a"}, ". \"$CONF\""},
      {"a relative path", ". ./functions\n", {}, ". ./functions"},
      {"a pattern", "for f in /etc/x.d/*; do . /etc/x.d/*; done\n", {}, "for f in /etc/x.d/*; do . /etc/x.d/*; done"},
      {"nothing after the dot", ". \\\n  /etc/x\n", {}, ". \\"},
  };
  for (const Row& row : rows) {
    // "/var/CG" replaces "$BASEFOLDER" and "${BASEDIRECTORY}" in the second row's paths.
    const SourcedFiles sourced = sourced_files(row.script, "/var/CG");
    EXPECT_EQ(sourced.paths, row.paths) << row.label;
    EXPECT_EQ(sourced.unknown, row.unknown) << row.label;
  }
}

// work_ is initialised from scratch_ and is declared after it; members are built in declaration
// order, so swapping them would call path() on an object not yet constructed.
class SourcedScriptTest : public ::testing::Test {
 protected:
  ks::fixtures::ScratchDir scratch_;
  const fs::path work_ = scratch_.path();
};

// A file the management script sources may set the base directory; it is read as the
// script is, and so is what it sources by a path that can be told.
TEST_F(SourcedScriptTest, AFileTheScriptSourcesIsJudgedAsTheScriptIs) {
  // The base directory exists on disk, so "$BASEFOLDER/Startup.sh" expands to a file that can be
  // read.
  const std::string base = (work_ / "base").string();
  fs::create_directories(base);
  const fs::path etc = work_ / "etc";
  // "unreadable" is a directory, so the bounded read refuses it as not a regular file.
  fs::create_directories(etc / "unreadable");
  // Its trailing slash normalises away, so this setting names base and raises no doubt.
  ks::fixtures::write_file(etc / "same", "BASEFOLDER=" + base + "/\nX=1\n");
  ks::fixtures::write_file(etc / "other", "BASEFOLDER=/old\n");
  ks::fixtures::write_file(etc / "reads", "read BASEFOLDER </x\n");
  // The hook loop sources "$hook", a path that can't be told, and inside a sourced file this is
  // not followed; its second line sources "same", which agrees, so the row expects no doubt.
  ks::fixtures::write_file(etc / "library", "for hook in $(ls /x.d); do . $hook; done\n. " + (etc / "same").string() +
                                              "\n");
  ks::fixtures::write_file(etc / "nested", ". " + (etc / "other").string() + "\n");
  // A file that sources itself; the row expects no doubt, so the walk must end on this cycle.
  ks::fixtures::write_file(etc / "loop", ". " + (etc / "loop").string() + "\n");
  ks::fixtures::write_file(work_ / "base" / "Startup.sh", "BASEDIRECTORY=/old\n");
  const std::string script = "BASEFOLDER=" + base + "\n";
  // Appends a guarded "[ -f F ] && . F" line to the base script, so the dot follows "&&" at a
  // command's start and names F by an absolute path.
  auto sources = [&](const fs::path& file) { return script + "[ -f " + file.string() + " ] && . " + file.string() + "\n"; };
  struct Row {
    const char* label;
    std::string script;
    std::string doubt;
  };
  // Each level of sourcing adds "sources 'F', which" to the message, as in the nested row. A file
  // that is not there gives no doubt. A path that can't be told is reported when the management
  // script itself sources it, unlike inside "library".
  const Row rows[] = {
      {"none", script, ""},
      {"one that sets the same directory", sources(etc / "same"), ""},
      {"one that is not there", sources(etc / "gone"), ""},
      {"a library that takes in hooks by a variable", sources(etc / "library"), ""},
      {"one that sources itself", sources(etc / "loop"), ""},
      {"one that sets another", sources(etc / "other"),
       "sources '" + (etc / "other").string() +
           "', which sets the base directory otherwise in the line 'BASEFOLDER=/old'"},
      {"one that reads it", sources(etc / "reads"),
       "sources '" + (etc / "reads").string() +
           "', which names the base directory in a way that only the shell can follow: 'read BASEFOLDER </x'"},
      {"one that sources one that sets another", sources(etc / "nested"),
       "sources '" + (etc / "nested").string() + "', which sources '" + (etc / "other").string() +
           "', which sets the base directory otherwise in the line 'BASEFOLDER=/old'"},
      {"one in the base directory", script + ". $BASEFOLDER/Startup.sh\n",
       "sources '" + base + "/Startup.sh', which sets the base directory otherwise in the line 'BASEDIRECTORY=/old'"},
      {"one that can't be read", sources(etc / "unreadable"),
       "sources '" + (etc / "unreadable").string() + "', which could not be read: it is not a regular file"},
      {"one by another variable", script + ". \"$DEFAULTS\"\n",
       "sources a file that only the shell can tell: '. \"$DEFAULTS\"'"},
      {"the name read by the script itself", script + "read BASEFOLDER </x\n",
       "names the base directory in a way that only the shell can follow: 'read BASEFOLDER </x'"},
  };
  // base is passed as the directory the script's first line names, so only disagreement with it
  // counts.
  for (const Row& row : rows) EXPECT_EQ(base_folder_doubt(row.script, base), row.doubt) << row.label;
}

}  // namespace
}  // namespace cgmail
