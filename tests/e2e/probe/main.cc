// Entry of the test-only probe programs: one module run per process, as every module has.
#include "ks_modules_common/platform/process_exit.h"
#include "probe_module.h"

int main(int argc, char** argv) {
  ks::guarded_main(argc, argv, [] {
    probe::ProbeModule module(probe::options_from_environment());
    module();
    return 0;
  });
}
