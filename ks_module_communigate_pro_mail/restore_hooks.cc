// The restore side of the mail module: widens a granular list with the storage data files its
// stubs need, stops the mail server before a restore into the live account, fills the
// restored stubs with their messages, removes what was restored only for filling, and starts
// the server again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ks_module_communigate_pro_mail/account_location.h"
#include "ks_module_communigate_pro_mail/communigate_mail_module.h"
#include "ks_module_communigate_pro_mail/granular_list.h"
#include "ks_module_communigate_pro_mail/mail_server_process.h"
#include "ks_module_communigate_pro_mail/resource_text.h"
#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_module_communigate_pro_mail/storage/stub_filling.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/bounded_file.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/test_seams.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"
#include "ks_modules_common/utils/ksfd_wrapper.h"

namespace cgmail {

using Codes = ks::KSCodes;

namespace {

// Removes the empty stubs of the directory `item` below the open work directory `work_fd`
// (named `work_directory`), but those named in `kept`. A directory that is missing or no
// directory is passed over without a message, as the shell's removal would find nothing there.
void clean_stub_directory_below(int work_fd, const std::string& work_directory, const std::string& item,
                                const std::set<std::string>& kept = {}) {
  const ks::DirectoryWalk walk = ks::open_directory_below(work_fd, ks::path_components(item));
  const std::string shown = ks::join_path(work_directory, item);
  if (walk.reached()) {
    (void)clean_stub_directory(walk.fd.get(), shown, nullptr, kept);
  } else if (walk.stop == ks::WalkStop::kLink) {
    KS_LOG_WARNING("Skipping the stub files of '{}': {}", shown, walk.reason(work_directory));
  } else if (walk.stop == ks::WalkStop::kFailed && work_fd >= 0) {
    KS_LOG_WARNING("Unable to remove the stub files of '{}': {}", shown, walk.reason(work_directory));
  }
}

// The identities of the directories among `paths` that exist, each once.
std::vector<DirectoryIdentity> existing_identities(const std::vector<std::string>& paths) {
  std::vector<DirectoryIdentity> identities;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const DirectoryIdentity identity{st.st_dev, st.st_ino};
    if (std::find(identities.begin(), identities.end(), identity) == identities.end()) identities.push_back(identity);
  }
  return identities;
}

// The identity of the directory `path`; nothing when it is no directory.
std::optional<DirectoryIdentity> directory_identity(const std::string& path) {
  const std::vector<DirectoryIdentity> found = existing_identities({path});
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The directory from which the fill and the removal walk to the granular plan's files: the
// one the plan walked from, or, when it could not be opened then (the archiver made it), the
// work directory opened now into `fresh`.
int granular_walk_root(const ks::UniqueFd& planned, const std::string& work_directory, ks::UniqueFd& fresh) {
  if (planned.is_open()) return planned.get();
  fresh = open_work_directory(work_directory);
  return fresh.get();
}

// True for the last restore of a chain, the one that ends with the release.
bool last_of_chain(const ks::OptionValue& extra_options) {
  const ks::OptionValue* last = extra_options.find("last");
  return last != nullptr && last->truthy();
}

// Logs what became of the stub `stub_path` that was to be filled from `data_path`: a message
// not found or a link on the way as a WARNING, a failure as an ERROR. False when it failed.
bool report_stub_fill(const std::string& stub_path, const std::string& data_path, const StubFillResult& result) {
  switch (result.outcome) {
    case StubFillOutcome::kFilled:
      return true;
    case StubFillOutcome::kNotFound:
      KS_LOG_WARNING("The message of the stub '{}' was not found in '{}'", stub_path, data_path);
      return true;
    case StubFillOutcome::kSkipped:
      KS_LOG_WARNING("Skipping the stub '{}': {}", stub_path, result.reason);
      return true;
    case StubFillOutcome::kFailed:
      break;
  }
  KS_LOG_ERROR("The stub '{}' could not be filled: {}", stub_path, result.reason);
  return false;
}

// Items grouped by the reason that stopped them, in the order the reasons first came, each
// group with its first item and its number: a directory swapped for a link, or a data file
// that is missing, stops everything behind it for one reason, and one line says so for all.
class ReasonGroups {
 public:
  struct Group {
    std::string reason;
    std::string first;
    std::size_t count = 0;
  };
  void add(const std::string& reason, const std::string& item) {
    auto [slot, added] = index_.try_emplace(reason, groups_.size());
    if (added) groups_.push_back(Group{reason, item, 0});
    ++groups_[slot->second].count;
  }
  const std::vector<Group>& groups() const { return groups_; }

 private:
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The stubs that were skipped or could not be filled, reported once per reason.
class StubFillReport {
 public:
  void add(const std::string& stub_path, const StubFillResult& result) {
    (result.outcome == StubFillOutcome::kSkipped ? skipped_ : failed_).add(result.reason, stub_path);
  }

  void log() const {
    for (const ReasonGroups::Group& group : skipped_.groups()) {
      if (group.count == 1) {
        KS_LOG_WARNING("Skipping the stub '{}': {}", group.first, group.reason);
      } else {
        KS_LOG_WARNING("Skipping {} email stubs ('{}' and {} more): {}", group.count, group.first, group.count - 1,
                       group.reason);
      }
    }
    for (const ReasonGroups::Group& group : failed_.groups()) {
      if (group.count == 1) {
        KS_LOG_ERROR("The stub '{}' could not be filled: {}", group.first, group.reason);
      } else {
        KS_LOG_ERROR("{} email stubs ('{}' and {} more) could not be filled: {}", group.count, group.first,
                     group.count - 1, group.reason);
      }
    }
  }

 private:
  ReasonGroups skipped_;
  ReasonGroups failed_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Restore preparation

int CommunigateMailModule::take_granular_inputs() {
  ks::BoundedRead list = granular_list.read();
  if (list.status != ks::BoundedReadStatus::kRead) {
    KS_LOG_ERROR("Unable to read the granular list '{}': {}", arguments.restore_files, list.reason);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  granular_list_text_ = std::move(list.bytes);
  // In place the work directory must be there; what cannot be opened is not known to be
  // empty, and a plan that took it so would have live data files restored and removed.
  PlanWorkDirectory work = open_plan_work_directory(arguments.work_directory);
  if (!work.reason.empty()) {
    KS_LOG_ERROR("Unable to open the work directory '{}': {}", arguments.work_directory, work.reason);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  work_fd_ = std::move(work.fd);
  return Codes::KS_MODULE_NO_ERROR;
}

bool CommunigateMailModule::get_granular_restore_info() {
  GranularPlan plan = plan_granular_restore(granular_list_text_, work_fd_.get());
  for (const std::string& warning : plan.warnings) KS_LOG_WARNING("{}", warning);
  skipped_stubs_ = plan.skipped_stubs;
  if (plan.info.sliced_mails.empty()) {
    if (skipped_stubs_ == 0) KS_LOG_WARNING("Filling in email stubs is not required");
    return false;
  }
  gr_info = std::move(plan.info);
  granular_additions_ = granular_list_additions(*gr_info, granular_list_text_);
  return true;
}

int CommunigateMailModule::extend_granular_list() {
  if (granular_additions_.empty()) {
    (void)granular_list.close();  // only read: nothing of it can be lost
    return Codes::KS_MODULE_NO_ERROR;
  }
  // A failed addition is taken back: cut where the file system filled up, a half line would
  // name a directory above the data file (the whole mailbox), and a retry with the list as
  // it was left would restore all of it.
  const ks::BoundedAppend appended = granular_list.append(granular_additions_);
  if (appended.status == ks::AppendStatus::kDamaged) {
    KS_LOG_ERROR("Unable to extend the granular list '{}': {}; it could not be cut back to its old length ({}): the "
                 "list is damaged, its last line may be part of a path, correct it before a retry",
                 arguments.restore_files, appended.reason, appended.damage);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  if (appended.status == ks::AppendStatus::kUndone) {
    KS_LOG_ERROR("Unable to extend the granular list '{}': {}; the list was put back as it was",
                 arguments.restore_files, appended.reason);
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }
  // Flushed already: a failing close loses nothing that was added.
  if (granular_list.close() != 0) {
    KS_LOG_WARNING("Closing the granular list '{}' failed: {}", arguments.restore_files, std::strerror(errno));
  }
  // From here on every end of the run before the fill has gone through leaves the list
  // extended: a restore run again with it would leave the data files of the added lines in
  // the work directory, in place the backup's over what the server wrote since. Whatever
  // ends the run (a failing archiver ends it without the release), it says so once.
  list_advice_->text = "The restore ended before its email stubs were filled; " +
                       added_lines_advice("before the same restore runs again");
  ks::add_exit_hook([advice = list_advice_] {
    if (advice->settled) return;
    advice->settled = true;
    KS_LOG_WARNING("{}", advice->text);
  });
  return Codes::KS_MODULE_NO_ERROR;
}

void CommunigateMailModule::hold_restore_accounts(const std::string& recorded_path) {
  // A backup of an account the restore writes must neither archive nor remove stubs under
  // it, nor the restore remove a backup's stubs: the two take turns, as backups do. Every
  // account the settings name is held, whichever test found the restore in place, and
  // every account a line of the granular list names (the restore writes, fills and cleans
  // there too), all in the one ordered acquisition.
  std::vector<std::string> accounts = accounts_named_by_settings(arguments.work_directory, recorded_path,
                                                                 option_text(extra_options, "user_inboxes"));
  if (!arguments.restore_files.empty()) {
    std::vector<std::string> listed = accounts_named_by_list(arguments.work_directory, granular_list_text_);
    accounts.insert(accounts.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  // Named as waiting before the first lock is tried: a restore that ends with the server
  // stopped meanwhile names this one in its advice, whoever holds the lock (a backup may let
  // go of it at any moment, and this run then takes the turn).
  restore_lock_.acquire(accounts, std::chrono::milliseconds(100),
                        [this](const std::vector<DirectoryIdentity>& wanted) { (void)server_.wait_for_accounts(wanted); });
}

int CommunigateMailModule::prepare_restore() {
  const std::string recorded_path = option_text(extra_options, "user_mailbox_path");
  module_buff.meta.set("deployment_done", false);

  // The granular list (held open since before the snapshot was unpacked) and the work
  // directory are taken before anything is held or stopped: a restore that cannot use them
  // is refused with the server untouched and the list as written.
  if (!arguments.restore_files.empty()) {
    if (int code = take_granular_inputs(); code != Codes::KS_MODULE_NO_ERROR) return code;
  }

  // A restore killed while its archiver wrote leaves that archiver writing into its work
  // directory: a restore into the same directory (whether it restores the same account or
  // not, and though a separate directory takes no account's lock) waits for it first.
  const std::optional<DirectoryIdentity> work_directory = directory_identity(arguments.work_directory);
  if (work_directory) wait_for_archivers_in(*work_directory, installation_run_directory());

  // Decided first: a refused restore leaves the granular list as the operator wrote it.
  // Judged whether the server runs or not: the release starts a server only after a restore
  // into the live store, and every restore of a chain but the first finds it stopped.
  const InPlace in_place = restores_into_live_store(recorded_path);
  if (in_place == InPlace::kRefused) {
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;  // status 1
  }

  in_place_ = in_place == InPlace::kYes;
  if (in_place_) {
    hold_restore_accounts(recorded_path);
    if (int code = server_.stop(cgate_management_script, last_of_chain(extra_options));
        code != Codes::KS_MODULE_NO_ERROR) {
      return code;
    }
  }

  // Planned once the account is held and the server stopped, so the data files are looked
  // for as the archiver will find them; the list is extended only by a restore that goes on.
  if (!arguments.restore_files.empty()) {
    (void)get_granular_restore_info();
    if (int code = extend_granular_list(); code != Codes::KS_MODULE_NO_ERROR) return code;
  }
  // A server that came back during the preparation would have the account written under it.
  if (!server_.archiver_may_start()) return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  // The archiver is named before it starts, with its snapshot directory, the accounts it
  // writes and its work directory: a run killed while its archiver still writes leaves that
  // name, and every later run that takes the turn on the store (in place), its snapshot
  // directory or the lock of one of those accounts, and every later restore into its work
  // directory, waits for the archiver to end.
  if (archiver() != nullptr) {
    if (server_.holds_store()) {
      archiver()->name_archiver_with([this, work_directory](pid_t pid) {
        return server_.name_archiver(pid, restore_lock_.identities(), snapshot_directory_names(), work_directory);
      });
    } else {
      // The account the backup recorded, as it lies in the work directory once it is there.
      archiver()->name_archiver_with([this, recorded_path, work_directory](pid_t pid) {
        return name_archiver(
            pid, ArchiverRecord::Operation::kRestore,
            existing_identities(accounts_named_by_settings(arguments.work_directory, recorded_path, {})),
            work_directory);
      });
    }
  }
  restore_prepared_ = true;
  return Codes::KS_MODULE_NO_ERROR;
}

// ---------------------------------------------------------------------------------------
// Deployment

void CommunigateMailModule::fill_stubs(const std::string& data_file, const std::string& stub_file,
                                       const std::string& message_id, const std::string& received_date) {
  const StubFillResult result = cgmail::fill_stubs(data_file, stub_file, message_id, received_date);
  if (!report_stub_fill(stub_file, data_file, result)) throw std::runtime_error(result.reason);
}

int CommunigateMailModule::deployment() {
  std::size_t total = 0;
  std::size_t filled = 0;
  std::size_t missing_from_found_file = 0;  // not found in a data file used as it was found
  if (gr_info) {
    // The data files and stubs are reached from the work directory without following a
    // link: one put below it after the archiver ran must not lead a fill outside.
    ks::UniqueFd fresh;
    const int work = granular_walk_root(work_fd_, arguments.work_directory, fresh);
    // All stubs of one data file are filled in one pass over it, data files in the order in
    // which their first stub is listed. Paths stay relative to the work directory. A stub
    // listed twice is filled and counted once.
    std::vector<std::string> data_files;
    std::map<std::string, std::vector<StubFillRequest>> requests;
    // Data files that were in the work directory before the restore and are used as found.
    std::set<std::string> found_before;
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < gr_info->sliced_mails.size(); ++i) {
      if (!seen.insert(gr_info->sliced_mails[i]).second) continue;
      const StubKeys keys = stub_keys(gr_info->sliced_mails[i]);
      const DataFilesMap& record = gr_info->data_files_info[i];
      auto [slot, added] = requests.try_emplace(record.d_f_relative_path);
      if (added) data_files.push_back(record.d_f_relative_path);
      slot->second.push_back(StubFillRequest{gr_info->sliced_mails[i], keys.message_id, keys.key});
      if (record.already_present) found_before.insert(record.d_f_relative_path);
    }
    fill_progress_ = FillProgress{true, seen.size(), 0};
    // A termination from here on ends the run inside the fill or after it, also while the
    // release runs (which it then does not run again): whenever it comes, the run says how
    // far the fill went and what to take out of the list before running again. The status
    // is asked first: when the run has ended otherwise, this module may no longer exist.
    ks::add_exit_hook([this] {
      if (ks::ending_status() == Codes::KS_MODULE_TERMINATED) warn_unfilled_stubs();
    });
    StubFillReport report;
    for (const std::string& data_file : data_files) {
      const std::vector<StubFillRequest>& stubs = requests[data_file];
      std::optional<FileIdentity> opened;
      std::vector<StubFillResult> results =
          fill_stubs_below(work, arguments.work_directory, data_file, stubs, &opened, &fill_progress_.filled);
      if (opened) filled_data_files_[data_file] = *opened;
      const std::string data_path = ks::join_path(arguments.work_directory, data_file);
      for (std::size_t i = 0; i < stubs.size(); ++i) {
        ++total;
        const std::string stub_path = ks::join_path(arguments.work_directory, stubs[i].stub_path);
        if (results[i].outcome == StubFillOutcome::kFilled) {
          ++filled;
        } else if (results[i].outcome == StubFillOutcome::kNotFound) {
          KS_LOG_WARNING("The message of the stub '{}' was not found in '{}'", stub_path, data_path);
          if (found_before.contains(data_file)) ++missing_from_found_file;
        } else {
          report.add(stub_path, results[i]);
        }
      }
    }
    report.log();
  }
  module_buff.meta.set("deployment_done", true);
  list_advice_->settled = true;  // a termination from here on is warn_unfilled_stubs's
  // A chosen stub line that could not be planned is a chosen message that is not restored.
  total += skipped_stubs_;
  if (filled == total) return Codes::KS_MODULE_NO_ERROR;

  // A chosen message that is not restored is no success, whatever kept it out. The release
  // still runs (removal, server start) before the run ends with status 1.
  std::string text = fmt::format("Filling in email stubs: {} of {} not filled, {} filled", total - filled, total, filled);
  if (skipped_stubs_ > 0) text += fmt::format("; {} of them were passed over (see the WARNINGs above)", skipped_stubs_);
  if (missing_from_found_file > 0 && in_place_) {
    text += fmt::format("; the restore was in place, so {} of them were looked for in the live data file, which no "
                        "longer holds their message: a restore into a separate directory brings it back from the "
                        "backup",
                        missing_from_found_file);
  } else if (missing_from_found_file > 0) {
    text += fmt::format("; {} of them were looked for in the data file already in the work directory, not in the "
                        "backup's: a restore into an empty directory brings it back from the backup",
                        missing_from_found_file);
  }
  KS_LOG_ERROR("{}", text);
  return Codes::KS_MODULE_ERROR_WRONG_OPERATION;
}

// ---------------------------------------------------------------------------------------
// Release after restore

std::string CommunigateMailModule::added_lines_advice(std::string_view when) const {
  std::vector<std::string> lines;
  for (std::string_view line : ks::split(granular_additions_, '\n')) {
    if (!line.empty()) lines.push_back(fmt::format("'{}'", ks::escape_for_log(line)));
  }
  if (lines.empty()) return {};
  const bool one = lines.size() == 1;
  return fmt::format("this run added {} data file line{} to the granular list '{}' ({}): take {} out {}, or the data "
                     "file{} stay{} after that restore",
                     lines.size(), one ? "" : "s", arguments.restore_files, fmt::join(lines, ", "), one ? "it" : "them",
                     when, one ? " it names" : "s they name", one ? "s" : "");
}

void CommunigateMailModule::warn_unfilled_stubs() const {
  if (fill_warned_) return;
  fill_warned_ = true;
  list_advice_->settled = true;
  if (!fill_progress_.started) {
    const std::string advice = added_lines_advice("before the same restore runs again");
    KS_LOG_WARNING("The restored email stubs were not filled: the deployment did not run{}",
                   advice.empty() ? "" : "; " + advice);
    return;
  }
  // Ended inside the fill or after it (a termination): what was filled stays filled, the
  // rest is empty.
  const std::size_t empty = fill_progress_.chosen - fill_progress_.filled;
  const std::string where = in_place_ ? fmt::format("in the live mailbox below '{}'", arguments.work_directory)
                                      : fmt::format("below '{}'", arguments.work_directory);
  std::string text =
      empty == 0 ? fmt::format("The restore was terminated after the filling of the email stubs: all {} chosen stubs "
                               "were filled {}",
                               fill_progress_.chosen, where)
                 : fmt::format("The filling of the email stubs was cut short: {} of the {} chosen stubs were filled, "
                               "{} stay empty {}",
                               fill_progress_.filled, fill_progress_.chosen, empty, where);
  if (skipped_stubs_ > 0) text += fmt::format(" ({} more chosen lines were passed over: see the WARNINGs above)", skipped_stubs_);
  if (empty > 0) text += "; the same restore run again fills them";
  if (const std::string advice = added_lines_advice(empty > 0 ? "first" : "before the same restore runs again");
      !advice.empty()) {
    text += empty > 0 ? " (" + advice + ")" : "; " + advice;
  }
  KS_LOG_WARNING("{}", text);
}

int CommunigateMailModule::release_resource_after_restore() {
  const ks::OptionValue* done = module_buff.meta.find("deployment_done");
  const bool deployment_done = done != nullptr && done->is_bool() && done->as_bool();
  // Before the preparation has ended (refused, or terminated while it waited for the
  // account's lock or for the server to stop) the archiver has restored nothing: a removal
  // now could only reach what is not this restore's, such as a backup's stubs.
  // The server stopped for a restore that ends here is started again, or reported.
  if (!restore_prepared_) {
    const bool settled = server_.finish(deployment_done, module_process_interrupt);
    restore_lock_.release();
    return settled ? Codes::KS_MODULE_NO_ERROR : Codes::KS_MODULE_ERROR_WRONG_OPERATION;
  }

  // A test build can hold the release here, so that a test changes what the restore
  // brought back before it is removed.
  ks::test_seams::wait_at_gate("KS_TEST_SEAM_RELEASE_GATE");
  // Everything removed below the work directory is reached from it without following a
  // link: one put there after the archiver ran must not lead a removal outside.
  if (arguments.restore_files.empty()) {
    const ks::UniqueFd work(open_work_directory(arguments.work_directory));
    for (const std::string& item : split_stub_stores(option_text(extra_options, "user_inboxes"))) {
      if (!is_safe_relative(item)) {
        KS_LOG_WARNING("Skipping a stub directory that does not lie below the work directory: '{}'",
                       ks::escape_for_log(item));
        continue;
      }
      clean_stub_directory_below(work.get(), arguments.work_directory, item);
    }
  } else if (gr_info) {
    // A termination after the deployment still leaves the list extended for a re-run.
    if (!deployment_done || module_process_interrupt) warn_unfilled_stubs();
    ks::UniqueFd fresh;
    const int work = granular_walk_root(work_fd_, arguments.work_directory, fresh);
    std::set<std::string> removed;
    ReasonGroups behind_links;
    for (const DataFilesMap& record : gr_info->data_files_info) {
      if (!record.to_remove || !removed.insert(record.d_f_relative_path).second) continue;
      // Only the file the fill read is removed; one that no fill opened goes as found.
      const auto filled = filled_data_files_.find(record.d_f_relative_path);
      const std::string link =
          remove_data_file_below(work, arguments.work_directory, record.d_f_relative_path,
                                 filled != filled_data_files_.end() ? std::optional(filled->second) : std::nullopt);
      if (!link.empty()) behind_links.add(link, ks::join_path(arguments.work_directory, record.d_f_relative_path));
    }
    for (const ReasonGroups::Group& group : behind_links.groups()) {
      if (group.count == 1) {
        KS_LOG_WARNING("Skipping the data file '{}': {}", group.first, group.reason);
      } else {
        KS_LOG_WARNING("Skipping {} data files ('{}' and {} more): {}", group.count, group.first, group.count - 1,
                       group.reason);
      }
    }
  }
  if (!arguments.restore_files.empty()) {
    // A line that names a stub directory, or one above it, has the archiver bring back every
    // stub of the backup there: the empty ones that no line chose go, as after a whole
    // restore; a chosen one stays, filled or not.
    ks::UniqueFd fresh;
    const int work = granular_walk_root(work_fd_, arguments.work_directory, fresh);
    for (const ListedStubDirectory& listed :
         stub_directories_listed_whole(granular_list_text_, option_text(extra_options, "user_inboxes"))) {
      clean_stub_directory_below(work, arguments.work_directory, listed.directory, listed.chosen);
    }
  }

  const bool started = server_.finish(deployment_done, module_process_interrupt);
  restore_lock_.release();
  // An agent that reads only the status must see the outage.
  return started ? Codes::KS_MODULE_NO_ERROR : Codes::KS_MODULE_ERROR_WRONG_OPERATION;
}

}  // namespace cgmail
