// Recursive-descent reading of the stand-in archiver's word lists; see command.h.
#include "command.h"

#include <charconv>

namespace ksfd_standin {
namespace {

// A cursor over the words; each reader either takes its words or leaves the cursor alone.
class Words {
 public:
  // Only a reference to the words is kept, so the vector must outlive this cursor.
  explicit Words(const std::vector<std::string>& args) : args_(args) {}

  bool at_end() const { return next_ >= args_.size(); }
  bool peek(const char* flag) const { return !at_end() && args_[next_] == flag; }

  // Takes `flag` when it is the next word.
  bool take(const char* flag) {
    if (!peek(flag)) return false;
    ++next_;
    return true;
  }

  // Takes `flag` and its non-empty value. Fails with a reason when the flag is missing
  // (unless optional) or the value is missing or empty.
  bool value(const char* flag, std::string& into, bool optional = false) {
    if (!peek(flag)) {
      if (!optional) fail(std::string("expected '") + flag + "'");
      return false;
    }
    // The value must exist and be non-empty. For {"-c", ""} the cursor still sits on the flag, so
    // the reason reads "missing value after '-c' at word 1 '-c'".
    if (next_ + 1 >= args_.size() || args_[next_ + 1].empty()) {
      fail(std::string("missing value after '") + flag + "'");
      return false;
    }
    into = args_[next_ + 1];
    next_ += 2;
    return true;
  }

  // Like value, but the whole value must then parse as a base-10 long long. "-1" gives -1; "12x"
  // fails because parsing stops before 'x'; an overflowing value fails with result_out_of_range.
  // On these failures the flag and value are already consumed.
  bool number(const char* flag, long long& into, bool optional = false) {
    std::string text;
    if (!value(flag, text, optional)) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
    if (error != std::errc() || end != text.data() + text.size()) {
      fail(std::string("not a number after '") + flag + "': '" + text + "'");
      return false;
    }
    return true;
  }

  void fail(std::string reason) {
    // Only the first reason is kept, because readers keep calling on after a failure. The position
    // is the 1-based word at the cursor, or nothing once every word is used.
    if (reason_.empty()) {
      reason_ = std::move(reason);
      if (!at_end()) reason_ += " at word " + std::to_string(next_ + 1) + " '" + args_[next_] + "'";
    }
  }
  bool failed() const { return !reason_.empty(); }
  const std::string& reason() const { return reason_; }

 private:
  const std::vector<std::string>& args_;
  size_t next_ = 0;
  std::string reason_;
};

// Splits a comma-joined list; an empty text is no list at all.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

void read_parallelism(Words& words, Command& command) {
  long long parallelism = 0;
  if (!words.number("-p", parallelism)) return;
  // Zero and negative values are refused (the "parallelism zero" test).
  if (parallelism < 1) return words.fail("parallelism below 1");
  command.parallelism = static_cast<int>(parallelism);
}

// "-M" media server, "-T" task, "-s" secret file.
void read_remote_words(Words& words, Command& command) {
  // The && chain stops at the first missing flag, so only that one is reported and the words after
  // it stay unread.
  words.value("-M", command.archive.media_server) && words.value("-T", command.task_id) &&
      words.value("-s", command.secret_file);
}

void read_signature_words(Words& words, Command& command) {
  // -g is optional, but once it is given, --passin and --sign must both follow. Their values are
  // consumed only and are not kept.
  if (!words.value("-g", command.signature_file, /*optional=*/true)) return;
  std::string passin, sign;
  words.value("--passin", passin) && words.value("--sign", sign);
}

void read_trailing_words(Words& words, Command& command) {
  // The fixed order is optional -S, -C (which then needs -k), -z and -G, then required -a, -2 or
  // -5, and -b. The values of -C, -k, -G, -a and -b are checked but not stored.
  words.value("-S", command.reference_meta, true);
  std::string crypto, key;
  if (words.value("-C", crypto, true)) words.value("-k", key);
  if (words.value("-z", command.compression, true) && command.compression != "fast" &&
      command.compression != "optimal" && command.compression != "best") {
    words.fail("unknown compression '" + command.compression + "'");
  }
  long long memory = 0;
  words.number("-G", memory, true);
  std::string algorithm;
  words.value("-a", algorithm);
  if (!words.take("-2") && !words.take("-5")) words.fail("expected '-2' or '-5'");
  long long block = 0;
  words.number("-b", block);
}

void read_make(Words& words, Command& command) {
  command.operation = Operation::kMake;
  std::string items;
  words.value("-c", items);
  command.items = split_list(items);
  read_parallelism(words, command);
  // The !failed() check skips the remote words once something has failed, so archive.local keeps
  // its default. Without -n, the remote form needs -N, then -M, -T and -s.
  if (words.value("-n", command.archive.path, true)) {
    command.archive.local = true;
  } else if (!words.failed()) {
    command.archive.local = false;
    words.value("-N", command.archive.name);
    read_remote_words(words, command);
  }
  read_signature_words(words, command);
  std::string exclude;
  // -x and -X are exclusive: when -x is present, -X is never looked for, so a -X after it makes
  // the required -m fail.
  if (words.value("-x", exclude, true)) {
    command.exclude = split_list(exclude);
  } else {
    words.value("-X", command.exclude_file, true);
  }
  words.value("-m", command.meta_file);
  command.numeric_owner = words.take("--numeric-owner");
  read_trailing_words(words, command);
}

void read_update(Words& words, Command& command) {
  command.operation = Operation::kUpdate;
  std::string items;
  words.value("--add", items);
  command.items = split_list(items);
  read_parallelism(words, command);
  if (words.value("-u", command.archive.path, true)) {
    command.archive.local = true;
  } else if (!words.failed()) {
    command.archive.local = false;
    // A remote update needs only -U and -M, with no task or secret file.
    words.value("-U", command.archive.name) && words.value("-M", command.archive.media_server);
  }
  read_signature_words(words, command);
  read_trailing_words(words, command);
}

// Unpack and granular restore share their start; "-f" tells them apart.
void read_restore(Words& words, Command& command) {
  // parse_command picked this reader because -p came first. The operation starts as kUnpack and
  // becomes kGranularRestore only if -f follows the archive flag.
  read_parallelism(words, command);
  command.operation = Operation::kUnpack;
  if (words.value("-r", command.archive.path, true)) {
    command.archive.local = true;
    if (words.value("-f", command.restore_list, true)) command.operation = Operation::kGranularRestore;
  } else if (!words.failed() && words.value("-R", command.archive.name)) {
    command.archive.local = false;
    if (words.value("-f", command.restore_list, true)) command.operation = Operation::kGranularRestore;
    // The comma expression lets read_remote_words, which returns nothing, stand in the && chain,
    // so -M, -T and -s are read only after -m succeeded.
    words.value("-m", command.meta_file) && (read_remote_words(words, command), true);
  }
  words.value("-d", command.target_directory);
  read_trailing_words(words, command);
}

void read_list(Words& words, Command& command) {
  command.operation = Operation::kList;
  // A meta-file listing keeps archive.local at its default true and accepts only "-v 1". Otherwise
  // -L and then -M are required.
  if (words.value("-l", command.list_target, true)) {
    std::string level;
    if (words.value("-v", level, true)) {
      if (level != "1") words.fail("unknown listing level '" + level + "'");
      command.verbose = true;
    }
    return;
  }
  command.archive.local = false;
  words.value("-L", command.archive.name) && words.value("-M", command.archive.media_server);
}

}  // namespace

std::vector<std::string> restore_list_names(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
  std::vector<std::string> names;
  // The <= lets text without a final line end still yield its last line. For "a\rb" the passes
  // yield "a" and then "b"; after a final line end, the last pass sees an empty line and skips it.
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // A CR directly followed by LF counts as one line end; a lone CR ends a line by itself.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    const std::size_t first = line.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(kWhiteSpace) - first + 1);
    names.emplace_back(line);
  }
  return names;
}

std::string parse_command(const std::vector<std::string>& args, Command& command) {
  // The reset keeps fields from an earlier call from surviving.
  command = Command{};
  Words words(args);
  if (words.at_end()) {
    command.list_nothing = true;
    return {};
  }
  // The first word picks the reader, and each reader consumes that word itself.
  if (words.peek("-c")) {
    read_make(words, command);
  } else if (words.peek("--add")) {
    read_update(words, command);
  } else if (words.peek("-p")) {
    read_restore(words, command);
  } else if (words.peek("-l") || words.peek("-L")) {
    read_list(words, command);
  } else {
    words.fail("unknown operation");
  }
  // Words left over after a successful reader are refused, e.g. "extra" in "-L rec -M ms extra".
  if (!words.failed() && !words.at_end()) words.fail("unexpected word");
  return words.reason();
}

}  // namespace ksfd_standin
