// Settings object: derived names, installation paths and the debug switch.
#include "ks_modules_common/core/presets.h"

#include <string>

#include <gtest/gtest.h>

namespace ks {
namespace {

// Everything from the first "." goes: "ks_module_x.tar.gz" gives "ks_module_x", unlike
// source_module_name, which cuts at the last dot.
TEST(PresetsTest, ModuleNameFromMainUnit) {
  struct Case { const char* label; const char* main_unit; const char* expected; };
  const Case cases[] = {
      {"plain name", "ks_module_communigate_pro_mail", "ks_module_communigate_pro_mail"},
      {"extension dropped", "ks_module_x.py", "ks_module_x"},
      {"everything after the first point", "ks_module_x.tar.gz", "ks_module_x"},
      {"directory dropped", "/opt/kestrune/bin/ks_module_x.main", "ks_module_x"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_name_from_main_unit(c.main_unit), c.expected) << c.label;
}

TEST(PresetsTest, ModuleAlias) {
  struct Case { const char* label; const char* name; const char* expected; };
  // "ks_module_aks_module_b": the prefix goes at 0, "a" is kept, the prefix goes again, and "b" is
  // kept, giving "ab".
  const Case cases[] = {
      {"leading prefix", "ks_module_communigate_pro_mail", "communigate_pro_mail"},
      {"every occurrence", "ks_module_aks_module_b", "ab"},
      {"no prefix", "probe", "probe"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_alias_of(c.name), c.expected) << c.label;
}

// Only the exact text "True" switches debugging on; nullptr stands for an absent variable.
TEST(PresetsTest, DebugSwitchIsExactlyTrue) {
  struct Case { const char* label; const char* env; bool expected; };
  const Case cases[] = {
      {"absent", nullptr, false},       {"exact", "True", true},  {"empty", "", false},
      {"lower case", "true", false},    {"upper case", "TRUE", false}, {"one", "1", false},
      {"yes", "yes", false},            {"trailing blank", "True ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_switch_from(c.env), c.expected) << c.label;
}

TEST(PresetsTest, DerivedValuesOfTheMailModule) {
  // A separate object: its constructor does not configure logging, and setts() is left untouched.
  const KSPresets presets("ks_module_communigate_pro_mail", nullptr);
  const std::string root(KSPaths::KESTRUNE_HOME);
  EXPECT_EQ(presets.MODULE_NAME, "ks_module_communigate_pro_mail");
  EXPECT_EQ(presets.MODULE_ALIAS, "communigate_pro_mail");
  EXPECT_EQ(presets.CONFIG_FILE, root + "/etc/ks_module_communigate_pro_mail.conf");
  EXPECT_EQ(presets.LOCAL_RESTRICTION_LIST, root + "/etc/kestrune_restriction.list.communigate_pro_mail");
  // The member LOCAL_RESTRICTION_LIST hides the static of the same name, which still ends in "."
  // when named through KSPaths.
  EXPECT_EQ(KSPaths::LOCAL_RESTRICTION_LIST, root + "/etc/kestrune_restriction.list.");
  EXPECT_FALSE(presets.DEBUG);
  // DEBUG comes only from the second argument; the main-unit name plays no part in it.
  EXPECT_TRUE(KSPresets("x", "True").DEBUG);
}

TEST(PresetsTest, InstallationPathsDeriveFromTheBuildRoot) {
  const std::string root(build::kInstallRoot);
  EXPECT_EQ(KSPaths::KESTRUNE_HOME, root);
  EXPECT_EQ(KSPaths::TASK_SECRET_FILE, root + "/var/tasks/task_secret_");
  EXPECT_EQ(KSPaths::KSCRYPT_KEY_DIR, root + "/keys");
  EXPECT_EQ(KSPaths::KSCRYPT_KEY_FILE, root + "/keys/master-key");
  EXPECT_EQ(KSPaths::DSIGN_PASS_PHRASE_FILE, KSPaths::KSCRYPT_KEY_FILE);
  EXPECT_EQ(KSPaths::DSIGN_SECRET_KEY, root + "/keys/secret-key.pem");
  EXPECT_EQ(KSPaths::DSIGN_PUBLIC_KEY, root + "/keys/public-key.pem");
  EXPECT_EQ(OSUtilsPaths::KSFD, root + "/bin/ksfd");
  // The root has no trailing "/", so each tail's leading "/" never doubles.
  EXPECT_FALSE(root.ends_with('/'));
}

TEST(PresetsTest, SettsIsTheProgramsOwnName) {
  // The test program's name holds no ".", so the module name is the whole name.
  EXPECT_EQ(setts().MODULE_NAME, "ks_modules_common_tests");
  // Both calls return the address of the one instance.
  EXPECT_EQ(&setts(), &setts());
  // "Supported" and "no error" share the code 0.
  EXPECT_EQ(setts().KS_MODULE_BACKUP_TYPE_SUPPORTED, setts().KS_MODULE_NO_ERROR);
  EXPECT_EQ(setts().KS_MODULE_CANT_LOAD_MODULE_CONFIG, 18);
  EXPECT_EQ(framework_version(), "2.0");
}

}  // namespace
}  // namespace ks
