// The mail program's entry, configuration states, client check and resource listing, run
// whole against the stand-ins.
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "mail_fixture.h"
#include "probe_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;

// Expected outputs are read from the directory that KS_E2E_GOLDEN_DIR names at build time, so a
// changed help text must be changed in that file as well.
std::string golden(const std::string& name) { return read_file(fs::path(KS_E2E_GOLDEN_DIR) / name); }

// The help text with its free author line blanked out.
std::string without_author(std::string text) {
  // The searched text is 9 characters long, so at + 9 is the first character after "Author: ".
  std::size_t at = text.find("\nAuthor: ");
  // Keeps the "Author: " label and drops the rest of that line, so "x\nAuthor: XY\ny" becomes
  // "x\nAuthor: \ny". Without a later newline, find returns npos, the count overflows past the
  // end, and erase clamps it, clearing the text to its end.
  if (at != std::string::npos) text.erase(at + 9, text.find('\n', at + 1) - (at + 9));
  return text;
}

// A local port on which nothing listens.
int closed_port() {
  // The zeroed address leaves the port at 0, so bind lets the kernel pick a free loopback port,
  // which getsockname then reads back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname takes the buffer size in and writes the used size back, so the length must be a
  // variable.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket is closed and never listened on, so a connection to this port is refused.
  return ntohs(address.sin_port);
}

// Adds nothing to MailTest; it gives these tests their own suite name.
class MailEntryTest : public MailTest {};

TEST_F(MailEntryTest, HelpVersionPropertiesAndQueries) {
  std::error_code ignored;
  // Passing an error_code makes removal of an absent file a no-op instead of an exception, so the
  // queries below run with no configuration at all.
  fs::remove(fs::path(install_root()) / "etc" / "ks_module_communigate_pro_mail.conf", ignored);
  // Without any configuration file: help, version and the queries answer.
  RunResult help = run_mail({"-h"});
  EXPECT_EQ(help.status, 0);
  // Both sides drop the author line, so only the rest of the help text must match the golden file.
  EXPECT_EQ(without_author(help.out), without_author(golden("ks_module_communigate_pro_mail.help")));
  EXPECT_EQ(run_mail({}).out, help.out) << "an empty command line prints the help";

  RunResult version = run_mail({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "2.0\n");
  struct Query {
    const char* option;
    int status;
  };
  // Each query must print nothing. "--autonomous" is the only one that ends with status 3; the
  // others end with 0.
  for (Query query : {Query{"-1", 0}, Query{"-2", 0}, Query{"-D", 0}, Query{"--autonomous", 3}}) {
    RunResult result = run_mail({query.option});
    EXPECT_EQ(result.status, query.status) << query.option;
    EXPECT_EQ(result.out, "") << query.option;
  }

  // From here a configuration file exists for the properties listing.
  write_config(default_config());
  RunResult properties = run_mail({"--show-module-properties"});
  EXPECT_EQ(properties.status, 0);
  // The expected paths are built from the fixture's install root, so the text follows wherever the
  // fixture installs.
  const std::string etc = install_root() + "/etc/";
  EXPECT_EQ(properties.out,
            "Module properties:\n"
            "  - Does this module support full backup: [True]\n"
            "  - Does this module support incremental and differential backup: [True]\n"
            "  - Can this module view the client's file system: [False]\n"
            "  - Does this module support secure conversion of backups: [True]\n"
            "  - Does this module support deleting resource files: [False]\n"
            "  - Does this module support handling local restrictions: [True]\n"
            "  - Does this module support remote replication: [True]\n"
            "  - Does this module support working in the client's autonomous mode: [False]\n"
            "  - Only one data source backup operation is allowed at one time: [False]\n"
            "  - Does this module support granular file restore: [True]\n"
            "  - Location of the module configuration file: [" + etc + "ks_module_communigate_pro_mail.conf]\n"
            "  - A list of required configuration file options: [{'CG_server_address', 'admin_login', "
            "'admin_password', 'communigate_management_script'}]\n"
            "  - Location of the restriction list: [" + etc + "kestrune_restriction.list.communigate_pro_mail]\n\n");
}

TEST_F(MailEntryTest, ConfigurationStates) {
  // The account and the running server serve only the last row, "good"; the other rows end before
  // any listing.
  add_account("d1", "a");
  start_server();
  struct Row {
    const char* label;
    std::string config;  // empty: no file
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a text the standard error must hold
  };
  const std::string good = default_config();
  // Drops the key's whole line with its newline: with "a: 1\nb: 2\n" and key "a", at is 0, the
  // newline is at 4, and five characters go, leaving "b: 2\n". The key must be in the default
  // configuration, or erase throws std::out_of_range.
  auto without = [&](const std::string& key) {
    std::string text = good;
    std::size_t at = text.find(key + ":");
    text.erase(at, text.find('\n', at) + 1 - at);
    return text;
  };
  // Missing or unusable required settings end with status 2. A bad port or unusable arguments end
  // with status 1. Only the good row prints anything.
  const Row rows[] = {
      {"missing file", "", {"-c"}, 2, "", "was not found"},
      {"not YAML", "CG_server_address: [unclosed\n", {"-c"}, 2, "", "WARNING"},
      {"required key missing (it has a default)", without("communigate_management_script"), {"-l"}, 2, "",
       "the necessary information is missing"},
      {"required key false", without("admin_login") + "admin_login: off\n", {"-l"}, 2, "",
       "the necessary information is missing"},
      {"port not an integer", without("CG_server_port") + "CG_server_port: one-o-six\n", {"-l"}, 1, "",
       "ERROR: The configured CG_server_port is not an integer: 'one-o-six'"},
      // A bad port ends the run before the header or the client check's version line.
      {"port abc, listing with headers", without("CG_server_port") + "CG_server_port: abc\n", {"-L"}, 1, "",
       "ERROR: The configured CG_server_port is not an integer: 'abc'"},
      {"port abc, client check", without("CG_server_port") + "CG_server_port: abc\n", {"-t"}, 1, "",
       "ERROR: The configured CG_server_port is not an integer: 'abc'"},
      {"port out of range, headers", without("CG_server_port") + "CG_server_port: 70000\n", {"-c"}, 1, "",
       "ERROR: The configured CG_server_port is out of range: '70000'"},
      {"nothing selects an operation", good, {"-e", "file_slicing:t"}, 1, "",
       "Error during processing of the arguments passed to the module"},
      {"good", good, {"-L"}, 0, "USER_MAILBOX|DOMAIN\nd1/a.macnt|d1\n", ""},
  };
  // The config file changes row by row, while the server and account stay the same for every row.
  for (const Row& row : rows) {
    std::error_code ignored;
    // An empty config string stands for "no file", so the file is removed rather than written
    // empty.
    if (row.config.empty()) {
      fs::remove(fs::path(install_root()) / "etc" / "ks_module_communigate_pro_mail.conf", ignored);
    } else {
      write_config(row.config);
    }
    RunResult result = run_mail(row.args);
    EXPECT_EQ(result.status, row.status) << row.label << "\n" << result.err;
    EXPECT_EQ(result.out, row.out) << row.label;
    // find("") returns 0, so a row with an empty err places no demand on standard error.
    EXPECT_NE(result.err.find(row.err), std::string::npos) << row.label << "\n" << result.err;
  }
}

TEST_F(MailEntryTest, LoginAndPasswordTravelAsWritten) {
  start_server();
  std::string config = default_config();
  // 23 and 22 are the lengths of the two lines being replaced, so default_config must hold them
  // exactly as written.
  config.replace(config.find("admin_login: postmaster"), 23, "admin_login: yes");
  config.replace(config.find("admin_password: secret"), 22, "admin_password: 0123");
  write_config(config);
  RunResult result = run_mail({"-l"});
  EXPECT_EQ(result.status, 0) << result.err;
  // No account was added, so LISTDOMAINS returns no domain and no LISTACCOUNTS follows before
  // QUIT.
  EXPECT_EQ(received(), (std::vector<std::string>{"USER yes", "PASS 0123", "inline", "LISTDOMAINS", "QUIT"}));
  // The password value must not appear anywhere in standard error.
  EXPECT_EQ(result.err.find("0123"), std::string::npos) << "the password is never logged";
}

TEST_F(MailEntryTest, ClientCheck) {
  struct Row {
    const char* label;
    std::string script_head;  // empty: no script at all
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"good script", "BASEFOLDER=" + base_.string() + "\n", 0, ""},
      {"empty base line", "BASEFOLDER=\n", 0, ""},
      {"latin-1 comment", "# r\xe9pertoire\nBASEDIRECTORY=\"" + base_.string() + "\"\n", 0, ""},
      {"no base line", "START=1\n", 2, "ERROR: The module is unable to run on this client."},
      {"missing script", "", 1, "Unable to read the management script"},
  };
  for (const Row& row : rows) {
    if (row.script_head.empty()) {
      // The missing script gives status 1, not the 2 of a script that names no base line.
      fs::remove(script_path_);
    } else {
      write_script(row.script_head);
    }
    write_config(default_config());
    RunResult result = run_mail({"-t"});
    EXPECT_EQ(result.status, row.status) << row.label << "\n" << result.err;
    // The version line comes first in every row, whatever the status.
    EXPECT_EQ(result.out, "Module version: 2.0\n") << row.label;
    EXPECT_NE(result.err.find(row.err), std::string::npos) << row.label << "\n" << result.err;
    // The find check above passes for an empty err, so a row that expects success must also show
    // that standard error is empty.
    if (row.err.empty()) {
      EXPECT_EQ(result.err, "") << row.label;
    }
  }
}

// A script that would hold the run (a named pipe without a writer) or fill its memory (a link
// to /dev/zero, a huge file) is refused at once, before anything is read from it.
TEST_F(MailEntryTest, ManagementScriptThatIsNoBoundedRegularFileIsRefused) {
  struct Row {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Row rows[] = {
      {"named pipe without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0700), 0); },
       "it is not a regular file"},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "it is not a regular file"},
      {"larger than any script", [](const fs::path& p) {
         // resize_file pads the file with zero bytes to 4194305 bytes, one byte over the
         // 4194304-byte limit that the message names.
         write_file(p, "BASEFOLDER=/x\n");
         fs::resize_file(p, 4 * 1024 * 1024 + 1);
       },
       "it is larger than 4194304 bytes"},
  };
  write_config(default_config());
  for (const Row& row : rows) {
    // Each row replaces the script path, since mkfifo and create_symlink fail if the path already
    // exists.
    fs::remove(script_path_);
    row.make(script_path_);
    RunResult result = run(request({"-t"}), 20s);
    EXPECT_EQ(result.status, 1) << row.label << "\n" << result.err;
    // The version line is printed before the script is opened, so it appears even when the script
    // is refused.
    EXPECT_EQ(result.out, "Module version: 2.0\n") << row.label;
    EXPECT_NE(result.err.find("ERROR: Unable to read the management script '" + script_path_.string() + "': " +
                              row.reason),
              std::string::npos)
        << row.label << "\n" << result.err;
  }
}

TEST_F(MailEntryTest, ListingOfTwoDomains) {
  add_account("d1", "a");
  add_account("d1", "b");
  // The third argument sets the account's extension, which appears as "c.mdir" in the listing.
  add_account("d2", "c", "mdir");
  start_server();
  RunResult headers = run_mail({"-c"});
  EXPECT_EQ(headers.status, 0);
  EXPECT_EQ(headers.out, "USER_MAILBOX|DOMAIN\n");
  // -c prints only the header, without connecting.
  EXPECT_TRUE(received().empty()) << "the header needs no server";

  RunResult lines = run_mail({"-l"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, "d1/a.macnt|d1\nd1/b.macnt|d1\nd2/c.mdir|d2\n");
  EXPECT_EQ(lines.err, "");
  // One LISTACCOUNTS is sent per domain, in the order LISTDOMAINS returned them, and the session
  // ends with QUIT.
  EXPECT_EQ(received(), (std::vector<std::string>{"USER postmaster", "PASS secret", "inline", "LISTDOMAINS",
                                                  "LISTACCOUNTS d1", "LISTACCOUNTS d2", "QUIT"}));

  RunResult both = run_mail({"-L"});
  EXPECT_EQ(both.status, 0);
  // -L prints the header of -c followed by the lines of -l.
  EXPECT_EQ(both.out, "USER_MAILBOX|DOMAIN\nd1/a.macnt|d1\nd1/b.macnt|d1\nd2/c.mdir|d2\n");
}

TEST_F(MailEntryTest, OddRepliesRepeatedDomainsAndValuesThatAreNoText) {
  stand_in::ServerScript script;
  // The scripted replies answer, in turn, LISTDOMAINS and then the account lists of d1, d2 and the
  // repeated d1. "#5" is a number, not text.
  script.replies.push_back(stand_in::ScriptedReply::raw("200 (d1, #5, d2, d1)\r\n"));
  script.replies.push_back(stand_in::ScriptedReply::raw("200 {a=macnt;}\r\n"));
  script.replies.push_back(stand_in::ScriptedReply::raw("200 {}\r\n"));
  // The d1 that repeats gets this reply: "b" is listed, "n" holds a number and "x" holds an array,
  // and only "b" appears in the output.
  script.replies.push_back(stand_in::ScriptedReply::raw("200 {b=macnt;n=#3;x=(1);}\r\n"));
  start_server(script);
  RunResult result = run_mail({"-l"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "d1/b.macnt|d1\n") << "d1 keeps its place with the later reply; d2 has no account";
  EXPECT_NE(result.err.find("WARNING: Skipping a domain that is no text: 5"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("WARNING: Skipping account 'n' of domain 'd1': its value is no text: 3"),
            std::string::npos) << result.err;
}

TEST_F(MailEntryTest, ListingWithoutServerOrWithARefusedLogin) {
  // Nothing listens on the port, so the connect attempt fails with ECONNREFUSED (errno 111).
  write_config("CG_server_address: 127.0.0.1\nCG_server_port: " + std::to_string(closed_port()) +
               "\nadmin_login: a\nadmin_password: b\ncommunigate_management_script: " + script_path_.string() + "\n");
  RunResult nobody = run_mail({"-l"});
  EXPECT_EQ(nobody.status, 2);
  EXPECT_EQ(nobody.out, "");
  EXPECT_NE(nobody.err.find("ERROR: CommuniGate connection error. Reason: [Errno 111] Connection refused"),
            std::string::npos) << nobody.err;

  stand_in::ServerScript refusing;
  // The server answers PASS with code 515, which the program reports as a refused login.
  refusing.pass_codes = {"515"};
  start_server(refusing);
  RunResult refused = run_mail({"-L"});
  EXPECT_EQ(refused.status, 2);
  // With -L the header is already printed when the login fails, so the output holds it even though
  // the run ends with status 2.
  EXPECT_EQ(refused.out, "USER_MAILBOX|DOMAIN\n");
  EXPECT_NE(refused.err.find("ERROR: CommuniGate authentication error. Reason: Wrong username or password"),
            std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("ERROR: List resources ended with error code '2'"), std::string::npos) << refused.err;

  stand_in::ServerScript failing;
  // A 500 reply to a command after login ends the run with status 1, not the 2 of a failed
  // connection or login, and with no output.
  failing.replies.push_back(stand_in::ScriptedReply::raw("500 no way\r\n"));
  start_server(failing);
  RunResult command_refused = run_mail({"-l"});
  EXPECT_EQ(command_refused.status, 1);
  EXPECT_EQ(command_refused.out, "");
}

// A configuration path that holds something other than a file, and a port written in quotes,
// are named for what they are; the statuses stay those of a missing file and a bad port.
TEST_F(MailEntryTest, ConfigurationThatIsNoFileAndAQuotedPortAreNamedForWhatTheyAre) {
  const fs::path config = fs::path(install_root()) / "etc" / "ks_module_communigate_pro_mail.conf";
  // The last line of standard error, without the time stamp and program name before the level.
  auto last_message = [](const RunResult& result) {
    const std::vector<std::string> lines = result.err_lines();
    if (lines.empty()) return std::string();
    const std::size_t level = lines.back().find("ERROR: ");
    return level == std::string::npos ? lines.back() : lines.back().substr(level);
  };
  struct Row {
    const char* label;
    std::function<void()> make;
    int status;
    std::string warning;  // a whole line of standard error after its time stamp and name
    std::string error;    // the last line of standard error, from its level on
  };
  const std::string not_a_file = "WARNING: The module's configuration file '" + config.string() + "' is not a regular file.";
  const std::string no_values =
      "ERROR: There are no values for the required parameters '{'CG_server_address', 'admin_login', "
      "'admin_password', 'communigate_management_script'}' of the configuration file.";
  std::string quoted = default_config();
  const std::size_t port_at = quoted.find("CG_server_port: ");
  // Only the value part of the port line changes, up to but not including its newline, so the next
  // line stays in place.
  quoted.replace(port_at, quoted.find('\n', port_at) - port_at, "CG_server_port: \"106\"");
  const Row rows[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }, 2, not_a_file, no_values},
      {"directory", [&] { fs::create_directory(config); }, 2, not_a_file, no_values},
      {"link to a device", [&] { fs::create_symlink("/dev/null", config); }, 2, not_a_file, no_values},
      {"missing", [] {}, 2, "WARNING: The module's configuration file '" + config.string() + "' was not found.",
       no_values},
      {"quoted port", [&] { write_config(quoted); }, 1, "",
       "ERROR: The configured CG_server_port is written as text, not as a number: '106'"},
  };
  for (const Row& row : rows) {
    // The trace labels every failure in the row, including those raised inside make.
    SCOPED_TRACE(row.label);
    // remove_all also removes the directory that one row creates, which remove would refuse to do
    // if it had content.
    fs::remove_all(config);
    row.make();
    RunResult result = run(request({"-l"}), 20s);
    // Each row leaves its special file behind, so it is removed at once, before the next row's
    // make.
    fs::remove_all(config);
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.out, "");
    if (!row.warning.empty()) {
      const std::vector<std::string> lines = result.err_lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // Matching the end of the line after a space means the whole message must match, not just
        // part of it.
        return line.ends_with(" " + row.warning);
      })) << result.err;
    }
    EXPECT_EQ(last_message(result), row.error) << result.err;
  }
  // The rows leave no configuration file, so the default one is written back at the end.
  write_config(default_config());
}

}  // namespace
}  // namespace ks::e2e
