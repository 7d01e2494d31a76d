// The backup side of the mail module: finds the account directory through the mail server,
// writes the stub files of granular restore into its INBOX storages, records the settings a
// restore needs, and removes the stubs again once the archive is made.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ks_module_communigate_pro_mail/communigate_mail_module.h"
#include "ks_module_communigate_pro_mail/resource_text.h"
#include "ks_module_communigate_pro_mail/storage/mail_slicing.h"
#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/path_text.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/utils/ksfd_wrapper.h"

namespace cgmail {

using Codes = ks::KSCodes;

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(items[i]);
  }
  return text;
}

// Counted as the slicer wrote them: stubs that were already there (left by a run that could
// not clean up) are kept as they are and not counted.
void log_stubs_written(const std::string& storage, const StubDirectory* directory) {
  KS_LOG_INFO("Stub files written for the '{}' storage: {}", storage, directory != nullptr ? directory->created() : 0);
}

}  // namespace

void clean_stub_directories(const std::deque<StubDirectory>& directories) {
  for (const StubDirectory& directory : directories) {
    if (!directory.is_open()) continue;
    switch (directory.place()) {
      case DirectoryPlace::kRemoved:
        continue;
      case DirectoryPlace::kMoved:
        // The stubs went into the directory that was opened; whatever the path leads to now
        // holds none of them.
        KS_LOG_WARNING("The stub directory '{}' was moved or replaced during the backup: its stubs are removed from "
                       "the directory they were written into, not from what is now at that path",
                       directory.path());
        break;
      case DirectoryPlace::kAtPath:
        break;
    }
    std::size_t removed = 0;
    if (clean_stub_directory(directory.fd(), directory.path(), &removed) == CleanOutcome::kCleaned) {
      KS_LOG_INFO("Stub files removed from the '{}' directory: {}", directory.path(), removed);
      KS_LOG_INFO("Cleaning of temporary files of the '{}' directory is completed.", directory.path());
    }
  }
}

CommunigateMailModule::StubDirectories& CommunigateMailModule::stub_directories() {
  if (!stub_directories_) {
    stub_directories_ = std::make_shared<StubDirectories>();
    // The framework runs no release hook after a failed archiver run or an unhandled error;
    // this hook then takes the stubs out of the live mail store all the same, still under
    // the mailbox lock, which it lets go of only afterwards.
    ks::add_exit_hook([directories = stub_directories_] {
      if (!directories->cleaned) {
        directories->cleaned = true;
        clean_stub_directories(directories->directories);
      }
      directories->lock.release();
    });
  }
  return *stub_directories_;
}

StubDirectory* CommunigateMailModule::remember_stub_directory(const std::string& directory) {
  StubDirectory& held = stub_directories().directories.emplace_back();
  return MailSlicing::open_stub_directory(directory, held) ? &held : nullptr;
}

ks::BackupData CommunigateMailModule::prepare_backup() {
  const ResourceParts parts = split_resource(arguments.resource);
  if (holds_line_break_or_nul(arguments.resource)) {
    // The protocol cannot carry these bytes; the account cannot be asked for.
    KS_LOG_ERROR("The mailbox could not be detected: '{}'",
                 ks::escape_for_log(holds_line_break_or_nul(parts.user_mailbox) ? parts.user_mailbox
                                                                                   : arguments.resource));
    return ks::BackupData{.process_status = Codes::KS_MODULE_BACKUP_ERROR};
  }
  const std::string user_mailbox_path = get_user_mailbox_path(parts.domain, parts.username + "@" + parts.domain);
  if (user_mailbox_path.empty()) {
    KS_LOG_ERROR("The mailbox could not be detected: '{}'", parts.user_mailbox);
    return ks::BackupData{.process_status = Codes::KS_MODULE_BACKUP_ERROR};
  }
  KS_LOG_INFO("Module found this path to the mailbox: '{}'", user_mailbox_path);

  // The archive holds the account directory under the name it has on disk, which differs
  // from the resource's when the account's location is a link: the stub directories are
  // recorded under that name, so a restore finds them where the archive puts them.
  const std::string account_directory_name(ks::last_component(user_mailbox_path));
  std::vector<std::string> kscp_stores;
  const ks::OptionValue* slicing = extra_options.find("file_slicing");
  const bool slicing_on = slicing != nullptr && slicing->is_text() && slicing->as_text() == "t";
  // Another backup of this account must neither remove our stubs while we archive them nor
  // archive stubs that our clean-up removes under it.
  stub_directories().lock.acquire(user_mailbox_path,
                                  slicing_on ? MailboxLock::Mode::kExclusive : MailboxLock::Mode::kShared);
  // Named with the snapshot directory and the account: a retry of this backup after it was
  // killed, and the next backup or restore of the account, wait for an archiver it left.
  if (archiver() != nullptr) {
    std::vector<DirectoryIdentity> accounts;
    if (std::optional<DirectoryIdentity> account = stub_directories().lock.identity()) accounts.push_back(*account);
    archiver()->name_archiver_with([this, accounts](pid_t pid) {
      return name_archiver(pid, ArchiverRecord::Operation::kBackup, accounts);
    });
  }
  if (slicing_on) {
    MailSlicing slicer(user_mailbox_path);
    const std::vector<InboxInfo> inboxes = slicer.get_inboxes_info();
    if (inboxes.empty()) {
      KS_LOG_WARNING("Module failed to detect the 'INBOX' mail storage directory. Skipping the slicing of emails");
    }
    for (const InboxInfo& inbox : inboxes) {
      const std::string user_inbox_path = ks::join_path(user_mailbox_path, inbox.inbox_name);
      // Each directory is remembered, held open, before its first stub is written, so an
      // interrupt during slicing still cleans it; the stubs are written, counted and removed
      // again through it, wherever it is moved meanwhile.
      if (inbox.inbox_type == ".mslc") {
        StubDirectory* stubs = remember_stub_directory(user_inbox_path);
        kscp_stores.push_back(account_directory_name + "/" + inbox.inbox_name);
        if (stubs != nullptr) MailSlicing::make_mslc_stubs(*stubs);
        log_stubs_written(user_inbox_path, stubs);
      } else if (inbox.inbox_type == ".mbox") {
        StubDirectory* stubs = remember_stub_directory(user_mailbox_path);
        kscp_stores.push_back(account_directory_name);
        if (stubs != nullptr) MailSlicing::make_mbox_stubs(user_inbox_path, *stubs);
        log_stubs_written(user_inbox_path, stubs);
      } else if (inbox.inbox_type == ".mb4") {
        StubDirectory* stubs = remember_stub_directory(user_inbox_path);
        kscp_stores.push_back(account_directory_name + "/" + inbox.inbox_name);
        if (stubs != nullptr) MailSlicing::make_mb4_stubs(*stubs);
        log_stubs_written(user_inbox_path, stubs);
      } else if (inbox.inbox_type == ".mdir") {
        KS_LOG_INFO("There is no need to perform slicing for the MailDir mailbox");
      }
    }
  }

  module_setting_collection = {ks::ModuleSetting{"user_mailbox_path", user_mailbox_path},
                               ks::ModuleSetting{"user_inboxes", joined(kscp_stores, ks::KSPresets::M_SEP)}};
  return ks::BackupData{.process_status = Codes::KS_MODULE_NO_ERROR,
                        .backup_list = std::vector<std::string>{user_mailbox_path},
                        .relative_path = parent_part(user_mailbox_path)};
}

int CommunigateMailModule::release_resource_after_backup() {
  if (stub_directories_ && !stub_directories_->cleaned) {
    stub_directories_->cleaned = true;
    clean_stub_directories(stub_directories_->directories);
  }
  if (stub_directories_) stub_directories_->lock.release();
  return Codes::KS_MODULE_NO_ERROR;
}

}  // namespace cgmail
