// The modules and component settings commands: their lines and refusals.
#include <string>

#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// A settings dictionary and its CLI text, for the rows that only carry one through.
const Value kSettings = Value(Dict{{"LogLevel", 3}});
constexpr const char* kSettingsText = "{\"LogLevel\" = #3;}";

std::string with_settings(const char* words) { return std::string(words) + kSettingsText; }

TEST_F(CommandTableTest, ModuleCommandsSendTheirLines) {
  expect_lines({
      {"list_modules", [](Server& s) { return s.list_modules(); }, "LISTMODULES"},
      {"get_module", [](Server& s) { return s.get_module("SMTP"); }, "GETMODULE SMTP"},
      {"get_module with an empty name keeps the blank", [](Server& s) { return s.get_module(""); },
       "GETMODULE "},
      {"get_module, blanks and quotes go in unquoted", [](Server& s) { return s.get_module("a \"b\" c"); },
       "GETMODULE a \"b\" c"},
      {"set_module", [](Server& s) { return s.set_module("SMTP", kSettings); },
       with_settings("SETMODULE SMTP ")},
      {"update_module", [](Server& s) { return s.update_module("SMTP", kSettings); },
       with_settings("UPDATEMODULE SMTP ")},
      {"update_module with an empty dictionary",
       [](Server& s) { return s.update_module("SMTP", Value(Dict{})); }, "UPDATEMODULE SMTP {}"},
  });
}

TEST_F(CommandTableTest, ComponentSettingsCommandsSendTheirLines) {
  expect_lines({
      {"get_queue_settings", [](Server& s) { return s.get_queue_settings(); }, "GETQUEUESETTINGS"},
      {"set_queue_settings", [](Server& s) { return s.set_queue_settings(kSettings); },
       with_settings("SETQUEUESETTINGS ")},
      {"set_queue_settings with an empty dictionary",
       [](Server& s) { return s.set_queue_settings(Value(Dict{})); }, "SETQUEUESETTINGS {}"},
      {"get_signal_settings", [](Server& s) { return s.get_signal_settings(); }, "GETSIGNALSETTINGS"},
      {"set_signal_settings", [](Server& s) { return s.set_signal_settings(kSettings); },
       with_settings("SETSIGNALSETTINGS ")},
      {"get_media_server_settings", [](Server& s) { return s.get_media_server_settings(); },
       "GETMEDIASERVERSETTINGS"},
      {"set_media_server_settings", [](Server& s) { return s.set_media_server_settings(kSettings); },
       with_settings("SETMEDIASERVERSETTINGS ")},
      {"get_session_settings", [](Server& s) { return s.get_session_settings(); }, "GETSESSIONSETTINGS"},
      {"set_session_settings", [](Server& s) { return s.set_session_settings(kSettings); },
       with_settings("SETSESSIONSETTINGS ")},
      {"get_cluster_settings", [](Server& s) { return s.get_cluster_settings(); }, "GETCLUSTERSETTINGS"},
      {"set_cluster_settings", [](Server& s) { return s.set_cluster_settings(kSettings); },
       with_settings("SETCLUSTERSETTINGS ")},
      {"get_log_settings", [](Server& s) { return s.get_log_settings(); }, "GETLOGSETTINGS"},
      {"update_log_settings", [](Server& s) { return s.update_log_settings(kSettings); },
       with_settings("UPDATELOGSETTINGS ")},
      {"get_network", [](Server& s) { return s.get_network(); }, "GETNETWORK"},
      {"set_network", [](Server& s) { return s.set_network(kSettings); }, with_settings("SETNETWORK ")},
      {"get_DNR_settings", [](Server& s) { return s.get_DNR_settings(); }, "GETDNRSETTINGS"},
      {"set_DNR_settings", [](Server& s) { return s.set_DNR_settings(kSettings); },
       with_settings("SETDNRSETTINGS ")},
      {"get_banned", [](Server& s) { return s.get_banned(); }, "GETBANNED"},
      {"set_banned", [](Server& s) { return s.set_banned(kSettings); }, with_settings("SETBANNED ")},
      {"get_cluster_network", [](Server& s) { return s.get_cluster_network(); }, "GETCLUSTERNETWORK"},
      {"set_cluster_network", [](Server& s) { return s.set_cluster_network(kSettings); },
       with_settings("SETCLUSTERNETWORK ")},
      {"get_cluster_banned", [](Server& s) { return s.get_cluster_banned(); }, "GETCLUSTERBANNED"},
      {"set_cluster_banned", [](Server& s) { return s.set_cluster_banned(kSettings); },
       with_settings("SETCLUSTERBANNED ")},
  });
}

TEST_F(CommandTableTest, ModuleCommandsRefuseBeforeSending) {
  expect_refusals({
      {"a value the writer refuses, in a module's settings",
       [](Server& s) {
         return s.set_module("SMTP", Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in component settings",
       [](Server& s) {
         return s.set_queue_settings(Value(Dict{{"x", Value(XmlElement{})}}));
       },
       typeid(TypeError), std::nullopt},
      {"LF in a module name", [](Server& s) { return s.get_module("SMTP\nSHUTDOWN"); }, typeid(ValueError),
       std::nullopt},
      {"CR in a module name", [](Server& s) { return s.update_module("SMTP\r", Value(Dict{})); },
       typeid(ValueError), std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
