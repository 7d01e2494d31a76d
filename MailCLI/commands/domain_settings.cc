// One domain at a time: settings, storage, account defaults and template, aliases, rules, objects.
#include "MailCLI/command_checks.h"
#include "MailCLI/command_line.h"
#include "MailCLI/server.h"

namespace mailcli {

}  // namespace mailcli
