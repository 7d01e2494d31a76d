// The granular list of a restore as the mail module reads it: which listed paths are stub
// files, which storage data file each stub needs, which of those the archiver must bring back
// only for filling, and whether a restore writes into the live account directory.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ks_module_communigate_pro_mail/records.h"
#include "ks_modules_common/platform/unique_fd.h"

namespace cgmail {

// The fields of a stub entry's name: message id "|" key "|" ... "|" data file name ".kscp".
struct StubKeys {
  std::string message_id;
  std::string key;
  std::string data_file_name;
};
// Fields of the last path component of `stub_entry` (".kscp" removed).
StubKeys stub_keys(std::string_view stub_entry);

// The stub entries of a granular list and their data files, with a warning for every line
// that was passed over.
struct GranularPlan {
  GranularInfo info;
  std::vector<std::string> warnings;
  // Stubs whose lines were passed over with a warning, each counted once, and not at all when
  // another line plans it: chosen messages that no fill brings back.
  std::size_t skipped_stubs = 0;
};

// Reads the list (bytes; "\n", "\r\n" and "\r" end lines; each line trimmed of white space).
// Every line is taken as the archiver reads it: relative to the work directory, a leading
// "/" dropped, "." and ".." resolved as text (a ".." directly after the leading "/" is
// dropped), so that "/a/./x/../b" names "a/b"; a relative line whose ".." climbs above the
// work directory names nothing there. A line that holds a NUL or another control byte is
// skipped with a warning (as a stub when it names one whole, before a NUL, or without the
// control bytes at its end; what it names still counts as listed, as does each line
// untrimmed and split at line feeds only, and the text before a NUL). Stub entries are the
// lines whose path, so read, ends in a component that ends in ".kscp" ("a/s.kscp",
// "a/s.kscp/" and "a/s.kscp/." alike), planned in that spelling ("a/s.kscp"), as the
// release's cleaner reads them (stub_directories_listed_whole); each is skipped with a
// warning, and counted in `skipped_stubs`, when it climbs above the work directory, holds a
// control byte, has fewer than three "|" fields, or names the data file "", "." or "..". A
// stub's data file lies in the stub's own directory. The
// data file is looked for below `work_fd` through ks::find_entry_below, as the fill reads
// it and the release removes it. It is listed when a line names it or one of its ancestor
// directories (the work directory itself included). It is to be removed after the restore
// when nothing is there now (whatever stands in its place, a link say, is neither replaced
// nor removed) and it is not listed; it is already present when it is a regular file there
// and not listed.
GranularPlan plan_granular_restore(std::string_view list_text, const std::string& work_directory);
// As above, below the open work directory `work_fd` (-1: every data file is absent).
GranularPlan plan_granular_restore(std::string_view list_text, int work_fd);

// The lines to append to the list: each data file to be removed, once, in record order, each
// ending with a line feed; preceded by a line feed when `existing_list` is not empty and does
// not end with one. Empty when nothing is to be appended.
std::string granular_list_additions(const GranularInfo& info, std::string_view existing_list);

// The account directories below `work_directory` that the granular list `list_text` names:
// the first component of every path that a line of it may have the archiver restore, read as
// the plan reads the lines (in the archiver's normal form, each line also as a plain line
// reader and a reader of C strings give it), each once, in byte order. A stub line and the
// data file line the plan adds for it name the same account; a line that names the work
// directory itself, or climbs above it, names none.
std::vector<std::string> accounts_named_by_list(const std::string& work_directory, std::string_view list_text);

// The `user_inboxes` setting split at "|" (an empty setting is one empty item: the work
// directory itself).
std::vector<std::string> split_stub_stores(std::string_view setting);

// A stub directory that the archiver restores whole for a granular list, and the names of
// the stubs in it that a line of the list chose.
struct ListedStubDirectory {
  std::string directory;  // relative to the work directory, as the setting names it
  std::set<std::string> chosen;
  bool operator==(const ListedStubDirectory&) const = default;
};

// The stub directories of the setting `user_inboxes` (items as split_stub_stores gives them;
// one that is absolute or climbs above the work directory is left out) that `list_text` names
// whole: a line names the directory itself or one above it (the work directory included),
// every line read as the plan reads it. The archiver brings back every stub the backup wrote
// there. Each directory comes once, in setting order, with the names of its stubs that a
// line names itself, in any spelling.
std::vector<ListedStubDirectory> stub_directories_listed_whole(std::string_view list_text,
                                                               std::string_view user_inboxes);

// The work directory's descriptor, from which the plan, the fill and the removal reach the
// data files and stubs; not open when it cannot be (every walk from it then fails).
ks::UniqueFd open_work_directory(const std::string& work_directory);

// The work directory as the granular plan opens it. One that does not exist is no failure:
// `fd` is not open (the archiver makes it, and every data file is absent). Any other failure
// to open it is: `reason` says why (empty otherwise).
struct PlanWorkDirectory {
  ks::UniqueFd fd;
  std::string reason;
};
PlanWorkDirectory open_plan_work_directory(const std::string& work_directory);

// True when `path` is relative and has no ".." component.
bool is_safe_relative(std::string_view path);

// The granular list names one path a line, a stub entry well under 100 bytes: this holds
// more than half a million chosen messages, while the list and the restore plan made of it
// stay within a few hundred MiB of memory.
inline constexpr std::size_t kMaxGranularListSize = 64 * 1024 * 1024;

}  // namespace cgmail
