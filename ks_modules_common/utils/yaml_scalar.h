// YAML 1.1 typing of scalars: which plain (unquoted) texts are booleans, nulls, integers,
// floats and time stamps, and the values they stand for. Done here rather than by a
// library so that only the YAML 1.1 forms count (no "y"/"n" booleans, no 1.2 octals).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ks::yaml {

// A time stamp as written: a date, optionally with a time of day and a zone offset.
struct Timestamp {
  int year = 0;
  int month = 0;
  int day = 0;
  bool has_time = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  bool has_offset = false;  // a zone was written ("Z" counts, with offset 0)
  int offset_minutes = 0;   // east of UTC

  bool operator==(const Timestamp&) const = default;
};

// One typed scalar. Only the member that belongs to `kind` is meaningful.
struct Scalar {
  enum class Kind { null, boolean, integer, floating, timestamp, text };
  Kind kind = Kind::text;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0.0;
  Timestamp timestamp;
  std::string text;
};

// Outcome of typing: `error` is empty on success and then `scalar` holds the value.
struct ScalarResult {
  Scalar scalar;
  std::string error;
};

// Types a plain scalar by the YAML 1.1 implicit rules. Never fails for a text that
// matches no typed form (it is text); fails only for a form that matches but holds no
// valid value, such as the date 2026-02-30. An integer too large for 64 bits stays text.
[[nodiscard]] ScalarResult resolve_plain_scalar(std::string_view text);

// Types a scalar that carries an explicit tag (already expanded, "tag:yaml.org,2002:int").
// Only the standard scalar tags are accepted; any other tag, or a text that is not a
// value of the tag's type, fails with a description that quotes the tag or the text.
[[nodiscard]] ScalarResult resolve_tagged_scalar(std::string_view tag, std::string_view text);

}  // namespace ks::yaml
