// The groups, forwarders, named tasks and account rights commands: their lines and refusals.
#include "MailCLI/command_table.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

}  // namespace
}  // namespace mailcli
