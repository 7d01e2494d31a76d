// The server's and cluster's IP address lists.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

}  // namespace mailcli
