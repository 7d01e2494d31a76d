// The records of the mail slicer and of granular restore.
#pragma once

#include <string>
#include <vector>

namespace cgmail {

// One INBOX storage entry of an account directory.
struct InboxInfo {
  std::string inbox_name;  // entry name in the account directory, such as "INBOX.mslc"
  std::string inbox_type;  // ".mslc", ".mbox", ".mb4" or ".mdir"

  bool operator==(const InboxInfo&) const = default;
};

// One storage data file that a restored stub needs in order to be filled.
struct DataFilesMap {
  std::string d_f_name;           // the data file's name: the stub name's last "|" field
  std::string d_f_relative_path;  // relative to the restore's work directory
  bool to_remove = false;         // restored only to fill stubs; removed after the restore
  // Found in the work directory before the restore and not restored (no list line names it):
  // the fill reads it as it was found (in place, the live one), not the backup's.
  bool already_present = false;

  bool operator==(const DataFilesMap&) const = default;
};

// The stubs of one granular restore and the data files they need, one record per stub.
struct GranularInfo {
  std::vector<std::string> sliced_mails;
  std::vector<DataFilesMap> data_files_info;
};

}  // namespace cgmail
