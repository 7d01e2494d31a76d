// The account's location: the mail server's base directory from its management script, the
// account directory that the server names with its symbolic links followed, and whether a
// restore writes into the live store. The module's members that connect, ask the server and
// make the in-place test are defined in account_location.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/platform/mount_table.h"

namespace cgmail {

// The management script is an init script of a few KiB; a file a thousand times that size is
// no script of the mail server.
inline constexpr std::size_t kMaxManagementScriptSize = 4 * 1024 * 1024;

// The base directory named by the first line of `script` that begins with "BASEFOLDER=" or
// "BASEDIRECTORY=" ("\n", "\r\n" and "\r" end lines): every occurrence of either name is
// removed from that line, white space trimmed, double quotes stripped at both ends, then one
// pair of single quotes around the whole value, and the rest normalised as a POSIX path (an
// empty value gives "."). Empty when no line matches. The script is taken as bytes.
std::string base_folder_from_script(std::string_view script);

// The base directory of every line of `script` that sets BASEFOLDER= or BASEDIRECTORY=, in
// file order: the lines that base_folder_from_script reads, and also those where the name
// starts a shell word further in (an indented line, "export BASEFOLDER=...",
// "[ -d /x ] && BASEFOLDER=/x"); a line whose first non-blank byte is "#" is a comment. Each
// value is read from that name on as base_folder_from_script reads its line, so it is in the
// same normal form. Two lines name the same directory when these texts are equal: the shell
// runs every such line and keeps the last it reaches, so a script whose lines differ here
// tells nothing sure about the directory the server uses.
std::vector<std::string> base_folder_settings(std::string_view script);

// The first of base_folder_settings(`script`) that differs from `base_folder` (what
// base_folder_from_script read); empty when every setting names that directory.
std::string other_base_folder(std::string_view script, const std::string& base_folder);

// The same setting and the line of `script` that holds it, trimmed, as a message quotes it:
// the value as read may be no more than what follows the name on a shell line
// ("[ -d /var ] && BASEFOLDER=/var; fi" gives "/var; fi"). Both empty when every setting
// names `base_folder`.
struct OtherBaseFolder {
  std::string directory;
  std::string line;
};
OtherBaseFolder other_base_folder_setting(std::string_view script, const std::string& base_folder);

// The first line of `script` (as it stands) in which BASEFOLDER or BASEDIRECTORY occurs as a
// whole variable name anywhere but in the setting that base_folder_settings reads on that
// line and in what only reads the value or marks the variable ("$NAME", "${NAME}",
// "${NAME%/}", "${#NAME}", "export NAME", "readonly NAME"): "read NAME", "for NAME in",
// "${NAME:=x}", "NAME+=x", a second setting on the line, the name in a text. Such a line may
// give the variable a value that no setting shows. Comment lines (first non-blank "#") are
// passed over. Empty when there is none.
std::string base_folder_named_otherwise(std::string_view script);

// The files that `script` sources: the first word after a "." or "source" that starts a
// command (at a line's start, after ; & | ( ) or a backquote, after then, do, else, elif, if,
// while, until, !, {, }, exec, command or builtin, or after assignments), quotes dropped,
// "$BASEFOLDER", "${BASEFOLDER}" and the same of BASEDIRECTORY replaced by `base_folder`;
// each once, in file order. A word that can't be told so (another expansion, a pattern, a
// "~", a path that is not absolute, none on the line) gives no path: the first line that
// holds one is `unknown` (trimmed).
struct SourcedFiles {
  std::vector<std::string> paths;
  std::string unknown;
};
SourcedFiles sourced_files(std::string_view script, const std::string& base_folder);

// Files sourced from files sourced from the management script are followed this deep.
inline constexpr int kMaxSourcedDepth = 8;

// Why the directory `base_folder` that base_folder_from_script reads from the management
// script `script` may not be the one its shell ends with, in words that follow the script's
// name in a message; empty when nothing says so. For the in-place test only (the first-line
// rule stays for building account paths). Said when the script names the base directory
// otherwise than in a setting (base_folder_named_otherwise); when it sources a file that only
// the shell can tell (sourced_files' `unknown`); or when a file it sources (read bounded, as
// a script; one that is not there is passed over, as the shell finds nothing in it) sets the
// base directory to another directory than `base_folder` (base_folder_settings), names it
// otherwise, can't be read, or sources in turn, by a path that can be told, a file that does
// any of these, up to kMaxSourcedDepth files deep. What a sourced file sources by a path
// that can't be told (a shell library taking in its hook directory) is not followed.
// Disagreeing settings of the script itself are other_base_folder's to tell.
std::string base_folder_doubt(std::string_view script, const std::string& base_folder);

// POSIX normalisation that also folds a leading "//" into "/".
std::string normalize_absolute(std::string_view path);

// Sets `resolved` to `path` made absolute against the working directory and normalised, with
// the last component followed while it is a symbolic link (a relative target is read against
// the link's directory), at most `max_hops` times. Returns true; false, with `error` saying
// so, when links remain after that (`resolved` is then the path reached so far).
bool resolve_mailbox_path(const std::string& path, std::string* resolved, std::string* error, int max_hops = 40);

// True when the account directory recorded at backup (`recorded_path`) lies directly in
// `work_directory`: the normalised parent of the one and the normalised other are the same
// text (also once the white space that the -e string drops, by its own rule, is dropped
// from the work directory) or, when both exist, the same directory on disk. False for an
// empty recorded path.
bool restores_in_place(const std::string& recorded_path, const std::string& work_directory);

// True when `path` (made absolute, the symbolic links of its existing part resolved) or one
// of the directories above it is the directory `directory` itself, compared by device and
// inode, so that a bind mount or a link to it counts as well; a path that does not exist
// yet is judged by its existing ancestors. False when either is empty or `directory` is no
// existing directory.
bool lies_in_directory(const std::string& path, const std::string& directory);

// Whether `path` lies in the live store below the base directory `base_folder`: inside
// when it, or a directory above it, is (by device and inode, so that a bind mount or a link
// counts too) the base directory itself (see lies_in_directory) or one of the store's
// directories that hold accounts: <base>/Accounts, <base>/Domains, each domain directory in
// the latter, and the account subdirectories ("*.sub") in any of these, however deep they
// nest. Inside at once when the path, its links resolved, leads through <base>, <base>/Accounts
// or <base>/Domains, their links resolved. Otherwise a real directory below these is not
// there, unless a mount shows it at another path: every directory that holds accounts is
// opened only when a mount on the path may show one of them (mounts_may_show_store), or when
// the mount table, the path or a root can't be told. Else Accounts and Domains are listed
// once each and only their entries that are symbolic links (or whose type the listing does
// not give) are opened, each searched below as a whole; so a link inside a real domain
// directory or a real "*.sub" directory is not followed. What is not there, or is no
// directory, holds no account; when one of the directories opened or listed can't be for any
// other reason (too many open files, an I/O error, a stale handle, a link loop) and the path
// was not found inside, the answer is kUnknown, with `reason` (when given) naming the
// directory and the failure. Outside when either is empty or `base_folder` is not there.
enum class LiveStore { kOutside, kInside, kUnknown };
LiveStore lies_in_live_store(const std::string& path, const std::string& base_folder, std::string* reason = nullptr);

// Whether a mount on the path `work` may show, at `work` or above it, one of `store_roots` or
// a directory reached from one through directory entries (mount points among them, links
// not) at another path than the one the roots lead to, as the mount table `table` tells.
// `work` and the roots are absolute normal paths with their links resolved. Such a directory
// lies on the file system of a root or on one mounted at or below a root. A mount shows each
// directory of its file system at one path only, so the mount that shows a root and those
// mounted at or below one show none elsewhere; any other mount of the latter file systems
// may; so may any other mount of a root's file system (a bind mount, or that file system
// mounted twice), unless all it shows on the path is its file system's root directory, which
// no entry leads to. True also when the table tells no mounts along one of the paths (see
// ks::mounts_along).
bool mounts_may_show_store(const std::vector<ks::Mount>& table, const std::string& work,
                           const std::vector<std::string>& store_roots);

// True when the base directory `base_folder` can tell where a restore lands: an absolute
// path of an existing directory.
bool usable_base_folder(const std::string& base_folder);

}  // namespace cgmail
