// The test-only probe module; see probe_module.h for the environment it reads.
#include "probe_module.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>

#include "ks_modules_common/platform/process_runner.h"

namespace probe {

namespace {

// An unset variable and an empty one both come back as "", so every PROBE_* check below treats the
// two alike. A hook name is never empty, so an unset PROBE_THROW or PROBE_SLOW_HOOK matches no
// hook.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Cuts at every separator and keeps empty items: "a,,b" gives {"a", "", "b"} and "a," gives {"a",
// ""}. Only an empty text gives no items, so an unset variable yields nothing to loop over.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::string::size_type start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return items;
    start = end + 1;
  }
}

// "name=value" into its two halves at the first "=".
std::pair<std::string, std::string> split_pair(const std::string& item) {
  // An item without "=" is all name with an empty value. Only the first "=" splits, so "k=a=b"
  // gives the value "a=b".
  auto eq = item.find('=');
  if (eq == std::string::npos) return {item, ""};
  return {item.substr(0, eq), item.substr(eq + 1)};
}

// The match is on whole items only: "list" in the list does not select "list_headers".
bool in_list(const char* env_name, const std::string& hook) {
  for (const auto& item : split(env_text(env_name), ',')) {
    if (item == hook) return true;
  }
  return false;
}

// Flushing right away puts the text out before the hook returns, ahead of anything the framework
// writes to standard output after it.
void print_flushed(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Commits the fault PROBE_SANITIZER_FAULT names. Sizes and values come from `hook` at run
// time, so the compiler can neither see the fault nor drop it.
void commit_sanitizer_fault(const std::string& hook) {
  // An unset or unknown fault name commits nothing, so runs without PROBE_SANITIZER_FAULT are
  // untouched.
  const std::string fault = env_text("PROBE_SANITIZER_FAULT");
  if (fault == "heap_overread") {
    // `bytes` holds exactly hook.size() characters, so `past` points one byte beyond the block,
    // and the volatile read keeps that load in the program.
    std::vector<char> bytes(hook.begin(), hook.end());
    const volatile char* past = bytes.data() + bytes.size();
    std::fprintf(stderr, "probe: read %d\n", *past);
  } else if (fault == "signed_overflow") {
    // The volatile read stops the sum from being folded at compile time. Any hook name overflows;
    // "deployment", for example, adds 10 to INT_MAX.
    volatile int largest = INT_MAX;
    std::fprintf(stderr, "probe: sum %d\n", largest + static_cast<int>(hook.size()));
  } else if (fault == "leak") {
    // The pointer is static and volatile so the store really happens. Clearing it at once leaves
    // the new block with no pointer to it when the process exits.
    [[maybe_unused]] static char* volatile leaked;
    leaked = new char[hook.size() + 64];
    leaked = nullptr;
  }
}

}  // namespace

ks::KSModuleOptions options_from_environment() {
  // These defaults apply when PROBE_CAPS leaves a flag out: full, cryptography and
  // config_file_exists on, every other flag off.
  bool full = true, incremental = false, browsable = false, crypto = true, delete_resource = false,
       local_restriction = false, replica = false, autonomous = false, unique = false, granular = false,
       rest_directory = false, config = true;
  // Maps each capability name in PROBE_CAPS to the local flag it sets.
  const std::pair<std::string_view, bool*> flags[] = {
      {"full_supported", &full},
      {"incremental_supported", &incremental},
      {"browsable_supported", &browsable},
      {"cryptography_supported", &crypto},
      {"delete_resource_supported", &delete_resource},
      {"local_restriction_supported", &local_restriction},
      {"replica_supported", &replica},
      {"autonomous_mode_supported", &autonomous},
      {"unique_backup_operation", &unique},
      {"granular_restore_supported", &granular},
      {"rest_directory_supported", &rest_directory},
      {"config_file_exists", &config},
  };
  // Items apply in order, so a later item for the same name wins.
  // "browsable_supported=1,full_supported" turns browsable on and full off, because any value
  // other than "1", including a missing one, gives false.
  for (const auto& item : split(env_text("PROBE_CAPS"), ',')) {
    auto [name, value] = split_pair(item);
    bool known = false;
    // There is no break, but the names are distinct, so at most one flag matches.
    for (const auto& [flag_name, target] : flags) {
      if (flag_name == name) {
        *target = value == "1";
        known = true;
      }
    }
    // An empty item, as in "full_supported=1,", has the name "" and is rejected as unknown. The
    // module is then never built.
    if (!known) throw std::invalid_argument("probe: unknown capability '" + name + "'");
  }
  // Unlike env_text, getenv tells unset from empty. Unset gives {"probe_key"}; set but empty
  // leaves `required` without a value. Repeated keys collapse in the set.
  std::optional<std::set<std::string>> required;
  const char* keys = std::getenv("PROBE_REQUIRED_KEYS");
  std::string key_text = keys ? keys : "probe_key";
  if (!key_text.empty()) {
    std::set<std::string> key_set;
    for (const auto& key : split(key_text, ',')) key_set.insert(key);
    required = std::move(key_set);
  }
  // C++20 needs the designated fields in their declared order. Fields not named here keep their
  // initial values.
  return ks::KSModuleOptions(ks::KSModuleOptionsFields{
      .author = "Probe Author",
      .full_supported = full,
      .incremental_supported = incremental,
      .browsable_supported = browsable,
      .cryptography_supported = crypto,
      .delete_resource_supported = delete_resource,
      .local_restriction_supported = local_restriction,
      .replica_supported = replica,
      .autonomous_mode_supported = autonomous,
      .unique_backup_operation = unique,
      .granular_restore_supported = granular,
      .rest_directory_supported = rest_directory,
      .config_file_exists = config,
      .config_file_required_keys = required,
  });
}

ProbeModule::ProbeModule(ks::KSModuleOptions module_options) : KSModule(std::move(module_options)) {}

// Hooks named in PROBE_DEFAULT_HOOKS answer through KSModule's own implementation instead of the
// probe's fixed output.
bool ProbeModule::uses_default(const std::string& hook) const { return in_list("PROBE_DEFAULT_HOOKS", hook); }

// Steps run in this order: trace, fault, slow child, throw, code. Because the trace comes first, a
// hook that sleeps or throws is already in the trace file; the signal tests rely on this to see a
// release under way.
int ProbeModule::enter(const std::string& hook, int fallback) {
  // The file is opened in append mode for each call, so every hook adds its own line. An unset
  // PROBE_TRACE writes nothing.
  if (const char* trace = std::getenv("PROBE_TRACE")) {
    std::ofstream(trace, std::ios::app) << hook << "\n";
  }
  commit_sanitizer_fault(hook);
  // The child's result is discarded. What matters is a descendant named "sleep" that tests can
  // wait for and signal while the hook runs.
  if (env_text("PROBE_SLOW_HOOK") == hook) (void)ks::run_process({"/bin/sleep", "30"});
  if (env_text("PROBE_THROW") == hook) {
    // A signal sent to the process just before the hook fails stays pending while the
    // error unwinds.
    if (!env_text("PROBE_SIGNAL_BEFORE_THROW").empty()) std::raise(std::stoi(env_text("PROBE_SIGNAL_BEFORE_THROW")));
    throw std::runtime_error("probe failure in " + hook);
  }
  // The first item naming the hook wins. A code that is not a number (e.g. "deployment=x") throws
  // from std::stoi. Without a matching item, the hook returns `fallback`.
  for (const auto& item : split(env_text("PROBE_RESULTS"), ',')) {
    auto [name, code] = split_pair(item);
    if (name == hook) return std::stoi(code);
  }
  return fallback;
}

int ProbeModule::list_headers() {
  // The base call is the argument, so it runs before enter. Its output comes first, and a
  // PROBE_THROW on this hook throws only after it has run.
  if (uses_default("list_headers")) return enter("list_headers", KSModule::list_headers());
  // Here enter runs first, so a throwing hook never prints the header line.
  int code = enter("list_headers", 0);
  print_flushed("PROBE_RESOURCE|KIND\n");
  return code;
}

int ProbeModule::list_resources() {
  if (uses_default("list_resources")) return enter("list_resources", KSModule::list_resources());
  int code = enter("list_resources", 0);
  // Two fixed resources, each written as "name|kind".
  print_flushed("res1|probe\nres2|probe\n");
  return code;
}

int ProbeModule::check_client(bool verbose) {
  if (uses_default("check_client")) return enter("check_client", KSModule::check_client(verbose));
  int code = enter("check_client", 0);
  // The version is printed only when verbose.
  if (verbose) print_flushed(get_module_version() + "\n");
  return code;
}

ks::BackupData ProbeModule::prepare_backup() {
  if (uses_default("prepare_backup")) {
    // The framework's data is kept whole except process_status, which PROBE_RESULTS may replace.
    auto data = KSModule::prepare_backup();
    data.process_status = enter("prepare_backup", data.process_status);
    return data;
  }
  ks::BackupData data;
  data.process_status = enter("prepare_backup", 0);
  // An unset or empty PROBE_BACKUP_LIST gives an empty list.
  data.backup_list = split(env_text("PROBE_BACKUP_LIST"), ',');
  // Set but empty gives an empty relative path. Unset leaves the field as BackupData sets it.
  if (const char* relative = std::getenv("PROBE_RELATIVE_PATH")) data.relative_path = relative;
  // The items are split at the byte 0x1e, so values may hold commas and line breaks. Each call
  // appends to the inherited module_setting_collection.
  for (const auto& item : split(env_text("PROBE_SETTINGS"), '\x1e')) {
    auto [name, value] = split_pair(item);
    module_setting_collection.push_back(ks::ModuleSetting{name, value});
  }
  return data;
}

int ProbeModule::release_resource_after_backup() {
  // As with every default-answering hook, the framework's hook runs first and its code is the
  // fallback that PROBE_RESULTS may override.
  return enter("release_resource_after_backup", KSModule::release_resource_after_backup());
}
int ProbeModule::prepare_restore() { return enter("prepare_restore", KSModule::prepare_restore()); }
int ProbeModule::deployment() { return enter("deployment", KSModule::deployment()); }
int ProbeModule::release_resource_after_restore() {
  return enter("release_resource_after_restore", KSModule::release_resource_after_restore());
}
int ProbeModule::delete_resource_files() {
  return enter("delete_resource_files", KSModule::delete_resource_files());
}

int ProbeModule::list_extra_options() {
  // This hook has no default path: it always prints the same single option line after enter.
  int code = enter("list_extra_options", 0);
  print_flushed("probe_extra_option\n");
  return code;
}

int ProbeModule::list_restore_values() {
  if (uses_default("list_restore_values")) return enter("list_restore_values", KSModule::list_restore_values());
  int code = enter("list_restore_values", 0);
  print_flushed("probe_restore_value\n");
  return code;
}

}  // namespace probe
