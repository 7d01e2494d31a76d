// The restore side of the mail module: widens a granular list with the storage data files its
// stubs need, stops the mail server before a restore into the live account, fills the
// restored stubs with their messages, removes what was restored only for filling, and starts
// the server again.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/communigate_mail_module.h"
#include "ks_module_communigate_pro_mail/granular_list.h"
#include "ks_module_communigate_pro_mail/stub_files.h"
#include "ks_module_communigate_pro_mail/stub_filling.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/directory_walk.h"
#include "ks_modules_common/platform/file_kind.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/pidfd.h"
#include "ks_modules_common/platform/process_runner.h"
#include "ks_modules_common/platform/shell_words.h"
#include "ks_modules_common/platform/signal_pump.h"

namespace cgmail {

using Codes = ks::KSCodes;
using namespace std::chrono_literals;

namespace {

// How long the server gets to go after the stop command, and to vanish after SIGKILL; how
// long a start is watched for the server to appear.
constexpr auto kStopGrace = 30s;
constexpr auto kKillGrace = 10s;
constexpr auto kStartWatch = 10s;
constexpr auto kPollStep = 100ms;

void append_to_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(fmt::format("Unable to extend the granular list '{}': {}", path, std::strerror(errno)));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      int error = errno;
      ::close(fd);
      throw std::runtime_error(fmt::format("Unable to extend the granular list '{}': {}", path, std::strerror(error)));
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) {
    throw std::runtime_error(fmt::format("Unable to extend the granular list '{}': {}", path, std::strerror(errno)));
  }
}

// Polls the running test until it holds or `limit` passes; signal handlers run meanwhile.
template <class Condition>
bool poll_until(Condition condition, std::chrono::milliseconds limit) {
  for (auto waited = 0ms;; waited += kPollStep) {
    if (condition()) return true;
    if (waited >= limit) return false;
    ks::sleep_for(kPollStep);
  }
}

// The work directory's descriptor, from which the module reaches what it fills or removes;
// -1 when it cannot be opened (every walk from it then fails, quietly).
int open_work_directory(const std::string& work_directory) {
  return ::open(work_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool server_runs() { return !CommunigateMailModule::get_cgserver_pid().empty(); }

// Runs the management script's start. The module may be the reaper of its orphaned
// descendants (so that a termination reaches every process the archiver started); the mail
// server that the script leaves running must not become one of them, or a later termination
// or pause of this run would reach the server.
void run_start_command(const std::string& script) {
  int reaper = 0;
  (void)::prctl(PR_GET_CHILD_SUBREAPER, &reaper);
  if (reaper != 0) (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  (void)ks::run_shell(ks::ShellLine().add(script).add("start").str());
  if (reaper != 0) (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Restore preparation

bool CommunigateMailModule::get_granular_restore_info() {
  return take_granular_restore_info(read_file_bytes(arguments.restore_files, "the granular list", kMaxGranularListSize));
}

bool CommunigateMailModule::take_granular_restore_info(std::string_view list_text) {
  GranularPlan plan = plan_granular_restore(list_text, arguments.work_directory);
  for (const std::string& warning : plan.warnings) KS_LOG_WARNING("{}", warning);
  if (plan.info.sliced_mails.empty()) {
    KS_LOG_WARNING("Filling in email stubs is not required");
    return false;
  }
  gr_info = std::move(plan.info);
  return true;
}

int CommunigateMailModule::prepare_restore() {
  const std::string recorded_path = option_text(extra_options, "user_mailbox_path");
  module_buff.meta.set("deployment_done", false);

  if (!arguments.restore_files.empty()) {
    const std::string list_text = read_file_bytes(arguments.restore_files, "the granular list", kMaxGranularListSize);
    if (take_granular_restore_info(list_text)) {
      std::string additions = granular_list_additions(*gr_info, list_text);
      if (!additions.empty()) append_to_file(arguments.restore_files, additions);
    }
  }

  if (server_runs() && restores_in_place(recorded_path, arguments.work_directory)) {
    KS_LOG_INFO("Trying to stop CommuniGate server before the recovery");
    if (!stop_mail_server()) {
      KS_LOG_ERROR("CommuniGate server could not be stopped before the recovery: nothing was restored");
      return Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
    }
  }
  return Codes::KS_MODULE_NO_ERROR;
}

bool CommunigateMailModule::stop_mail_server() {
  (void)ks::run_shell(ks::ShellLine().add(cgate_management_script).add("stop").str());
  if (poll_until([] { return !server_runs(); }, kStopGrace)) return true;
  // Still there: SIGKILL, once, to exactly the processes pidof names now (through their
  // process descriptors, never a reused id).
  for (const ServerProcess& process : get_cgserver_pid()) {
    if (ks::send_pidfd_signal(process.pidfd(), SIGKILL) != 0 && errno != ESRCH) {
      KS_LOG_WARNING("Unable to kill CommuniGate server process '{}': {}", process.pid(), std::strerror(errno));
    }
  }
  return poll_until([] { return !server_runs(); }, kKillGrace);
}

// ---------------------------------------------------------------------------------------
// Deployment

void CommunigateMailModule::fill_stubs(const std::string& data_file, const std::string& stub_file,
                                       const std::string& message_id, const std::string& received_date) {
  StubFillResult result = cgmail::fill_stubs(data_file, stub_file, message_id, received_date);
  if (result.outcome == StubFillOutcome::kFailed) throw std::runtime_error(result.reason);
  if (result.outcome == StubFillOutcome::kNotFound) {
    KS_LOG_WARNING("The message of the stub '{}' was not found in '{}'", stub_file, data_file);
  }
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
        if (results[i].outcome == StubFillOutcome::kNotFound) {
          KS_LOG_WARNING("The message of the stub '{}' was not found in '{}'", stub_path, data_path);
        } else if (results[i].outcome == StubFillOutcome::kSkipped) {
          KS_LOG_WARNING("Skipping the stub '{}': {}", stub_path, results[i].reason);
        } else if (results[i].outcome == StubFillOutcome::kFailed) {
          KS_LOG_ERROR("The stub '{}' could not be filled: {}", stub_path, results[i].reason);
          failed = true;
        }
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

  // Everything removed below the work directory is reached from it without following a
  // link: one put there after the archiver ran must not lead a removal outside.
  if (arguments.restore_files.empty()) {
    const ks::UniqueFd work(open_work_directory(arguments.work_directory));
    for (const std::string& item : split_stub_stores(option_text(extra_options, "user_inboxes"))) {
      if (!is_safe_relative(item)) {
        KS_LOG_WARNING("Skipping a stub directory that does not lie below the work directory: '{}'",
                       escape_control_bytes(item));
        continue;
      }
      clean_stub_directory_below(work.get(), arguments.work_directory, item);
    }
  } else if (gr_info) {
    if (!deployment_done) {
      KS_LOG_WARNING("The restored email stubs were not filled: the deployment did not run");
    }
    const ks::UniqueFd work(open_work_directory(arguments.work_directory));
    std::set<std::string> removed;
    for (const DataFilesMap& record : gr_info->data_files_info) {
      if (!record.to_remove || !removed.insert(record.d_f_relative_path).second) continue;
      remove_data_file_below(work.get(), arguments.work_directory, record.d_f_relative_path);
    }
  }

  if (deployment_done && !server_runs()) {
    KS_LOG_INFO("Trying to start CommuniGate server after the recovery");
    run_start_command(cgate_management_script);
    if (!poll_until(server_runs, kStartWatch)) {
      KS_LOG_ERROR("CommuniGate server did not start after the recovery");
    }
  }
  return Codes::KS_MODULE_NO_ERROR;
}

}  // namespace cgmail
