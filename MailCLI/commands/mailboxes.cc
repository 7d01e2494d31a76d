// The mailboxes inside an account, their access control, class, subscription and aliases.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

}  // namespace mailcli
