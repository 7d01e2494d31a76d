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
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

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
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

using Codes = ks::KSCodes;

namespace {

// The work directory's descriptor, from which the module reaches what it fills or removes;
// not open when it cannot be (every walk from it then fails, quietly).
ks::UniqueFd open_work_directory(const std::string& work_directory) {
  return ks::UniqueFd(::open(work_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes the empty stubs of the directory `item` below the open work directory `work_fd`
// (named `work_directory`). A directory that is missing or no directory is passed over
// without a message, as the shell's removal would find nothing there.
void clean_stub_directory_below(int work_fd, const std::string& work_directory, const std::string& item) {
  const ks::DirectoryWalk walk = ks::open_directory_below(work_fd, ks::path_components(item));
  const std::string shown = ks::join_path(work_directory, item);
  if (walk.reached()) {
    (void)clean_stub_directory(walk.fd.get(), shown);
  } else if (walk.stop == ks::WalkStop::kLink) {
    KS_LOG_WARNING("Skipping the stub files of '{}': {}", shown, walk.reason(work_directory));
  } else if (walk.stop == ks::WalkStop::kFailed && work_fd >= 0) {
    KS_LOG_WARNING("Unable to remove the stub files of '{}': {}", shown, walk.reason(work_directory));
  }
}

// Removes the data file `relative_path` below the open work directory `work_fd` when it is a
// regular file there (a link in its place stays; so does a missing file, quietly).
void remove_data_file_below(int work_fd, const std::string& work_directory, const std::string& relative_path) {
  std::vector<std::string_view> parts = ks::path_components(relative_path);
  if (parts.empty()) return;
  const std::string name(parts.back());
  parts.pop_back();
  const std::string shown = ks::join_path(work_directory, relative_path);
  const ks::DirectoryWalk walk = ks::open_directory_below(work_fd, parts);
  if (!walk.reached()) {
    if (walk.stop == ks::WalkStop::kLink) {
      KS_LOG_WARNING("Skipping the data file '{}': {}", shown, walk.reason(work_directory));
    }
    return;
  }
  struct stat st {};
  if (::fstatat(walk.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (::unlinkat(walk.fd.get(), name.c_str(), 0) != 0) {
    KS_LOG_WARNING("Unable to remove the data file '{}': {}", shown, std::strerror(errno));
  }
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Restore preparation

bool CommunigateMailModule::get_granular_restore_info() {
  const std::string list_text = read_file_or_end(arguments.restore_files, "the granular list", kMaxGranularListSize);
  GranularPlan plan = plan_granular_restore(list_text, arguments.work_directory);
  for (const std::string& warning : plan.warnings) KS_LOG_WARNING("{}", warning);
  if (plan.info.sliced_mails.empty()) {
    KS_LOG_WARNING("Filling in email stubs is not required");
    return false;
  }
  gr_info = std::move(plan.info);
  const std::string additions = granular_list_additions(*gr_info, list_text);
  if (!additions.empty() && ks::append_to_file(arguments.restore_files, additions) != 0) {
    throw std::runtime_error(
        fmt::format("Unable to extend the granular list '{}': {}", arguments.restore_files, std::strerror(errno)));
  }
  return true;
}

int CommunigateMailModule::prepare_restore() {
  const std::string recorded_path = option_text(extra_options, "user_mailbox_path");
  module_buff.meta.set("deployment_done", false);

  // Decided first: a refused restore leaves the granular list as the operator wrote it.
  // Judged whether the server runs or not: the release starts a server only after a restore
  // into the live store, and every restore of a chain but the first finds it stopped.
  const InPlace in_place = restores_into_live_store(recorded_path);
  if (in_place == InPlace::kRefused) {
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;  // status 1
  }

  if (!arguments.restore_files.empty()) (void)get_granular_restore_info();

  if (in_place == InPlace::kYes) {
    // A backup of this account must neither archive nor remove stubs under the restore,
    // nor the restore remove a backup's stubs: the two take turns, as backups do.
    if (!recorded_path.empty()) {
      const std::string account =
          ks::join_path(arguments.work_directory, std::string(ks::last_component(recorded_path)));
      if (ks::is_existing_directory(account)) {
        restore_lock_.acquire(account, MailboxLock::Mode::kExclusive);
      }
    }
    if (!server_.stop(cgate_management_script, last_of_chain(extra_options))) {
      return Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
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
  bool failed = false;
  if (gr_info) {
    // The data files and stubs are reached from the work directory without following a
    // link: one put below it after the archiver ran must not lead a fill outside.
    const ks::UniqueFd work(open_work_directory(arguments.work_directory));
    // All stubs of one data file are filled in one pass over it, data files in the order in
    // which their first stub is listed. Paths stay relative to the work directory.
    std::vector<std::string> data_files;
    std::map<std::string, std::vector<StubFillRequest>> requests;
    for (std::size_t i = 0; i < gr_info->sliced_mails.size(); ++i) {
      const StubKeys keys = stub_keys(gr_info->sliced_mails[i]);
      const std::string& data_file = gr_info->data_files_info[i].d_f_relative_path;
      auto [slot, added] = requests.try_emplace(data_file);
      if (added) data_files.push_back(data_file);
      slot->second.push_back(StubFillRequest{gr_info->sliced_mails[i], keys.message_id, keys.key});
    }
    for (const std::string& data_file : data_files) {
      const std::vector<StubFillRequest>& stubs = requests[data_file];
      std::vector<StubFillResult> results = fill_stubs_below(work.get(), arguments.work_directory, data_file, stubs);
      const std::string data_path = ks::join_path(arguments.work_directory, data_file);
      for (std::size_t i = 0; i < stubs.size(); ++i) {
        const std::string stub_path = ks::join_path(arguments.work_directory, stubs[i].stub_path);
        if (!report_stub_fill(stub_path, data_path, results[i])) failed = true;
      }
    }
  }
  module_buff.meta.set("deployment_done", true);
  if (failed) {
    KS_LOG_ERROR("Filling in email stubs failed: the other stubs were filled");
    return Codes::KS_MODULE_ERROR_WRONG_OPERATION;  // status 1; the release still cleans up
  }
  return Codes::KS_MODULE_NO_ERROR;
}

// ---------------------------------------------------------------------------------------
// Release after restore

int CommunigateMailModule::release_resource_after_restore() {
  const ks::OptionValue* done = module_buff.meta.find("deployment_done");
  const bool deployment_done = done != nullptr && done->is_bool() && done->as_bool();
  // Before the preparation has ended (refused, or terminated while it waited for the
  // account's lock or for the server to stop) the archiver has restored nothing: a removal
  // now could only reach what is not this restore's, such as a backup's stubs.
  if (!restore_prepared_) {
    restore_lock_.release();
    return Codes::KS_MODULE_NO_ERROR;
  }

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
    if (!deployment_done && restore_prepared_) {
      KS_LOG_WARNING("The restored email stubs were not filled: the deployment did not run");
    }
    const ks::UniqueFd work(open_work_directory(arguments.work_directory));
    std::set<std::string> removed;
    for (const DataFilesMap& record : gr_info->data_files_info) {
      if (!record.to_remove || !removed.insert(record.d_f_relative_path).second) continue;
      remove_data_file_below(work.get(), arguments.work_directory, record.d_f_relative_path);
    }
  }

  const bool started = server_.finish(deployment_done, module_process_interrupt);
  restore_lock_.release();
  // An agent that reads only the status must see the outage.
  return started ? Codes::KS_MODULE_NO_ERROR : Codes::KS_MODULE_ERROR_WRONG_OPERATION;
}

}  // namespace cgmail
