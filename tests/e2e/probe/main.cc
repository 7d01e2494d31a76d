// A test-only module program built on the framework: its capabilities are fixed here so
// whole-program tests can drive the framework through a real executable.
#include <cstdio>

#include "ks_modules_common/arg_parser.h"
#include "ks_modules_common/core/presets.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/structs/module_arguments.h"
#include "ks_modules_common/structs/module_options.h"

int main(int argc, char** argv) {
  ks::guarded_main(argc, argv, [] {
    ks::KSModuleOptions options({
        .author = "Kestrune Probe",
        .incremental_supported = true,
        .browsable_supported = false,
        .replica_supported = true,
    });
    ks::KSModuleArguments arguments = ks::KSModuleArguments::from_parsed(options.parser.get_args());
    if (ks::process_arguments().size() < 2 || arguments.help) {
      options.parser.print_help();
      return ks::KSCodes::KS_MODULE_NO_ERROR;
    }
    if (arguments.show_version) {
      std::printf("%s\n", ks::framework_version().c_str());
      return ks::KSCodes::KS_MODULE_NO_ERROR;
    }
    return ks::KSCodes::KS_MODULE_ERROR_WRONG_OPERATION;
  });
}
