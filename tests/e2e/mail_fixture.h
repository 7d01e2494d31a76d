// The whole-program bench of the mail program: a mail server stand-in (administration port in
// this process, a management script and a fake server process named CGServer), a mail tree
// under a base directory, the archiver stand-in, and the program's one configuration file.
//
// The configuration file's path is fixed when the program is built, so every test of this
// bench rewrites it (atomically) and the tests run one at a time (a ctest resource lock).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "tools/cli_server.h"

struct archive;  // libarchive's handle

namespace ks::e2e {

std::string mail_program();

// One message of the sample account: the stub that names it (relative to the account
// directory) and its bytes as the storage holds them, delimiter line included.
struct SampleMessage {
  std::string stub;
  std::string text;
};

// Writes an account with one storage of each format (INBOX.mslc with two data files,
// INBOX.mbox, INBOX.mb4, INBOX.mdir) and a storage that is no INBOX (Sent.mslc), with 8-bit
// bytes and CR LF line ends in places; returns the messages that get stubs.
std::vector<SampleMessage> write_sample_account(const std::filesystem::path& account);

// Every regular file below `root` (relative name -> bytes); links and directories are listed
// with a marker instead of contents.
std::map<std::string, std::string> tree_contents(const std::filesystem::path& root);

// The value of the "MODULE SETTING:<name>:" line of a backup's output; empty when absent.
std::string module_setting(const RunResult& result, const std::string& name);

// True when a stub file (".kscp") lies anywhere below `root`.
bool holds_stub(const std::filesystem::path& root);

// Runs the system's `program` with `args` (as the test's own account, with the system's
// PATH); its status.
int system_command(const std::string& program, const std::vector<std::string>& args);

// Writes to `out` (pax format) every member of the tar `in`, its data included, then lets
// `add` write more members to the open writer; throws when either tar cannot be opened.
void copy_tar_adding(const std::filesystem::path& in, const std::filesystem::path& out,
                     const std::function<void(archive* writer)>& add);

// How often `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text);

// `env` with the entries of `more` added or replaced.
std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more);

// The mail server's waits shortened through the test seams (an inline variable, so a test's
// own settings made from it are set up after it).
inline const std::map<std::string, std::string> kShortWaits = {{"KS_TEST_SEAM_CG_STOP_GRACE_MS", "300"},
                                                               {"KS_TEST_SEAM_CG_KILL_GRACE_MS", "5000"},
                                                               {"KS_TEST_SEAM_CG_START_WATCH_MS", "5000"},
                                                               {"KS_TEST_SEAM_CG_START_SETTLE_MS", "300"}};

// The management script stand-in's events of one stop and one start of a running server.
inline const std::vector<std::string> kStoppedAndStarted = {"stop absent running", "start absent stopped"};

class MailTest : public ::testing::Test {
 protected:
  MailTest();
  ~MailTest() override;

  // Writes the program's configuration file as given.
  void write_config(const std::string& yaml);
  // A configuration for the stand-in server of this test (its port once started, else port 1,
  // where nothing listens) with the test's management script.
  std::string default_config() const;
  // Writes the management script: `head` (its base directory line, or anything else), then
  // the stand-in's stop and start actions.
  void write_script(const std::string& head);
  // Starts the administration port stand-in on `fixture_` (and `script`'s other settings).
  void start_server(stand_in::ServerScript script = {});
  // Starts the fake mail server process; returns its pid.
  pid_t start_fake_server();
  // Kills every fake server this test started, the pid file's or not, and every process that
  // carries this test's stand-in settings; the destructor does so too.
  void end_stand_ins();
  // The archivers (not the programs that start them, which carry the same environment)
  // waiting at `gate` (KSFD_STANDIN_GATE).
  static std::vector<pid_t> archivers_at(const std::filesystem::path& gate);

  // Adds a domain (location "Domains/<domain>" below the base directory) when new, and an
  // account "<name>.<extension>" with that location in it; returns the account directory.
  std::filesystem::path add_account(const std::string& domain, const std::string& name,
                                    const std::string& extension = "macnt");

  // The words of a full backup of `resource` into archive `name`, then `extra`.
  std::vector<std::string> backup_args(const std::string& resource, const std::vector<std::string>& extra = {},
                                       const std::string& name = "arch") const;
  // The words of a restore of archive `name` (its snapshot tar in work_) into `target`.
  std::vector<std::string> restore_args(const std::string& target, const std::vector<std::string>& extra = {},
                                        const std::string& name = "arch") const;
  // The archive the stand-in made for `name`.
  std::filesystem::path archive_path(const std::string& name = "arch") const;

  RunRequest request(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env = {}) const;
  RunResult run_mail(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env = {});
  // Backs up `resource` into the work directory (its snapshot tar "arch.snap") and returns the
  // module settings it printed as the items of a restore's -e text:
  // "user_mailbox_path:...,user_inboxes:...".
  std::string back_up_for_restore(const std::string& resource);

  // Lines the stand-in administration port received, and the management script's events.
  std::vector<std::string> received() const;
  std::vector<std::string> events() const;

  TempDir dir_{"mail"};
  std::filesystem::path base_;  // the mail server's base directory
  std::string work_;            // a work directory, created
  std::filesystem::path script_path_;
  std::filesystem::path pid_file_;
  stand_in::LookupFixture fixture_;
  std::unique_ptr<stand_in::CliServer> server_;
  std::map<std::string, std::string> env_;
};

// The bench with an account d1/u holding a storage of each format, backed up with slicing
// into the archive "arch" (its snapshot tar kept as arch.snap.keep beside the work
// directory), and the settings a restore of it needs.
class MailBackedUpTest : public MailTest {
 protected:
  MailBackedUpTest();

  std::filesystem::path account_;
  std::vector<SampleMessage> messages_;
  // "user_mailbox_path:...,user_inboxes:..." as the backup printed them.
  std::string settings_;
};

}  // namespace ks::e2e
