// The archiver wrapper; see ksfd_wrapper.h.
#include "ks_modules_common/utils/ksfd_wrapper.h"

#include <sys/wait.h>

#include <filesystem>
#include <system_error>

#include "ks_modules_common/core/components/kestrune_info.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/process_runner.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"
#include "ks_modules_common/structs/module_paths.h"
#include "ks_modules_common/structs/option_value.h"

namespace ks {
namespace {

// Ends the run after a failed removal in the clean-up.
[[noreturn]] void cleaning_failed(std::string_view what, const std::string& path, const std::error_code& ec) {
  KS_LOG_ERROR("Unable to remove {} '{}': {}", what, path, ec.message());
  end_process(KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
}

namespace fs = std::filesystem;

std::string join_list(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (&item != &items.front()) joined += ',';
    joined += item;
  }
  return joined;
}

// The archiver splits its path lists at ",", so a path holding one would name other
// files; such a path cannot be passed at all.
const std::string* path_with_comma(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.find(',') != std::string::npos) return &path;
  }
  return nullptr;
}

// The listing lines but those that read as directives, each dropped with a WARNING.
std::vector<std::string> without_directive_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string_view line : lines) {
    if (reads_as_directive(line)) {
      KS_LOG_WARNING("Dropping a line of the file listing that reads as a directive: '{}'", escape_for_log(line));
    } else {
      kept.emplace_back(line);
    }
  }
  return kept;
}

// Whether -m or -T is missing for `operation` of the remote archiver; the ERROR line says so.
bool remote_values_missing(const KSModuleArguments& arguments, std::string_view operation) {
  if (!arguments.media_server.empty() && !arguments.task_id.empty()) return false;
  KS_LOG_ERROR("KSFD Remote mode: Unable to {} the ksfd archive. Reason: Missing value, check "
               "'media_server' or 'task_id'",
               operation);
  return true;
}

}  // namespace

bool reads_as_directive(std::string_view line) {
  // "MODULE PID:" is printed before any listing and is no entry of the directive table, but
  // the agent reads it all the same.
  static constexpr std::string_view kDirectives[] = {
      KSInfo::MODULE_SETTING,         KSInfo::MAIN_ARCHIVE_FILENAME, KSInfo::MAIN_SNAPSHOT_FILENAME,
      KSInfo::MAIN_ARCHIVE_SIGN_FILENAME, KSInfo::FILE_LISTING,      KSInfo::SET_BACKUP_TYPE_TO_FULL,
      "MODULE PID:"};
  // A reader that also ends lines at a CR would see each piece after one as a line.
  for (std::size_t start = 0;;) {
    const std::size_t cr = line.find('\r', start);
    const std::string_view piece = line.substr(start, cr == std::string_view::npos ? cr : cr - start);
    // The end marker ends the listing only as a whole line: a member such as
    // "FILE LISTING ENDS.macnt/..." is a name like any other.
    if (piece == KSInfo::FILE_LISTING_END) return true;
    for (std::string_view directive : kDirectives) {
      if (piece.starts_with(directive)) return true;
    }
    if (cr == std::string_view::npos) return false;
    start = cr + 1;
  }
}

std::string command_failure_text(const std::string& line, int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    int signum = WTERMSIG(wait_status);
    std::string name = signal_name(signum);
    if (name.empty()) return fmt::format("Command '{}' died with unknown signal {}.", line, signum);
    return fmt::format("Command '{}' died with signal {} ({}).", line, name, signum);
  }
  return fmt::format("Command '{}' returned non-zero exit status {}.", line, WEXITSTATUS(wait_status));
}

KSFDWrapper::KSFDWrapper(const KSModuleArguments& arguments, const KSModuleOptions& options,
                         const KSModuleFilePaths& module_paths, const OptionValue& extra_options)
    : arguments(arguments),
      options(options),
      module_paths(module_paths),
      extra_options(extra_options),
      ksfd_mode(arguments.autonomous ? "local" : "remote") {}

std::string KSFDWrapper::mode_title() const { return local() ? "Local" : "Remote"; }

std::string KSFDWrapper::extra_text(std::string_view key) const {
  const OptionValue* value = extra_options.find(key);
  if (value == nullptr || value->is_null()) return {};
  return value->str();
}

int KSFDWrapper::check_remote_values(std::string_view operation) const {
  return !local() && remote_values_missing(arguments, operation) ? KSCodes::KS_MODULE_ERROR_WRONG_OPERATION
                                                                 : KSCodes::KS_MODULE_NO_ERROR;
}

ShellLine KSFDWrapper::_remote_args_prepare(std::string_view operation) const {
  if (remote_values_missing(arguments, operation)) end_process(KSCodes::KS_MODULE_ERROR_WRONG_OPERATION);
  ShellLine words;
  words.add("-M").add(arguments.media_server).add("-T").add(arguments.task_id);
  words.add("-s").add(std::string(setts().TASK_SECRET_FILE) + arguments.task_id);
  return words;
}

ShellLine KSFDWrapper::signature_words() const {
  ShellLine words;
  if (!arguments.digital_signature) return words;
  words.add("-g").add(module_paths.dsign_file);
  words.add("--passin").add(std::string(setts().KSCRYPT_KEY_FILE));
  words.add("--sign").add(std::string(setts().DSIGN_SECRET_KEY));
  return words;
}

ShellLine KSFDWrapper::_args_prepare() const {
  ShellLine words;
  if (!arguments.reference_snapshot.empty() && !options.ksfd_only_full_backup) {
    words.add("-S").add(module_paths.reference_meta_file);
  }
  if (!arguments.crypto_algorithm.empty() && !arguments.key_file.empty()) {
    words.add("-C").add(arguments.crypto_algorithm).add("-k").add(arguments.key_file);
  }
  if (arguments.compress_flag != KSCodes::COMPRESSION_NONE) {
    const char* level = arguments.compress_flag == KSCodes::COMPRESSION_FAST      ? "fast"
                        : arguments.compress_flag == KSCodes::COMPRESSION_OPTIMAL ? "optimal"
                                                                                  : "best";
    words.add("-z").add(level);
  }
  if (arguments.memory_threshold != 0) words.add("-G").add(std::to_string(arguments.memory_threshold));
  words.add("-a").add(extra_text("ksd_hash_algorithm"));
  words.add(extra_text("ksd_hash_length") == "256" ? "-2" : "-5");
  words.add("-b").add(extra_text("ksd_block_size"));
  return words;
}

ShellLine KSFDWrapper::make_command(const std::vector<std::string>& resource, const std::string& relative_path,
                                    const KsfdExclusion& exclude) const {
  ShellLine line;
  if (!relative_path.empty()) line.add_syntax("cd").add(relative_path).add_syntax("&&");
  line.add(std::string(setts().KSFD)).add("-c").add(join_list(resource));
  line.add("-p").add(std::to_string(arguments.parallelism));
  if (local()) {
    line.add("-n").add(module_paths.ksfd_archive);
  } else {
    line.add("-N").add(arguments.archive_name).append(_remote_args_prepare("make"));
  }
  line.append(signature_words());
  if (const auto* paths = std::get_if<std::vector<std::string>>(&exclude); paths && !paths->empty()) {
    line.add("-x").add(join_list(*paths));
  } else if (const auto* list_file = std::get_if<std::string>(&exclude); list_file && !list_file->empty()) {
    line.add("-X").add(*list_file);
  }
  line.add("-m").add(module_paths.meta_file);
  if (const OptionValue* flag = extra_options.find("numeric_owner"); flag && flag->truthy()) {
    line.add("--numeric-owner");
  }
  return line.append(_args_prepare());
}

ShellLine KSFDWrapper::update_command(const std::vector<std::string>& resource) const {
  ShellLine line;
  line.add(std::string(setts().KSFD)).add("--add").add(join_list(resource));
  line.add("-p").add(std::to_string(arguments.parallelism));
  if (local()) {
    line.add("-u").add(module_paths.ksfd_archive);
  } else {
    line.add("-U").add(arguments.record_id).add("-M").add(arguments.media_server);
  }
  return line.append(signature_words()).append(_args_prepare());
}

ShellLine KSFDWrapper::unpack_command() const {
  ShellLine line;
  line.add(std::string(setts().KSFD)).add("-p").add(std::to_string(arguments.parallelism));
  if (local()) {
    line.add("-r").add(arguments.record_id);
  } else {
    line.add("-R").add(arguments.record_id).add("-m").add(module_paths.meta_file);
    line.append(_remote_args_prepare("unpack"));
  }
  line.add("-d").add(module_paths.rest_directory.empty() ? arguments.work_directory : module_paths.rest_directory);
  return line.append(_args_prepare());
}

ShellLine KSFDWrapper::granular_restore_command() const {
  ShellLine line;
  line.add(std::string(setts().KSFD)).add("-p").add(std::to_string(arguments.parallelism));
  if (local()) {
    line.add("-r").add(module_paths.ksfd_archive).add("-f").add(arguments.restore_files);
  } else {
    line.add("-R").add(arguments.record_id).add("-f").add(arguments.restore_files);
    line.add("-m").add(module_paths.meta_file).append(_remote_args_prepare("granular restore"));
  }
  line.add("-d").add(arguments.work_directory);
  return line.append(_args_prepare());
}

ShellLine KSFDWrapper::list_command(const std::string& target, bool less) const {
  ShellLine line;
  line.add(std::string(setts().KSFD));
  std::error_code ec;
  if (!target.empty() && fs::is_regular_file(target, ec)) {
    line.add("-l").add(target);
    if (!less) line.add("-v").add("1");
  } else if (!local()) {
    line.add("-L").add(arguments.record_id).add("-M").add(arguments.media_server);
  }
  return line;
}

int KSFDWrapper::_run_command(const ShellLine& command, std::string_view operation, bool clean_up,
                              bool without_check) {
  const std::string line = command.str();
  // The words are paths, names and settings; the task's secret and the keys are passed as
  // file paths only, so the line can be shown whole.
  KS_LOG_DEBUG("Running the archiver: {}", line);
  ProcessOutcome outcome = namer_ ? run_shell_gated(line, namer_) : run_shell(line);
  if (without_check || outcome.success()) {
    if (clean_up) this->clean_up();
    return KSCodes::KS_MODULE_NO_ERROR;
  }
  KS_LOG_ERROR("Unable to {} ksfd archive. Ksfd mode {}. This command produced error: {}", operation, mode_title(),
               command_failure_text(line, outcome.wait_status));
  this->clean_up();
  return KSCodes::KS_MODULE_INTERNAL_ERROR;
}

int KSFDWrapper::make_archive(const std::vector<std::string>& resource, const std::string& relative_path,
                              const KsfdExclusion& exclude) {
  const std::string* bad = path_with_comma(resource);
  if (const auto* paths = std::get_if<std::vector<std::string>>(&exclude); bad == nullptr && paths) {
    bad = path_with_comma(*paths);
  }
  if (bad != nullptr) {
    KS_LOG_ERROR("Unable to make ksfd archive. Ksfd mode {}. The path '{}' holds a ',', which the archiver's "
                 "path list cannot carry",
                 mode_title(), *bad);
    return KSCodes::KS_MODULE_INTERNAL_ERROR;
  }
  ShellLine command = make_command(resource, relative_path, exclude);
  if (namer_ && !relative_path.empty()) {
    // A named command runs in place of the shell held at its gate, which a "cd" before it
    // would keep: the archiver runs in place of a shell of its own that enters the directory.
    ShellLine entered;
    entered.add_syntax("cd").add(relative_path).add_syntax("&&").add_syntax("exec");
    entered.append(make_command(resource, "", exclude));
    command = ShellLine();
    command.add("/bin/sh").add("-c").add(entered.str());
  }
  if (int rc = _run_command(command, "make", false); rc != KSCodes::KS_MODULE_NO_ERROR) {
    return rc;
  }
  // A backup reported as made without its meta file could never be restored.
  std::error_code ec;
  if (!fs::is_regular_file(module_paths.meta_file, ec)) {
    KS_LOG_ERROR("Unable to make ksfd archive. Ksfd mode {}. The archiver ended without error but wrote no "
                 "meta file: '{}'",
                 mode_title(), module_paths.meta_file);
    clean_up();
    return KSCodes::KS_MODULE_INTERNAL_ERROR;
  }
  return KSCodes::KS_MODULE_NO_ERROR;
}

int KSFDWrapper::update_archive(const std::vector<std::string>& resource) {
  if (const std::string* bad = path_with_comma(resource)) {
    KS_LOG_ERROR("Unable to update ksfd archive. Ksfd mode {}. The path '{}' holds a ',', which the archiver's "
                 "path list cannot carry",
                 mode_title(), *bad);
    return KSCodes::KS_MODULE_INTERNAL_ERROR;
  }
  return _run_command(update_command(resource), "update", false);
}

int KSFDWrapper::unpack_archive() { return _run_command(unpack_command(), "unpack", true); }

int KSFDWrapper::granular_restore() { return _run_command(granular_restore_command(), "granular restore", true); }

std::pair<int, std::vector<std::string>> KSFDWrapper::list_archive(const std::string& target, bool less) {
  const std::string line = list_command(target, less).str();
  KS_LOG_DEBUG("Running the archiver: {}", line);
  ProcessOutcome outcome = run_shell(line, /*capture_stdout=*/true);
  if (!outcome.success()) {
    KS_LOG_ERROR("Unable to list files from ksfd archive. Ksfd mode {}. This command produced error: {}",
                 mode_title(), command_failure_text(line, outcome.wait_status));
    return {KSCodes::KS_MODULE_INTERNAL_ERROR, {}};
  }
  // Bytes as the archiver wrote them: file names need not be valid UTF-8. The archiver writes
  // one name a line, so a name with a line break arrives in pieces; a piece that reads as a
  // directive would be taken for one by the agent and never reaches it.
  return {KSCodes::KS_MODULE_NO_ERROR, without_directive_lines(split(outcome.output, '\n'))};
}

void KSFDWrapper::clean_up() {
  // A file left behind here would be taken for the next run's meta file, so a removal
  // that fails ends the run like any error no step can handle. Something already gone is
  // nothing to remove.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(module_paths.meta_file, ec))) {
    if (!fs::remove(module_paths.meta_file, ec) && ec) cleaning_failed("the obsolete meta file", module_paths.meta_file, ec);
    if (!ec) KS_LOG_INFO("Removing an obsolete meta file: {}", module_paths.meta_file);
  }
  ec.clear();
  const bool directory = fs::is_directory(module_paths.snapshot_directory, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    cleaning_failed("the snapshot directory", module_paths.snapshot_directory, ec);
  if (!directory) return;
  const bool empty = fs::is_empty(module_paths.snapshot_directory, ec);
  if (ec) cleaning_failed("the snapshot directory", module_paths.snapshot_directory, ec);
  if (!empty) return;
  if (!fs::remove(module_paths.snapshot_directory, ec) && ec && ec != std::errc::no_such_file_or_directory)
    cleaning_failed("the snapshot directory", module_paths.snapshot_directory, ec);
}

}  // namespace ks
