// The management script's reading: the mail server's base directory that its BASEFOLDER= or
// BASEDIRECTORY= line names, every other setting of it, what else in the script may give it a
// value, and the files the script sources, read as text (the shell never runs here).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// base_folder_from_script read), and the line of `script` that holds it, trimmed, as a message
// quotes it: the value as read may be no more than what follows the name on a shell line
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
// Disagreeing settings of the script itself are other_base_folder_setting's to tell.
std::string base_folder_doubt(std::string_view script, const std::string& base_folder);

}  // namespace cgmail
