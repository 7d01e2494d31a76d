// The mail backup module: lists the mail server's accounts as resources, finds an account's
// directory through the server's administration protocol, writes and removes the stub files
// of granular restore, and restores accounts whole or message by message around the running
// server.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MailCLI/server.h"
#include "ks_module_communigate_pro_mail/mail_server_process.h"
#include "ks_module_communigate_pro_mail/server_life_cycle.h"
#include "ks_module_communigate_pro_mail/mailbox_lock.h"
#include "ks_module_communigate_pro_mail/records.h"
#include "ks_module_communigate_pro_mail/store_turn.h"
#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_module_communigate_pro_mail/storage/stub_filling.h"
#include "ks_modules_common/module.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

// Removes the empty stubs of each open directory (see clean_stub_directory) through its
// descriptor, where the stubs were written, logging each one cleaned; a directory no longer
// at its path gets a WARNING naming it (its stubs are still removed), one removed since is
// passed over.
void clean_stub_directories(const std::deque<StubDirectory>& directories);

// The value of `key` in a configuration or extra-options map as text: a plain YAML scalar as
// the file wrote it (a password written 0123 stays "0123", yes stays "yes"), a text as it is,
// anything else in its text form; empty when absent or null.
std::string option_text(const ks::OptionValue& options, std::string_view key);

// The options record of this module: what it supports, its configuration keys and defaults,
// and its extra options.
ks::KSModuleOptions module_options();

class CommunigateMailModule : public ks::KSModule {
 public:
  // Runs the framework's construction (which ends the process for help, version, queries and
  // refused configurations), then takes the server's address, port, administrator login and
  // password and the management script's path from the configuration. Throws
  // std::runtime_error (status 1) when the configured port is not an integer from 0 to 65535.
  explicit CommunigateMailModule(ks::KSModuleOptions options);

  // Whether the mail server runs, with its processes; see look_for_server.
  static ServerLookup get_cgserver_pid() { return look_for_server(); }

  // A new connection to the mail server, logged in. The code is KS_MODULE_NO_ERROR with a
  // usable server, or KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE after logging why (connection
  // failed, login refused). Throws for errors the module does not handle (status 1); the
  // port was checked at construction.
  std::pair<int, std::unique_ptr<mailcli::Server>> cg_connector();

  // The server's base directory from the first "BASEFOLDER=" or "BASEDIRECTORY=" line of the
  // management script, normalised; empty when the script has no such line. Ends the process
  // with status 1 after an ERROR when the script is no regular file of at most
  // kMaxManagementScriptSize bytes or cannot be read.
  std::string get_base_folder();

  // Copies the message of `data_file` whose delimiter keys are `message_id` and
  // `received_date` into `stub_file` (see the stub filler), and logs what became of the stub
  // as the deployment does for each of its stubs. Throws std::runtime_error with the reason
  // when the stub could not be filled.
  static void fill_stubs(const std::string& data_file, const std::string& stub_file,
                         const std::string& message_id, const std::string& received_date);

  // Plans the granular list that prepare_restore read into gr_info (WARNINGs name the lines
  // passed over, which are counted) and keeps the lines that prepare_restore appends to the
  // list: the data files that the archiver must restore only so that the stubs can be
  // filled. False, with nothing to append, when the list names no stub that can be planned
  // (after the WARNING that filling is not required when it names none at all).
  bool get_granular_restore_info();
  // The module adds the data files its stubs need to the granular list.
  bool appends_to_granular_list() const override { return true; }

  // The account directory of `user_email` in `domain`: base directory, domain location and
  // account location joined, symbolic links followed, absolute and normalised. Empty when no
  // connection or login was possible (already logged).
  std::string get_user_mailbox_path(const std::string& domain, const std::string& user_email);

  int list_headers() override;
  int list_resources() override;
  int check_client(bool verbose = false) override;
  ks::BackupData prepare_backup() override;
  int release_resource_after_backup() override;
  int prepare_restore() override;
  // Fills every restored stub; when any chosen stub is left unfilled, an ERROR counts them and
  // the return code (KS_MODULE_ERROR_WRONG_OPERATION) ends the run with status 1 once the
  // framework has run the release.
  int deployment() override;
  int release_resource_after_restore() override;
  // Waits for an archiver named with the snapshot directory that an earlier run, ended
  // before it, left running (see wait_for_archivers_of_snapshot).
  void wait_for_archivers_of_snapshot(const std::string& snapshot_directory) override;

 protected:
  std::string server_address;
  int server_port = mailcli::CLIConnector::DEFAULT_PORT;
  std::string admin_login;
  std::string admin_password;
  std::string cgate_management_script;
  std::optional<GranularInfo> gr_info;

 private:
  // Directories that hold stubs of this run, shared with the exit hook that cleans them when
  // the process ends without the release hook, and the account's lock, held until they are
  // clean.
  struct StubDirectories {
    // Held open from before their first stub is written (a deque: a directory being sliced
    // stays where it is while later ones are added).
    std::deque<StubDirectory> directories;
    bool cleaned = false;
    MailboxLock lock;
  };
  // This run's stub directories (made, and the exit hook registered, on first use).
  StubDirectories& stub_directories();
  // Opens the storage directory `directory` and adds it to the directories to clean. The
  // directory to slice into, or nullptr after a warning when it cannot be opened.
  StubDirectory* remember_stub_directory(const std::string& directory);
  // Whether the restore writes into the live store: the account directory recorded at backup
  // lies directly in the work directory, or the work directory (or a directory above it) is
  // the server's base directory or one of its directories that hold accounts (see
  // lies_in_live_store). kRefused, after an ERROR, when the base directory is unusable (the
  // script unreadable, no such line, lines that set different directories, or no absolute
  // path of an existing directory) and the server runs or pidof cannot tell; without a
  // running server that is only a WARNING and kNo.
  enum class InPlace { kNo, kYes, kRefused };
  InPlace restores_into_live_store(const std::string& recorded_path);
  // Takes the exclusive locks of every account the restore's settings (the recorded path
  // `recorded_path` and user_inboxes) and its granular list name, named in the run
  // directory as waiting for them meanwhile, and tells the life cycle which it holds.
  void hold_restore_accounts(const std::string& recorded_path);
  // Every archiver of this run is named before it starts, with its snapshot directories
  // (a backup's reference one too), the account directories `accounts` and a restore's work
  // directory `work_directory`: one left running by a run killed meanwhile is waited for by
  // the next run that needs any of them. In place through the turn (server_); otherwise
  // here, after an ERROR when the name can't be written (the archiver then never runs).
  [[nodiscard]] bool name_archiver(pid_t pid, ArchiverRecord::Operation operation,
                                   const std::vector<DirectoryIdentity>& accounts,
                                   const std::optional<DirectoryIdentity>& work_directory = std::nullopt);
  // The hold names of this run's snapshot directory, for an archiver's record.
  std::vector<std::string> snapshot_directory_names() const;
  // The bytes of the file `path` (see read_file_bytes); ends the process with status 1
  // after the ERROR "Unable to read <what> '<path>': <reason>" when it cannot be read.
  static std::string read_file_or_end(const std::string& path, std::string_view what, std::size_t max_size);
  // Reads the granular list through the framework's held file and opens the work directory
  // for the plan; KS_MODULE_ERROR_WRONG_OPERATION after an ERROR when either fails (a work
  // directory that does not exist is none: the plan then finds every data file absent).
  [[nodiscard]] int take_granular_inputs();
  // Appends the planned lines to the granular list through the held file and closes it;
  // KS_MODULE_ERROR_WRONG_OPERATION after an ERROR when that fails.
  [[nodiscard]] int extend_granular_list();
  // The WARNING of a granular restore whose stubs were not all filled because the deployment
  // did not run, or whose run a termination ended inside the fill or after it: the counts,
  // and the data file lines the run added to the list. Given once.
  void warn_unfilled_stubs() const;
  // The advice on the data file lines this run added to the granular list: "this run added
  // <n> data file line(s) to the granular list '<list>' ('<line>', ...): take them out
  // <when>, or the data files they name stay after that restore"; empty when it added none.
  std::string added_lines_advice(std::string_view when) const;

  std::shared_ptr<StubDirectories> stub_directories_;
  // The names of this run's archivers outside the turn, shared with the exit hook that
  // removes those of archivers that have ended.
  std::shared_ptr<ArchiverNames> archiver_names_;
  // The granular list as read before the restore went on.
  std::string granular_list_text_;
  // The lines get_granular_restore_info planned to append to the granular list.
  std::string granular_additions_;
  // Stub lines of the granular list that could not be planned: unfilled chosen messages.
  std::size_t skipped_stubs_ = 0;
  // Set by prepare_restore: the restore writes into the live store.
  bool in_place_ = false;
  // Set when prepare_restore has succeeded: the archiver runs next.
  bool restore_prepared_ = false;
  // How far the deployment's fill has gone, for a release that a termination runs in the
  // middle of it: the chosen stubs it fills (each once) and those it has filled so far.
  struct FillProgress {
    bool started = false;
    std::size_t chosen = 0;
    std::size_t filled = 0;
  };
  FillProgress fill_progress_;
  // Set once warn_unfilled_stubs has spoken.
  mutable bool fill_warned_ = false;
  // The advice on the lines this run added to the granular list, shared with the exit hook
  // that gives it when the run ends before the fill went through and nothing else gave it
  // (an archiver that failed, a termination before the archiver ran, a chain's restore that
  // is not the last). The hook may run after this module is gone.
  struct ListAdvice {
    std::string text;      // the WARNING, whole
    bool settled = false;  // given, or the fill went through
  };
  std::shared_ptr<ListAdvice> list_advice_ = std::make_shared<ListAdvice>();
  // The data files the fill opened (paths relative to the work directory) with the identity
  // they had then: the release removes a data file restored only for filling only while it
  // is still that file.
  std::map<std::string, FileIdentity> filled_data_files_;
  // The work directory as the granular plan walked from it: the fill and the removal walk
  // from the same directory. Not open before the plan, or without one.
  ks::UniqueFd work_fd_;
  // What the restore does to the mail server.
  MailServerLifeCycle server_;
  // An in-place restore holds every account its settings name exclusively against backups
  // and other restores until its release has ended.
  AccountLocks restore_lock_;
};

}  // namespace cgmail
