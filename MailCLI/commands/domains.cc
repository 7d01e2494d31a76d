// Server-wide and cluster-wide defaults, domains, telephone numbers, certificates, directories.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

}  // namespace mailcli
