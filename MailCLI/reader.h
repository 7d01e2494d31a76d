// Reader of the CLI text data format: turns the data of one successful reply into one
// CLI value.
#pragma once

#include <string_view>

#include "MailCLI/value.h"

namespace mailcli {

// Deepest nesting of lists, dictionaries and XML elements that the reader follows and
// the writer writes.
inline constexpr int kMaxNesting = 256;

// Reads `string` (the reply data, UTF-8) as exactly one CLI value and returns it; text after
// the value is not looked at. A bare typed form that also reads as an atom takes the longer
// reading ("true" is the boolean, "trueman" a text). Quoted strings keep their escapes as
// written. Throws NotValidCLIStringError when the data has no reading or more than one
// (empty data, data beginning with white space), or is nested deeper than kMaxNesting.
// Conversion failures of a well-formed number (beyond 64 bits, digit outside its base),
// date-time or address throw ValueError; a malformed XML element throws XmlError. The
// result shares nothing with `string`.
Value parse_to_native_object(std::string_view string);

}  // namespace mailcli
