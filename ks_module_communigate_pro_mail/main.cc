// Entry of the mail backup program: one module run per process.
#include "MailCLI/fd_wait.h"
#include "ks_module_communigate_pro_mail/communigate_mail_module.h"
#include "ks_modules_common/platform/process_exit.h"
#include "ks_modules_common/platform/signal_pump.h"

int main(int argc, char** argv) {
  ks::guarded_main(argc, argv, [] {
    // Socket waits of the protocol client go through the framework's signal-aware wait, so a
    // SIGTERM while the mail server keeps us waiting still runs the interrupt handler.
    mailcli::set_fd_wait(&ks::wait_fd);
    cgmail::CommunigateMailModule module(cgmail::module_options());
    module();
    return 0;
  });
}
