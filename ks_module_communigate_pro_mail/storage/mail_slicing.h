// The mail slicer: finds an account's INBOX storages and writes one empty stub file per
// message, named after the keys by which the restore side finds the message again.
//
// Stub names: message id "|" key "|" data file name ".kscp" for the sliced and text
// mailboxes (the key is the received date), and message id "|" delimiter number + 93 "|"
// received date "|data" number ".mb4.kscp" for a multi-mailbox.
//
// Slicing trouble never ends the backup: an unreadable storage, file or line, or a stub that
// cannot be made, is logged as a warning and skipped (the line, else the file, else the
// storage), and the other stubs are still written. A symbolic link in the place of the
// account directory, a storage or a storage file is never followed: it is skipped with a
// warning, since the archive holds the link and not what it leads to. A delimiter or index
// line that the end of its file cuts off (no line end after it), down to the first byte of a
// delimiter line, is a message the server is still writing: it gets no stub, with a warning.
//
//   MailSlicing slicer(account_dir);
//   for (const InboxInfo& inbox : slicer.get_inboxes_info()) ...
//   MailSlicing::make_mslc_stubs(account_dir + "/INBOX.mslc");
//   StubDirectory held;                                  // or held open by the caller, who
//   if (MailSlicing::open_stub_directory(path, held))    // removes the stubs through it
//     MailSlicing::make_mslc_stubs(held);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ks_module_communigate_pro_mail/storage/mail_storage.h"
#include "ks_module_communigate_pro_mail/storage/stub_files.h"
#include "ks_module_communigate_pro_mail/records.h"

namespace cgmail {

class MailSlicing {
 public:
  // Keeps the account directory path.
  explicit MailSlicing(std::string user_mailbox_path);

  // The INBOX storages of the account directory, in directory-listing order: entries whose
  // names begin with "INBOX" and end in ".mslc", ".mbox", ".mb4" or ".mdir" (after their last
  // "."). A directory that cannot be listed gives a warning and an empty list; an entry that
  // is a symbolic link is left out with a warning.
  std::vector<InboxInfo> get_inboxes_info() const;

  // Writes a stub into the sliced mailbox directory `user_inbox` for every delimiter line of
  // each of its entries whose name begins with "data".
  static void make_mslc_stubs(const std::string& user_inbox);
  // Writes a stub into the directory `user_dir` for every delimiter line of the text mailbox
  // file `inbox_file_path`.
  static void make_mbox_stubs(const std::string& inbox_file_path, const std::string& user_dir);
  // Writes a stub into the multi-mailbox directory `user_inbox` for every line of its
  // "index.mb4" file.
  static void make_mb4_stubs(const std::string& user_inbox);

  // The same for a storage directory that the caller holds open (see open_stub_directory):
  // everything in it is read, and every stub written, through its descriptor, so a rename of
  // the directory or of one above it while the slicing runs changes nothing. `user_inbox`
  // and `user_dir` must be open; created() then counts the stubs written.
  static void make_mslc_stubs(StubDirectory& user_inbox);
  static void make_mbox_stubs(const std::string& inbox_file_path, StubDirectory& user_dir);
  static void make_mb4_stubs(StubDirectory& user_inbox);

  // Opens the storage directory `path` into `dir` for the writers above. False, after a
  // warning (a symbolic link in its place, or why it cannot be opened), when it fails.
  static bool open_stub_directory(const std::string& path, StubDirectory& dir);

  std::string user_mailbox_path;
};

// The InboxInfo of an account directory entry named `entry_name`, when it is an INBOX
// storage (see get_inboxes_info); nullopt otherwise.
std::optional<InboxInfo> inbox_info_of(std::string_view entry_name);

// Sets `name` to message_id "|" key "|" data_file_name ".kscp" (sliced and text mailboxes)
// and returns true. Refused (false, `name` untouched, `error` saying why) when a field holds
// "/", "|" or a NUL byte, when the name would begin with ".", or when it is longer than 255
// bytes: the stub is then skipped.
[[nodiscard]] bool stub_name(std::string_view message_id, std::string_view key,
                             std::string_view data_file_name, std::string* name, std::string* error);

// The multi-mailbox stub name of an index entry, made and refused as by stub_name.
[[nodiscard]] bool multi_stub_name(const IndexEntry& entry, std::string* name, std::string* error);

}  // namespace cgmail
