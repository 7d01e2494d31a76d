// Alerts at the domain, account, server and cluster levels.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

}  // namespace mailcli
