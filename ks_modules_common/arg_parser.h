// The module's command line: the standard options every module accepts, the predefined
// capability options, the usage and help texts, and a strict hand-written option parser.
//
// Accepted forms: "-x VALUE", "-xVALUE", "-x=VALUE", "--long VALUE", "--long=VALUE".
// Long options must be spelled in full and short flags cannot be combined. Any separate
// word that starts with "-" (except "-" itself and words holding a blank) is read as an
// option, never as the value of the option before it: "-1" and "-2" are options, so
// "-p -1" is rejected. "--" ends the options; words after it are rejected.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ks_modules_common/structs/option_value.h"

namespace ks {

enum class ArgAction { kStoreTrue, kStore };
enum class ArgType { kText, kInt };

// Settings of one option: what it stores, where, and how the help shows it.
struct ArgumentOptions {
  ArgAction action = ArgAction::kStore;
  std::string_view dest{};
  ArgType type = ArgType::kText;          // kStore only
  std::string_view text_default{};        // kStore with kText
  std::int64_t int_default = 0;           // kStore with kInt
  std::string_view help{};
  std::string_view metavar = "(arg)";     // kStore only
  bool operator==(const ArgumentOptions&) const = default;
};

// One option: its flag strings (an unused slot is empty) and its settings. The texts
// must outlive the call that adds the option; the parser keeps copies.
struct Argument {
  std::array<std::string_view, 2> name_or_flags;
  ArgumentOptions options;
  bool operator==(const Argument&) const = default;

  // Predefined capability options, added by the options record as capabilities ask.
  static const Argument LIST_HEADERS;
  static const Argument LIST_RESOURCES;
  static const Argument LIST_RESOURCES_WITH_HEADERS;
  static const Argument REPLICA_RESOURCE;
  static const Argument REPLICA_RECORD_ID;
  static const Argument CRYPTO_ALGORITHM;
  static const Argument KEY_FILE;
};

inline constexpr Argument Argument::LIST_HEADERS{
    {"-c", "--list-headers"},
    {.action = ArgAction::kStoreTrue, .dest = "list_headers",
     .help = "List headers, if module is not browsable"}};
inline constexpr Argument Argument::LIST_RESOURCES{
    {"-l", "--list-resources"},
    {.action = ArgAction::kStoreTrue, .dest = "list_resources",
     .help = "List all resources at this client without headers, if module is not browsable"}};
inline constexpr Argument Argument::LIST_RESOURCES_WITH_HEADERS{
    {"-L", "--list-resources-with-headers"},
    {.action = ArgAction::kStoreTrue, .dest = "list_all",
     .help = "List all resources at this client with headers, if module is not browsable"}};
inline constexpr Argument Argument::REPLICA_RESOURCE{
    {"-A", "--create-replica"},
    {.dest = "replica_resource", .help = "Creating a replica of the specified resource"}};
inline constexpr Argument Argument::REPLICA_RECORD_ID{
    {"-R", "--apply-replica"},
    {.dest = "replica_record_id", .help = "Applying a replica by record ID"}};
inline constexpr Argument Argument::CRYPTO_ALGORITHM{
    {"-C", "--crypto"},
    {.dest = "crypto_algorithm", .help = "Define the crypto algorythm (depends on '-k' option)"}};
// The "С" in this help text is the Cyrillic capital Es (U+0421); agents match it as is.
inline constexpr Argument Argument::KEY_FILE{
    {"-k", ""},
    {.dest = "key_file",
     .help = "Define absolute path to the key file (depends on '-\xD0\xA1' option)"}};

// The parsed command line: one value per destination of every added option, in the order
// the options were added (flags bool, text options text, integer options int).
using ParsedArgs = OptionValue::Map;

// The command line of one module. Created with the standard options; capability options
// and the module's own options are added before get_args.
class Parser {
 public:
  explicit Parser(std::string author = "Kestrune Developer");

  std::string author;
  std::string module_name;
  // Extra usage blocks (held once however often added), appended to the usage text.
  std::set<std::string> usage_msg_extra;

  // Parses the process's arguments (see process_arguments()). A rejected command line
  // writes the usage summary and "<program>: error: <reason>" to standard error and
  // ends the process with status 2.
  ParsedArgs get_args() const;

  // Result of parsing an argument list (without the program name).
  struct Outcome {
    ParsedArgs values;
    std::optional<std::string> error;  // the rejection reason
  };
  Outcome parse(const std::vector<std::string>& args) const;

  // Adds predefined options to the specific group, in order, each followed by _set_usage.
  template <typename... Args>
  void add_specific_arguments(const Args&... args) {
    (add_specific_argument(args), ...);
  }
  // Adds a module's own option to the specific group. Its dest must be a field of the
  // arguments record. Throws std::invalid_argument for a flag the parser already holds.
  void add_custom_argument(const Argument& arg);
  // Adds the replica usage block when arg is one of the two replica options.
  void _set_usage(const Argument& arg);

  // Writes the help text to standard output (flushed) and keeps the composed usage text
  // as the usage shown from then on.
  void print_help();
  // The help text that print_help writes; also sets the usage text.
  std::string help_text();

  // "./<module_name>" + base usage text + extra blocks.
  std::string usage_text() const;
  // "usage: ..." as a rejection shows it (generated summary until print_help ran), with
  // its final line feed; prog is the program's base name.
  std::string usage_summary(std::string_view prog) const;

 private:
  struct AddedOption {
    std::vector<std::string> flags;
    ArgAction action;
    std::string dest;
    ArgType type;
    OptionValue default_value;
    std::string help;
    std::string metavar;
    bool specific;
  };

  void add_specific_argument(const Argument& arg);
  void add_option(const Argument& arg, bool specific);
  const AddedOption* find_flag(std::string_view flag) const;
  bool looks_like_option(std::string_view word) const;
  std::string format_group(bool specific) const;

  std::vector<AddedOption> options_;
  std::optional<std::string> usage_;
};

// Strict decimal integer: optional "-", then digits only, within int64.
std::optional<std::int64_t> parse_strict_int(std::string_view text);

}  // namespace ks
