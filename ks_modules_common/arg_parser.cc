// Command-line parser: standard options, usage and help texts, and the option scanner.
#include "ks_modules_common/arg_parser.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/process_exit.h"

namespace ks {
namespace {

// The base usage text; agents and operators read it as is ("] ]" and the double blank
// included).
constexpr std::string_view kBaseUsage =
    "\n"
    "       -1 (Full backup supported? It returns 0 if yes)\n"
    "       -2 (Incremental or differential backup supported? It returns 0 if yes)\n"
    "       -a (Does module support archiving? It returns 0 if yes)\n"
    "       --autonomous (Autonomous mode supported? It returns 0 if yes)\n"
    "\n"
    "       Usual backup process:\n"
    "       -1 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory  [ -m "
    "media_server -T task_id | --autonomous ] -n archive_name [ -z compress_type ] [ -j ] [ -p "
    "parallelism ] [ -a ] (create full backup or make archiving with -a option)\n"
    "       -2 [ -C crypto algorithm -k key_file ] ] -b resource -d tmp_operation_directory [ -m "
    "media_server -T task_id | --autonomous ] -n archive_name -s reference_snapshot [ -z "
    "compress_type ] [ -j ] [ -p parallelism ] (create incremental or differential backup)\n"
    "       -r record_id [ -m media_server | --autonomous ] [ -C crypto algorithm -k key_file ] [ "
    "-p parallelism ] -d destination_directory [ -i archive_to_patch ] (restore record ID)\n"
    "\n";

// Appended to the usage text by _set_usage when a replica resource or record ID argument is
// registered; unlike the base text it has no trailing line feed.
constexpr std::string_view kReplicaUsage =
    "       Remote replication:\n"
    "       -A resource [ -C crypto algorithm -k key_file ] -d tmp_operation_directory -m "
    "media_server -T task_id -n archive_name [ -p parallelism ] (create replica)\n"
    "       -R record_id [ -C crypto algorithm -k key_file ] -d destination_resource -m "
    "media_server [ -p parallelism ] (apply remote replica)";

// Layout of the help entries and of the usage summary.
constexpr size_t kTextWidth = 78;
// Help text starts at this column, so wrapped help lines hold at most 78 - 24 = 54 characters; an
// invocation longer than 22 characters gets a line of its own.
constexpr size_t kHelpColumn = 24;

// A flag takes no value: add_option gives it the default false, and parse rejects an inline value
// such as "--full=yes". An empty long_flag is skipped by add_option.
Argument flag_option(std::string_view short_flag, std::string_view long_flag, std::string_view dest,
                     std::string_view help) {
  return {{short_flag, long_flag}, {.action = ArgAction::kStoreTrue, .dest = dest, .help = help}};
}

// The metavar is printed after every flag in the help entries and after the first flag in the
// generated usage summary.
Argument text_option(std::string_view short_flag, std::string_view long_flag, std::string_view dest,
                     std::string_view help, std::string_view metavar = "(arg)") {
  return {{short_flag, long_flag}, {.dest = dest, .help = help, .metavar = metavar}};
}

// The value is checked by parse_strict_int, and the default is taken from int_default by
// add_option.
Argument int_option(std::string_view short_flag, std::string_view long_flag, std::string_view dest,
                    std::int64_t default_value, std::string_view help) {
  return {{short_flag, long_flag},
          {.dest = dest, .type = ArgType::kInt, .int_default = default_value, .help = help}};
}

// Words of text separated by blanks, wrapped into lines of at most width characters.
std::vector<std::string> wrap_words(std::string_view text, size_t width) {
  // Greedy wrapping: a word that does not fit starts a new line, and a word longer than width
  // stays whole on its own line. With width 5, "aa bb cc" gives "aa bb" and "cc". Empty or
  // all-blank text gives no lines.
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    at = end;
    // Checking for an empty line keeps an overlong first word from pushing an empty line ahead of
    // it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Three or more line feeds in a row become two: several empty lines are written as one.
std::string collapse_empty_lines(std::string_view text) {
  std::string out;
  size_t run = 0;
  for (char c : text) {
    // run counts consecutive line feeds, and only the first two of a run are kept, so "a\n\n\n\nb"
    // becomes "a\n\nb".
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

std::string program_base_name() {
  const std::vector<std::string>& args = process_arguments();
  // With no process arguments the module name from the settings stands in for the program name in
  // error output.
  if (args.empty()) return setts().MODULE_NAME;
  std::string_view program = args.front();
  // Only '/' is a separator: "/opt/x/mod" becomes "mod".
  if (size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return std::string(program);
}

}  // namespace

// Leading zeros are accepted ("007" is 7), and "-0" is 0. An empty string or a lone "-" gives no
// value.
std::optional<std::int64_t> parse_strict_int(std::string_view text) {
  // Pattern: -?[0-9]+ and nothing else (no sign "+", no blanks, no other base).
  bool negative = text.starts_with('-');
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // A negative number may reach 2^63 in magnitude, so the minimum int64 value parses; a positive
  // one stops at the int64 maximum.
  const std::uint64_t limit = negative ? std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1
                                       : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The check magnitude*10 + digit <= limit is done before the multiply so it cannot wrap. With
    // limit 9223372036854775807 and magnitude 922337203685477580, digit 7 passes ((limit-7)/10
    // equals the magnitude) while digit 8 is rejected.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps, and the conversion then gives the negative value; a magnitude of 2^63
  // yields the int64 minimum.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Standard options are registered in a fixed order, which is also the order of the parsed values,
// the usage summary and the help entries. The module name is read from the settings once, here.
Parser::Parser(std::string author_name)
    : author(std::move(author_name)), module_name(setts().MODULE_NAME) {
  const std::string check_client_help = "Check the ability to run module '" + module_name + "' on this client";
  const Argument standard[] = {
      flag_option("-1", "--full", "full", "Define full backup"),
      flag_option("-2", "--incr", "incr", "Define incremental or differential backup"),
      flag_option("-t", "--check-client", "check_client", check_client_help),
      text_option("-b", "--backup", "resource", "Performing a backup for the specified resource"),
      text_option("-i", "--archive-to-patch", "archive_to_patch",
                  "Archive of the full backup, which is patched by a differential backup"),
      text_option("-d", "--tmp-operation-directory", "work_directory",
                  "Define absolute path to the temporary operating directory"),
      text_option("-e", "--module-params", "param_string", "Additional module parameters",
                  "(param:value,param:value, ...)"),
      text_option("-n", "--archive-name", "archive_name", "Define the name of the backup archive"),
      text_option("-s", "--reference-snapshot", "reference_snapshot",
                  "Define absolute path to the archive of reference snapshot"),
      flag_option("-o", "--restore-parameters", "show_restore_values",
                  "Displaying additional resource parameters for restoring"),
      int_option("-z", "--compress", "compress_flag", KSCodes::COMPRESSION_NONE,
                 "Define the compress type: (1: no compress, 2: fast, 3: optimal, 4: best)"),
      text_option("-r", "--restore", "record_id", "Performing a restore for the specified archive ID"),
      text_option("-f", "--granular-list", "restore_files", "List of files for granular restore"),
      text_option("-M", "--meta-file", "record_meta_file", "Define the name of meta-file or snapshot"),
      flag_option("-V", "--version", "show_version", "Show module version"),
      flag_option("-a", "--is-archiving-supported", "delete_resource",
                  "Delete the resource files after performing a backup?"),
      flag_option("--autonomous", "", "autonomous", "Switch the module's operation mode to autonomous"),
      flag_option("--show-module-properties", "", "show_module_properties", "Show module properties"),
      int_option("-p", "--parallelism", "parallelism", 1,
                 "Define the number of threads in which the operation will be performed"),
      text_option("-m", "--media-server", "media_server", "Define the media server ID"),
      text_option("-T", "--task-id", "task_id", "Define the task ID"),
      int_option("-G", "--memory-threshold", "memory_threshold", 0,
                 "Define the memory threshold for KSFD utility"),
      flag_option("--dgst", "", "digital_signature", "Generate digital signature for the backup archive"),
      flag_option("-D", "--is-dedup-supported", "deduplication_flag", "Is client-side deduplication supported?"),
      flag_option("-j", "--local-restrictions", "check_local_restrictions", "Use a local restriction list"),
      flag_option("-h", "--help", "help", "This message"),
  };
  // Standard options are marked non-specific, so format_group lists them under "standard
  // arguments".
  for (const Argument& arg : standard) add_option(arg, /*specific=*/false);
}

// Throws std::invalid_argument for a flag without a leading '-', a flag shorter than two
// characters, a flag already held by an earlier option, or an argument with no non-empty flag. A
// throw happens before options_ changes. The default depends on the kind: false for flags,
// int_default for ints, and text_default otherwise.
void Parser::add_option(const Argument& arg, bool specific) {
  AddedOption added{.flags = {},
                  .action = arg.options.action,
                  .dest = std::string(arg.options.dest),
                  .type = arg.options.type,
                  .default_value = {},
                  .help = std::string(arg.options.help),
                  .metavar = std::string(arg.options.metavar),
                  .specific = specific};
  for (std::string_view flag : arg.name_or_flags) {
    if (flag.empty()) continue;
    if (!flag.starts_with('-') || flag.size() < 2) {
      throw std::invalid_argument("invalid option string '" + std::string(flag) + "': must start with '-'");
    }
    if (find_flag(flag) != nullptr) {
      throw std::invalid_argument("argument " + std::string(flag) + ": conflicting option string: " +
                                  std::string(flag));
    }
    added.flags.emplace_back(flag);
  }
  if (added.flags.empty()) throw std::invalid_argument("option without flags for '" + added.dest + "'");
  if (added.action == ArgAction::kStoreTrue) {
    added.default_value = false;
  } else if (added.type == ArgType::kInt) {
    added.default_value = arg.options.int_default;
  } else {
    added.default_value = arg.options.text_default;
  }
  options_.push_back(std::move(added));
}

// Specific options are listed under "specific arguments" in the help and may extend the usage
// text.
void Parser::add_specific_argument(const Argument& arg) {
  add_option(arg, /*specific=*/true);
  _set_usage(arg);
}

// Listed as specific in the help but never changes the usage text.
void Parser::add_custom_argument(const Argument& arg) { add_option(arg, /*specific=*/true); }

void Parser::_set_usage(const Argument& arg) {
  // Only these two predefined arguments add the replication block.
  if (arg == Argument::REPLICA_RESOURCE || arg == Argument::REPLICA_RECORD_ID) {
    usage_msg_extra.insert(std::string(kReplicaUsage));
  }
}

// Linear exact-match search over every flag of every option; returns the first owner or nullptr.
const Parser::AddedOption* Parser::find_flag(std::string_view flag) const {
  for (const AddedOption& added : options_) {
    for (const std::string& known : added.flags) {
      if (known == flag) return &added;
    }
  }
  return nullptr;
}

bool Parser::looks_like_option(std::string_view word) const {
  // An option-looking word starts with "-" and is not "-" alone; a word holding a blank
  // is a value unless it names a known option. Negative numbers count as options because
  // "-1" and "-2" are option names.
  if (!word.starts_with('-') || word == "-") return false;
  if (find_flag(word) != nullptr) return true;
  // "--name=value" counts as an option when the part before '=' is a known flag.
  if (size_t eq = word.find('='); eq != std::string_view::npos && find_flag(word.substr(0, eq))) return true;
  // "-5" counts as an option here, so "-p -5" fails with "expected one argument" while "-p-5"
  // stores -5. "-my archive" holds a blank and names no option, so it is taken as a value.
  return word.find(' ') == std::string_view::npos;
}

Parser::Outcome Parser::parse(const std::vector<std::string>& args) const {
  Outcome outcome;
  // Every dest starts at its default, so a caller sees a value for each registered option even
  // when it was not given.
  for (const AddedOption& added : options_) outcome.values.emplace_back(added.dest, added.default_value);
  // store updates every entry with a matching name, so options sharing a dest share one value.
  auto store = [&](const std::string& dest, OptionValue value) {
    for (auto& [name, held] : outcome.values) {
      if (name == dest) held = std::move(value);
    }
  };
  // reject returns a copy of the outcome with the error set. Values stored before the failure stay
  // in it.
  auto reject = [&](std::string reason) {
    outcome.error = std::move(reason);
    return outcome;
  };

  std::vector<std::string> unrecognized;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // After "--" every word, even an option-looking one, goes to the unrecognized list, so any
    // positional word ends in an error.
    if (!options_ended && word == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !looks_like_option(word)) {
      unrecognized.push_back(word);
      continue;
    }
    // Split "--name=value" / "-x=value", then "-xVALUE".
    std::string_view flag = word;
    std::optional<std::string> inline_value;
    const AddedOption* added = find_flag(flag);
    if (added == nullptr) {
      // "--parallelism=4" splits into the flag "--parallelism" and the inline value "4".
      if (size_t eq = word.find('='); eq != std::string::npos && find_flag(flag.substr(0, eq))) {
        inline_value = word.substr(eq + 1);
        flag = flag.substr(0, eq);
        added = find_flag(flag);
      } else if (word.size() > 2 && word[1] != '-') {
        const AddedOption* short_option = find_flag(flag.substr(0, 2));
        if (short_option != nullptr && short_option->action == ArgAction::kStore) {
          inline_value = word.substr(2);
          flag = flag.substr(0, 2);
          added = short_option;
        }
      }
    }
    if (added == nullptr) {
      unrecognized.push_back(word);
      continue;
    }
    std::string name;
    // Options are named in messages by all their flags joined with '/', for example
    // "-p/--parallelism".
    for (size_t f = 0; f < added->flags.size(); ++f) name += (f > 0 ? "/" : "") + added->flags[f];
    if (added->action == ArgAction::kStoreTrue) {
      if (inline_value.has_value()) {
        return reject("argument " + name + ": ignored explicit argument '" + *inline_value + "'");
      }
      store(added->dest, true);
      continue;
    }
    if (!inline_value.has_value()) {
      // The next word is used as the value unless it is missing, looks like an option, or is "--".
      if (i + 1 >= args.size() || looks_like_option(args[i + 1]) || args[i + 1] == "--") {
        return reject("argument " + name + ": expected one argument");
      }
      inline_value = args[++i];
    }
    // Values such as "2.5", "+3" or " 3" are rejected here by parse_strict_int.
    if (added->type == ArgType::kInt) {
      std::optional<std::int64_t> number = parse_strict_int(*inline_value);
      if (!number.has_value()) {
        return reject("argument " + name + ": invalid int value: '" + *inline_value + "'");
      }
      store(added->dest, *number);
    } else {
      store(added->dest, *inline_value);
    }
  }
  // Unrecognized words are reported only after the whole scan, so an earlier bad value or missing
  // value is reported instead of them.
  if (!unrecognized.empty()) {
    std::string reason = "unrecognized arguments:";
    for (const std::string& word : unrecognized) reason += " " + word;
    return reject(reason);
  }
  return outcome;
}

// argv[0] is dropped before parsing. On error, the usage summary and then "prog: error: reason"
// are written to stderr, and the process ends with status 2 through end_process.
ParsedArgs Parser::get_args() const {
  const std::vector<std::string>& all = process_arguments();
  std::vector<std::string> args(all.empty() ? all.begin() : all.begin() + 1, all.end());
  Outcome outcome = parse(args);
  if (!outcome.error.has_value()) return std::move(outcome.values);
  const std::string prog = program_base_name();
  std::cerr << usage_summary(prog) << prog << ": error: " << *outcome.error << "\n";
  std::cerr.flush();
  end_process(2);
}

// Starts with "./" plus the module name, followed by the base text and each extra block in the
// iteration order of usage_msg_extra.
std::string Parser::usage_text() const {
  std::string text = "./" + module_name + std::string(kBaseUsage);
  for (const std::string& block : usage_msg_extra) text += block;
  return text;
}

std::string Parser::usage_summary(std::string_view prog) const {
  // usage_ is set only by help_text, so after help has been built, error output shows the fixed
  // usage text instead of the generated one.
  if (usage_.has_value()) return "usage: " + *usage_ + "\n";
  // Generated: each option in brackets by its first flag (plus placeholder), wrapped
  // with continuation lines aligned after the program name.
  const std::string head = "usage: " + std::string(prog);
  // Continuation lines get indent.size() - 1 spaces, and each part adds its own leading space.
  // With "usage: mod" (10 characters) every part then starts at column 11, on the first line and
  // on the continuation lines alike.
  const std::string indent(head.size() + 1, ' ');
  std::string out = head;
  size_t line_length = out.size();
  for (const AddedOption& added : options_) {
    std::string part = "[" + added.flags.front();
    if (added.action == ArgAction::kStore) part += " " + added.metavar;
    part += "]";
    // A break happens only when the current line already holds a part. The first part after the
    // head or after a break is never moved, even if it is too long.
    if (line_length + 1 + part.size() > kTextWidth && line_length > indent.size()) {
      out.append(1, '\n').append(indent, 0, indent.size() - 1);
      line_length = indent.size() - 1;
    }
    out += " " + part;
    line_length += 1 + part.size();
  }
  return out + "\n";
}

std::string Parser::format_group(bool specific) const {
  std::string out;
  for (const AddedOption& added : options_) {
    if (added.specific != specific) continue;
    std::string invocation;
    // The metavar follows each flag of a value-taking option, for example "-b (arg), --backup
    // (arg)".
    for (const std::string& flag : added.flags) {
      if (!invocation.empty()) invocation += ", ";
      invocation += flag;
      if (added.action == ArgAction::kStore) invocation += " " + added.metavar;
    }
    std::string line = "  " + invocation;
    const std::vector<std::string> help_lines = wrap_words(added.help, kTextWidth - kHelpColumn);
    // An invocation that would leave fewer than two blanks before the help column goes on its own
    // line. "  -b (arg), --backup (arg)" is 26 characters, so its help starts on the next line.
    if (line.size() + 2 > kHelpColumn) {
      out += line + "\n";
      line.clear();
    }
    for (const std::string& help_line : help_lines) {
      // Pads the invocation, or an empty line for later help lines, to column 24.
      line.resize(kHelpColumn, ' ');
      out += line + help_line + "\n";
      line.clear();
    }
    // An option with empty help is still printed, as its invocation alone.
    if (help_lines.empty() && !line.empty()) out += line + "\n";
  }
  return out;
}

// Not const because it stores the usage text in usage_, which later usage summaries reuse. Runs of
// blank lines are collapsed, and the trailing line feeds are cut down to exactly one.
std::string Parser::help_text() {
  usage_ = usage_text();
  std::string description = "This utility is the part of Kestrune project\nAuthor: " + author +
                            "\nVersion: " + framework_version() + "\n";
  std::string help = "usage: " + *usage_ + "\n\n";
  help += "\nstandard arguments:\n" + format_group(false) + "\n";
  if (std::string specific = format_group(true); !specific.empty()) {
    help += "\nspecific arguments:\n" + specific + "\n";
  }
  help = collapse_empty_lines(help);
  while (help.ends_with('\n')) help.pop_back();
  return description + help + "\n";
}

void Parser::print_help() {
  std::string text = help_text();
  // Written through stdio's stdout and flushed at once, unlike parse errors, which go to
  // std::cerr.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ks
