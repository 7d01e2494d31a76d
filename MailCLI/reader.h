// Reader of the CLI text data format: turns the data of one successful reply into one
// CLI value.
#pragma once

#include <cstddef>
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

namespace detail {

// Told, while one reply is read, which leading bytes of its data the reader has passed for
// good, so that their memory can be given back before the reading ends.
class InputRelease {
 public:
  static constexpr std::size_t DEFAULT_GRANULARITY = std::size_t{4} << 20;

  // `granularity` (at least 1) is the least distance between two offsets told.
  explicit InputRelease(std::size_t granularity = DEFAULT_GRANULARITY) : granularity_(granularity) {}
  virtual ~InputRelease() = default;

  // Bytes [0, offset) of the data are never read again, not even to report a failure: from
  // this call on they may hold anything. Offsets only grow, each by at least the granularity.
  virtual void release(std::size_t offset) = 0;

  std::size_t granularity() const { return granularity_; }

 private:
  std::size_t granularity_;
};

// Reads `data` as parse_to_native_object does (same value, same errors), telling `release`
// of the bytes passed for good: those before each completed entry or element of an
// outermost dictionary or list (nothing at all for other replies).
Value parse_releasing(std::string_view data, InputRelease& release);

}  // namespace detail

}  // namespace mailcli
