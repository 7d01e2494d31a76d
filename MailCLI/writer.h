// Writer of the CLI text data format: the text form of one CLI value, as command
// arguments carry it.
#pragma once

#include <string>

#include "MailCLI/value.h"

namespace mailcli {

// Returns the CLI text of `native_object`: texts quoted (line breaks written as \r and \n,
// the server's own escapes kept, any other backslash doubled, quotes escaped), dictionaries
// as {"key" = value;...}, lists as (a, b), integers as #5, date-times as
// #Tdd-mm-yyyy_HH:MM:SS, addresses as #I[addr]:port, booleans, and #NULL#. Throws TypeError
// for an XML element anywhere inside, and ValueError for nesting deeper than kMaxNesting;
// nothing is returned then.
std::string parse_to_CLI_object(const Value& native_object);

}  // namespace mailcli
