// The mail backup module: its declarations, construction, client check and resource listing.
// The account's location is found in account_location.cc, the mail server's process handled
// in mail_server_process.cc, and the hooks live in backup_hooks.cc and restore_hooks.cc.
#include "ks_module_communigate_pro_mail/communigate_mail_module.h"

#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "ks_module_communigate_pro_mail/granular_list.h"
#include "ks_module_communigate_pro_mail/resource_text.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/standard_output.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/text_rules.h"
#include "ks_modules_common/utils/snapshot_hold.h"

namespace cgmail {

using ks::OptionDefault;
using ks::OptionValue;
using Codes = ks::KSCodes;

// The framework refuses a granular list over its cap before the snapshot is consumed; the
// list this module reads must be refused by the same measure.
static_assert(kMaxGranularListSize == ks::kMaxGranularListSize);

ks::KSModuleOptions module_options() {
  return ks::KSModuleOptions({
      .author = "Kestrune mail backup team",
      .full_supported = true,
      .incremental_supported = true,
      .browsable_supported = false,
      .cryptography_supported = true,
      .local_restriction_supported = true,
      .replica_supported = true,
      .autonomous_mode_supported = true,
      .granular_restore_supported = true,
      .config_file_exists = true,
      .config_file_required_keys = std::set<std::string>{"CG_server_address", "admin_login", "admin_password",
                                                         "communigate_management_script"},
      .config_options_defaults_collection =
          std::vector<OptionDefault>{{"CG_server_port", {}, 106},
                                     {"communigate_management_script", {}, "/etc/init.d/CommuniGate"}},
      .extra_options_defaults_collection =
          std::vector<OptionDefault>{{"file_slicing", {"t", "f"}, "f"}, {"file_list", {"t", "f"}, "t"}},
      .module_setting_keys = {"user_mailbox_path", "user_inboxes"},
  });
}

namespace {

// The resource lines of one domain's account list: domain "/" account "." value "|" domain.
std::string resource_lines(const std::string& domain, const mailcli::Value& accounts) {
  std::string lines;
  if (!accounts.is_dict()) {
    KS_LOG_WARNING("Skipping the accounts of domain '{}': LISTACCOUNTS answered with a {}", domain,
                   mailcli::kind_name(accounts.kind()));
    return lines;
  }
  for (const auto& [account, extension] : accounts.as_dict()) {
    if (!extension.is_text()) {
      KS_LOG_WARNING("Skipping account '{}' of domain '{}': its value is no text: {}",
                     ks::escape_for_log(account.view()), domain, mailcli::dump(extension));
      continue;
    }
    if (holds_line_break_or_nul(account.view()) || holds_line_break_or_nul(extension.as_text().view())) {
      KS_LOG_WARNING("Skipping account '{}' of domain '{}': it would break the resource list",
                     ks::escape_for_log(account.view()), domain);
      continue;
    }
    lines.append(domain).append("/").append(account.view()).append(".").append(extension.as_text().view());
    lines.append(ks::KSPresets::M_SEP).append(domain).append("\n");
  }
  return lines;
}

// A decimal number, as a port quoted in the YAML file arrives: its digits as a text.
bool reads_as_integer(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string option_text(const OptionValue& options, std::string_view key) {
  const OptionValue* value = options.find(key);
  if (value == nullptr || value->is_null()) return {};
  if (value->source) return *value->source;
  return value->is_text() ? value->as_text() : value->str();
}

CommunigateMailModule::CommunigateMailModule(ks::KSModuleOptions options) : ks::KSModule(std::move(options)) {
  server_address = option_text(config_options, "CG_server_address");
  admin_login = option_text(config_options, "admin_login");
  admin_password = option_text(config_options, "admin_password");
  cgate_management_script = option_text(config_options, "communigate_management_script");
  std::string port_problem;
  if (const OptionValue* port = config_options.find("CG_server_port"); port != nullptr && port->is_int()) {
    if (port->as_int() < 0 || port->as_int() > 65535) {
      port_problem = fmt::format("The configured CG_server_port is out of range: '{}'", port->as_int());
    } else {
      server_port = static_cast<int>(port->as_int());
    }
  } else if (port != nullptr) {
    const std::string text = option_text(config_options, "CG_server_port");
    port_problem = port->is_text() && reads_as_integer(text)
                       ? fmt::format("The configured CG_server_port is written as text, not as a number: '{}'", text)
                       : fmt::format("The configured CG_server_port is not an integer: '{}'", text);
  }
  gr_info.reset();
  // Found only at the first connection, a bad port would come after a listing's header, a
  // client check reported as passed, or a backup's snapshot directory: every operation
  // ends here instead, before anything is printed or created.
  if (!port_problem.empty()) throw std::runtime_error(port_problem);
}

// ---------------------------------------------------------------------------------------
// The archivers' names

void CommunigateMailModule::wait_for_archivers_of_snapshot(const std::string& snapshot_directory) {
  cgmail::wait_for_archivers_of_snapshot(snapshot_directory, installation_run_directory());
}

std::vector<std::string> CommunigateMailModule::snapshot_directory_names() const {
  std::vector<std::string> names;
  if (std::optional<std::string> name = ks::SnapshotHold::hold_name_of(module_paths.snapshot_directory)) {
    names.push_back(std::move(*name));
  }
  return names;
}

bool CommunigateMailModule::name_archiver(pid_t pid, ArchiverRecord::Operation operation,
                                          const std::vector<DirectoryIdentity>& accounts,
                                          const std::optional<DirectoryIdentity>& work_directory) {
  if (!archiver_names_) {
    archiver_names_ = std::make_shared<ArchiverNames>();
    ks::add_exit_hook([names = archiver_names_] { names->forget_ended(); });
  }
  std::vector<std::string> snapshot_directories = snapshot_directory_names();
  // An incremental backup's archiver reads the reference snapshot directory unpacked for it.
  if (operation == ArchiverRecord::Operation::kBackup && !arguments.reference_snapshot.empty()) {
    if (std::optional<std::string> name = ks::SnapshotHold::hold_name_of(module_paths.reference_snap_dir)) {
      snapshot_directories.push_back(std::move(*name));
    }
  }
  std::string problem;
  if (archiver_names_->name(pid, ArchiverRecord{.operation = operation,
                                                .snapshot_directories = std::move(snapshot_directories),
                                                .accounts = accounts,
                                                .work_directory = work_directory},
                            &problem)) {
    return true;
  }
  KS_LOG_ERROR("Unable to name the archiver before it starts: {}; nothing was {}", problem,
               operation == ArchiverRecord::Operation::kBackup ? "archived" : "restored");
  return false;
}

// ---------------------------------------------------------------------------------------
// Client check

int CommunigateMailModule::check_client(bool verbose) {
  if (verbose) ks::print_flushed(get_module_version() + "\n");
  if (!get_base_folder().empty()) return Codes::KS_MODULE_NO_ERROR;
  KS_LOG_ERROR("The module is unable to run on this client.");
  return Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;
}

// ---------------------------------------------------------------------------------------
// Resource listing

int CommunigateMailModule::list_headers() {
  ks::print_flushed("USER_MAILBOX|DOMAIN\n");
  return Codes::KS_MODULE_NO_ERROR;
}

int CommunigateMailModule::list_resources() {
  auto [code, server] = cg_connector();
  if (code != Codes::KS_MODULE_NO_ERROR) return Codes::KS_MODULE_UNABLE_TO_WORK_WITH_RESOURCE;

  mailcli::CLIResponse domains = server->list_domains();
  if (!domains.body.is_list()) {
    throw std::runtime_error(
        fmt::format("LISTDOMAINS answered with a {} instead of a list", mailcli::kind_name(domains.body.kind())));
  }
  // Each domain's lines are rendered as its reply arrives, so only the text is held until
  // the connection is closed. Domains stay in the order of their first appearance; a repeated
  // domain keeps its place and takes the later reply.
  std::vector<std::string> lines_of_domain;
  std::unordered_map<std::string, std::size_t> position_of;
  for (const mailcli::Value& domain : domains.body.as_list()) {
    if (!domain.is_text()) {
      KS_LOG_WARNING("Skipping a domain that is no text: {}", mailcli::dump(domain));
      continue;
    }
    std::string name = domain.as_text().str();
    if (holds_line_break_or_nul(name)) {
      KS_LOG_WARNING("Skipping a domain whose name would break the resource list: '{}'", ks::escape_for_log(name));
      continue;
    }
    mailcli::CLIResponse accounts = server->list_accounts(name);
    std::string lines = resource_lines(name, accounts.body);
    auto [known, added] = position_of.try_emplace(std::move(name), lines_of_domain.size());
    if (added) {
      lines_of_domain.push_back(std::move(lines));
    } else {
      lines_of_domain[known->second] = std::move(lines);
    }
  }
  server->disconnect();

  // Printed only now, all at once: a refused command above has printed nothing.
  for (const std::string& lines : lines_of_domain) ks::print_flushed(lines);
  return Codes::KS_MODULE_NO_ERROR;
}

}  // namespace cgmail
