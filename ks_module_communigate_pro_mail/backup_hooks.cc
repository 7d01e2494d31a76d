// The backup side of the mail module: finds the account directory through the mail server,
// writes the stub files of granular restore into its INBOX storages, records the settings a
// restore needs, and removes the stubs again once the archive is made.
#include <dirent.h>

#include <algorithm>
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

// The entries of `directory` named like stubs (ending in ".kscp", not hidden); 0 when it
// cannot be read. Taken before and after a step, it tells how many stubs the step wrote or
// removed, without the slicer or the cleaner having to count.
std::size_t count_stub_names(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
  if (!dir) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.ends_with(".kscp") && !name.starts_with(".")) ++count;
  }
  return count;
}

// Stubs that were already there (left by a run that could not clean up) are kept as they
// are and not counted as written.
void log_stubs_written(const std::string& storage, std::size_t before, std::size_t after) {
  KS_LOG_INFO("Stub files written for the '{}' storage: {}", storage, after - std::min(before, after));
}

}  // namespace

void clean_stub_directories(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    const std::size_t before = count_stub_names(directory);
    if (clean_stub_directory(directory) == CleanOutcome::kCleaned) {
      const std::size_t left = count_stub_names(directory);
      KS_LOG_INFO("Stub files removed from the '{}' directory: {}", directory, before - std::min(before, left));
      KS_LOG_INFO("Cleaning of temporary files of the '{}' directory is completed.", directory);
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
        clean_stub_directories(directories->paths);
      }
      directories->lock.release();
    });
  }
  return *stub_directories_;
}

void CommunigateMailModule::remember_stub_directory(const std::string& directory) {
  stub_directories().paths.push_back(directory);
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
  if (slicing_on) {
    MailSlicing slicer(user_mailbox_path);
    const std::vector<InboxInfo> inboxes = slicer.get_inboxes_info();
    if (inboxes.empty()) {
      KS_LOG_WARNING("Module failed to detect the 'INBOX' mail storage directory. Skipping the slicing of emails");
    }
    for (const InboxInfo& inbox : inboxes) {
      const std::string user_inbox_path = ks::join_path(user_mailbox_path, inbox.inbox_name);
      // Each directory is remembered before its first stub is written, so an interrupt
      // during slicing still cleans it.
      if (inbox.inbox_type == ".mslc") {
        remember_stub_directory(user_inbox_path);
        kscp_stores.push_back(account_directory_name + "/" + inbox.inbox_name);
        const std::size_t before = count_stub_names(user_inbox_path);
        MailSlicing::make_mslc_stubs(user_inbox_path);
        log_stubs_written(user_inbox_path, before, count_stub_names(user_inbox_path));
      } else if (inbox.inbox_type == ".mbox") {
        remember_stub_directory(user_mailbox_path);
        kscp_stores.push_back(account_directory_name);
        const std::size_t before = count_stub_names(user_mailbox_path);
        MailSlicing::make_mbox_stubs(user_inbox_path, user_mailbox_path);
        log_stubs_written(user_inbox_path, before, count_stub_names(user_mailbox_path));
      } else if (inbox.inbox_type == ".mb4") {
        remember_stub_directory(user_inbox_path);
        kscp_stores.push_back(account_directory_name + "/" + inbox.inbox_name);
        const std::size_t before = count_stub_names(user_inbox_path);
        MailSlicing::make_mb4_stubs(user_inbox_path);
        log_stubs_written(user_inbox_path, before, count_stub_names(user_inbox_path));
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
    clean_stub_directories(stub_directories_->paths);
  }
  if (stub_directories_) stub_directories_->lock.release();
  return Codes::KS_MODULE_NO_ERROR;
}

}  // namespace cgmail
