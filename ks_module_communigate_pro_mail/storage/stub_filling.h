// The stub filler: copies messages out of a storage data file into their stub files, all the
// stubs of one data file in one streaming pass.
//
// A stub's message starts at the first delimiter line of the data file's format whose keys
// equal the stub's message id and key, and runs, byte for byte and delimiter line included,
// up to the next delimiter line or the end of the file. Each stub is written to a hidden
// temporary file beside it that takes the stub's place in one step (an exchange, or a
// rename) at the end of its message, so a stub is either left as it was or holds its whole
// message. Temporary files are removed after any failure and, through an exit hook, when
// the process ends inside the pass (a signal handler run from the pass may end it).
//
//   std::vector<StubFillResult> results = fill_stubs_from_data_file(data_file, requests);
//   for (i ...) if (results[i].outcome != StubFillOutcome::kFilled) ... results[i].reason
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cgmail {

// One stub to fill: its path and the two keys of its name (first and second "|" field).
struct StubFillRequest {
  std::string stub_path;
  std::string message_id;
  std::string key;
};

enum class StubFillOutcome {
  kFilled,    // the stub now holds its message
  kNotFound,  // the data file holds no delimiter line with these keys; the stub is unchanged
  kSkipped,   // a symbolic link lies on the way (fill_stubs_below only); the stub is unchanged
  kFailed,    // the data file or the stub could not be read or written; the stub is unchanged
};

struct StubFillResult {
  StubFillOutcome outcome = StubFillOutcome::kNotFound;
  std::string reason;  // why, for kSkipped and kFailed (names the file and quotes the system's error)
};

// Fills every stub of `requests` from the data file `data_file` in one pass; the format
// follows from the data file's name (see format_of_data_file). Returns one result per
// request, in request order (a stub path given twice gets the same result twice).
//  - A data file that is missing, unreadable or not a regular file fails every request.
//  - A stub path naming a directory, a symbolic link or anything but a regular file fails
//    (nothing is written through a link); a missing stub is created with the mode 0666 less
//    the file-creation mask; an existing one keeps its owner and mode.
//  - A read error part-way fails the stubs whose messages were not complete by then.
// Reading stops once every stub's message is complete. Runs pending signal handlers every
// few megabytes of the data file and, between stubs and messages, at most about every
// 100 ms (ks::dispatch_signals_per_step).
std::vector<StubFillResult> fill_stubs_from_data_file(const std::string& data_file,
                                                      const std::vector<StubFillRequest>& requests);

// The identity of a file on disk: its device and inode numbers.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// As fill_stubs_from_data_file, with `data_file` and every stub path taken relative to the
// open directory `root_fd` (named `root_path` in reasons) and reached from it one component
// at a time without following a symbolic link, so that nothing outside it is read or
// written. A link on the way to the data file or in its place gives every request
// kSkipped; a link on the way to a stub's directory gives that stub kSkipped (a link in the
// stub's own place fails it, as above). A path with a ".." component or a NUL byte fails.
// The data file is reached through ks::find_entry_below, as the restore's plan and removal
// reach it. `opened`, when given, receives the identity of the data file the pass opened
// (nullopt when it opened none), so that its removal can make sure to remove that file.
// `filled`, when given, is counted up as each stub is put in place, so that a signal handler
// run from inside the pass sees how many it has filled so far.
std::vector<StubFillResult> fill_stubs_below(int root_fd, const std::string& root_path,
                                             const std::string& data_file,
                                             const std::vector<StubFillRequest>& requests,
                                             std::optional<FileIdentity>* opened = nullptr,
                                             std::size_t* filled = nullptr);

// Removes the data file `relative_path` below the open directory `root_fd` (named
// `root_path` in messages) when it is a regular file there, reached as fill_stubs_below
// reaches it. With `filled_from` (the identity the fill recorded) only that very file is
// removed: anything else in its place (a file put there since, a link, a directory) stays,
// with a WARNING. Without it any regular file there goes; a link in its place or anything
// else stays quietly, and so does a missing file. A failed removal is a WARNING. Returns why
// it was passed over when a symbolic link lies on the way, else an empty text: the caller
// reports each such link once, however many data files lie behind it.
std::string remove_data_file_below(int root_fd, const std::string& root_path, const std::string& relative_path,
                                   const std::optional<FileIdentity>& filled_from);

// Fills the one stub `stub_file` with the message of `data_file` whose delimiter keys are
// `message_id` and `received_date` (the stub name's second field, whatever the format).
// Same behaviour as fill_stubs_from_data_file with one request.
StubFillResult fill_stubs(const std::string& data_file, const std::string& stub_file,
                          const std::string& message_id, const std::string& received_date);

}  // namespace cgmail
