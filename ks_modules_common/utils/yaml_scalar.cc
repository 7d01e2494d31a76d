// YAML 1.1 scalar typing over hand-written scanners; each scanner names its pattern.
#include "ks_modules_common/utils/yaml_scalar.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace ks::yaml {
namespace {

// Every accepted explicit tag must start with this prefix. resolve_tagged_scalar strips it and
// compares what is left, such as "int" or "str", against the names it knows.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both letter cases count, so "0xdead_beef" and "0xDEAD_BEEF" give the same value.
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers check the characters first. Anything that is neither a digit nor a lowercase letter a to
// f is treated here as an uppercase hex letter.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// This is the result for a scalar kept as text: kind text with the input copied. The error stays
// empty, so callers read it as success.
ScalarResult make_text(std::string_view text) {
  ScalarResult r;
  r.scalar.kind = Scalar::Kind::text;
  r.scalar.text = std::string(text);
  return r;
}

// Only error is set and scalar stays default-constructed, so callers must test error before
// reading scalar.
ScalarResult make_error(std::string message) {
  ScalarResult r;
  r.error = std::move(message);
  return r;
}

// yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF
std::optional<bool> match_bool(std::string_view s) {
  // Only these whole words in exactly these spellings count. "y", "yEs" or "tRUE" fall through to
  // the later scanners and end as text.
  static constexpr std::array<std::string_view, 9> kTrue = {"yes", "Yes", "YES", "true", "True",
                                                            "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 9> kFalse = {
      "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (auto word : kTrue)
    if (s == word) return true;
  for (auto word : kFalse)
    if (s == word) return false;
  return std::nullopt;
}

// ~|null|Null|NULL| (the empty text)
bool match_null(std::string_view s) {
  // The empty text counts as null, so an empty plain value resolves to null rather than to text.
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Accumulates digits of `base`, skipping "_"; false on overflow past int64 magnitude.
// `magnitude` is unsigned so that the most negative value still fits.
bool accumulate(std::string_view digits, int base, std::uint64_t& magnitude) {
  // The characters must already be valid for base, because hex_value does not check them. Every
  // "_" is skipped, so "1_000" gives 1000.
  for (char c : digits) {
    if (c == '_') continue;
    auto d = static_cast<std::uint64_t>(hex_value(c));
    // The division form tests, before multiplying, that magnitude*base+d stays within uint64. The
    // narrower int64 limit, with its extra one for negatives, is applied afterwards in match_int.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  return true;
}

// This is true for an empty view. Callers that need at least one digit pair it with has_digit or
// with an emptiness test.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// This only tells whether something other than "_" is present. The all_of checks beside it limit
// the characters to digits and "_", so "0b_" or "0x__" count as having no digit.
bool has_digit(std::string_view s) {
  for (char c : s)
    if (c != '_') return true;
  return false;
}

// Splits "a:b:c" at every ":".
std::vector<std::string_view> split_colons(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running i up to s.size() inclusive flushes the last part, so at least one part always comes
  // back. "1:30" gives "1" and "30", "1:" gives "1" and an empty part, and text without ":" gives
  // itself.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A base-60 group after the first: [0-5]?[0-9]
bool is_sexagesimal_group(std::string_view g) {
  // A one-character group may be any digit. A two-character group needs 0 to 5 first, so "05" and
  // "59" pass while "60" and an empty group fail.
  if (g.size() == 1) return is_digit(g[0]);
  return g.size() == 2 && g[0] >= '0' && g[0] <= '5' && is_digit(g[1]);
}

// [-+]? then one of:
//   0b[0-1_]+ | 0x[0-9a-fA-F_]+ | 0 | 0[0-7_]+ | [1-9][0-9_]* | [1-9][0-9_]*(:[0-5]?[0-9])+
// Each form needs at least one digit besides "_". Returns nullopt when no form matches;
// `overflow` is set when one matches but the value does not fit.
std::optional<std::int64_t> match_int(std::string_view s, bool& overflow) {
  // The flag is reset first, so it reads false on every nullopt that is not an overflow.
  overflow = false;
  bool negative = false;
  // Only one sign is stripped. A second one, as in "+-1", reaches the form checks and fails there.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone "-" or "+" is no integer.
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  bool fits = true;
  // "0b" and "0x" are tested before the bare leading "0". Otherwise the octal branch would take
  // them and reject the letter.
  if (s.starts_with("0b")) {
    auto digits = s.substr(2);
    if (!has_digit(digits) || !all_of(digits, [](char c) { return c == '0' || c == '1' || c == '_'; }))
      return std::nullopt;
    fits = accumulate(digits, 2, magnitude);
  } else if (s.starts_with("0x")) {
    auto digits = s.substr(2);
    if (!has_digit(digits) || !all_of(digits, [](char c) { return is_hex_digit(c) || c == '_'; }))
      return std::nullopt;
    fits = accumulate(digits, 16, magnitude);
  } else if (s[0] == '0') {
    auto digits = s.substr(1);
    if (!all_of(digits, [](char c) { return (c >= '0' && c <= '7') || c == '_'; }))
      return std::nullopt;
    fits = accumulate(digits, 8, magnitude);
  } else if (is_digit(s[0])) {
    // Base 60: every group after the first is checked before any value is computed. A malformed
    // group therefore makes the text non-integer rather than an overflow.
    auto parts = split_colons(s);
    if (!all_of(parts[0], [](char c) { return is_digit(c) || c == '_'; })) return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (!is_sexagesimal_group(parts[i])) return std::nullopt;
    // For "190:20:30" the first group gives 190, then 190*60+20 = 11420, then 11420*60+30 =
    // 685230.
    fits = accumulate(parts[0], 10, magnitude);
    for (std::size_t i = 1; i < parts.size() && fits; ++i) {
      std::uint64_t group = 0;
      // A group is at most 59 here. The second test keeps magnitude*60+group within uint64 before
      // it is formed.
      fits = accumulate(parts[i], 10, group) &&
             magnitude <= (std::numeric_limits<std::uint64_t>::max() - group) / 60;
      magnitude = magnitude * 60 + group;
    }
  } else {
    return std::nullopt;
  }
  constexpr auto kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The limit allows one more for negatives. "-9223372036854775808" passes, while
  // "9223372036854775808" sets overflow.
  if (!fits || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    overflow = true;
    return std::nullopt;
  }
  // Negating in unsigned arithmetic and then converting gives the most negative int64 for the
  // magnitude 2^63. That value has no positive int64 to negate.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// This drops every "_" so strtod, which knows no YAML separators, reads plain digits.
std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

// [-+]? then one of:
//   ([0-9][0-9_]*)?\.[0-9_]*([eE][-+][0-9]+)?    (at least one digit before the exponent)
//   [0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*         (base 60 with a fraction)
//   \.(inf|Inf|INF)
// or, without a sign, \.(nan|NaN|NAN)
std::optional<double> match_float(std::string_view s) {
  // NaN matches only unsigned and before the sign is handled. "-.nan" goes on, fails as a number
  // and ends as text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  double sign = 1.0;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    if (body[0] == '-') sign = -1.0;
    body.remove_prefix(1);
  }
  // Infinity keeps its sign, so "-.Inf" gives negative infinity.
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return sign * std::numeric_limits<double>::infinity();
  auto dot = body.find('.');
  // Every finite float form needs a dot. Plain integers and "1e+5" stop here.
  if (dot == std::string_view::npos) return std::nullopt;
  auto whole = body.substr(0, dot);
  auto rest = body.substr(dot + 1);
  auto fraction = rest;
  std::string_view exponent;
  // The exponent is searched only after the dot. It must be a sign followed by at least one digit:
  // "e+5" passes, while "e5" and "e+" do not.
  if (auto e = rest.find_first_of("eE"); e != std::string_view::npos) {
    fraction = rest.substr(0, e);
    exponent = rest.substr(e + 1);
    if (exponent.size() < 2 || (exponent[0] != '-' && exponent[0] != '+') ||
        !all_of(exponent.substr(1), is_digit))
      return std::nullopt;
  }
  if (!all_of(fraction, [](char c) { return is_digit(c) || c == '_'; })) return std::nullopt;
  if (whole.find(':') != std::string_view::npos) {
    // Base-60 floats take no exponent.
    if (!exponent.empty()) return std::nullopt;
    auto parts = split_colons(whole);
    // The first group must start with a digit and hold only digits and "_". Later groups are
    // limited to 0 to 59 in the loop.
    if (parts[0].empty() || !is_digit(parts[0][0]) ||
        !all_of(parts[0], [](char c) { return is_digit(c) || c == '_'; }))
      return std::nullopt;
    double value = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0 && !is_sexagesimal_group(parts[i])) return std::nullopt;
      // Each group is folded in base 60, so "190:20:30" gives 685230 before the fraction is added.
      value = value * 60 + std::strtod(without_underscores(parts[i]).c_str(), nullptr);
    }
    // The fraction belongs to the last group.
    value += std::strtod(fmt::format("0.{}", without_underscores(fraction)).c_str(), nullptr);
    // "190:20:30.15" ends at 685230.15. It is negated when the text began with "-".
    return sign * value;
  }
  // An empty whole part is allowed, as in ".5". A non-empty one must start with a digit and hold
  // only digits and "_".
  if (!whole.empty() && (!is_digit(whole[0]) || !all_of(whole, [](char c) { return is_digit(c) || c == '_'; })))
    return std::nullopt;
  // There must be a digit on at least one side of the dot. "." is rejected, while "3." and ".5"
  // are accepted.
  if (!has_digit(whole) && !has_digit(fraction)) return std::nullopt;
  // This rebuilds a text strtod can read: "685_230.15" becomes "685230.15". The signed exponent is
  // appended after "e", giving "6.8523015e+5".
  std::string number = fmt::format("{}.{}", without_underscores(whole), without_underscores(fraction));
  if (!exponent.empty()) number += fmt::format("e{}", exponent);
  // The sign was removed above, so it is applied by multiplying.
  return sign * std::strtod(number.c_str(), nullptr);
}

// Reads `min` to `max` digits at `pos` into `out` and moves `pos` past them.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, int& out) {
  // Reading is greedy up to max. With min 4 and max 4, "20011-12-14" reads 2001, and the caller
  // then fails where it expects "-" but finds "1".
  std::size_t n = 0;
  out = 0;
  while (n < max && pos + n < s.size() && is_digit(s[pos + n])) {
    out = out * 10 + (s[pos + n] - '0');
    ++n;
  }
  // pos moves only on success. On failure the caller abandons the match.
  if (n < min) return false;
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  // The character is consumed only when it is the next one.
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool valid_date(int year, int month, int day) {
  // February allows 29 in this table. The leap-year test below rejects that day in common years,
  // and years below 1 are refused.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  // Under the Gregorian rule 2000 is a leap year (divisible by 400), while 1900 and 2001 are not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// none means the text lacks the time-stamp shape and stays text. invalid means the shape matched
// but a field is out of range, which resolve_plain_scalar turns into an error. valid means the
// fields hold a real time stamp.
enum class Match { none, valid, invalid };

// [0-9]{4}-[0-9]{2}-[0-9]{2}
// | [0-9]{4}-[0-9]{1,2}-[0-9]{1,2} ([Tt]|[ \t]+) [0-9]{1,2}:[0-9]{2}:[0-9]{2} (\.[0-9]*)?
//   ([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?
Match match_timestamp(std::string_view s, Timestamp& ts) {
  std::size_t pos = 0;
  // Starting from defaults keeps fields from an earlier use of ts out of this result.
  ts = Timestamp{};
  if (!read_digits(s, pos, 4, 4, ts.year) || !expect(s, pos, '-')) return Match::none;
  std::size_t month_start = pos;
  if (!read_digits(s, pos, 1, 2, ts.month) || !expect(s, pos, '-')) return Match::none;
  std::size_t day_start = pos;
  if (!read_digits(s, pos, 1, 2, ts.day)) return Match::none;
  // month_start to day_start spans the month digits plus their "-", so 3 means a two-digit month.
  // The day must have two digits as well.
  bool two_digit_date = day_start - month_start == 3 && pos - day_start == 2;
  // A date alone needs the strict two-digit form, so "2001-1-05" is text. "2001-1-5 10:00:00" may
  // go on with a time.
  if (pos == s.size()) {
    if (!two_digit_date) return Match::none;
    return valid_date(ts.year, ts.month, ts.day) ? Match::valid : Match::invalid;
  }
  // The separator is one "T" or "t", or one or more blanks and tabs. Anything else, or nothing at
  // all, means the text is no time stamp.
  if (s[pos] == 'T' || s[pos] == 't') {
    ++pos;
  } else {
    std::size_t blanks = pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos == blanks) return Match::none;
  }
  ts.has_time = true;
  // The hour takes 1 or 2 digits, and the minute and second exactly 2. "21:59" without seconds is
  // therefore no time stamp.
  if (!read_digits(s, pos, 1, 2, ts.hour) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, 2, ts.minute) || !expect(s, pos, ':') ||
      !read_digits(s, pos, 2, 2, ts.second))
    return Match::none;
  // The fraction becomes nanoseconds. The first digit is worth 100000000 and each next digit a
  // tenth of the one before, so ".1" and ".10" both give 100000000. Digits past the ninth add
  // nothing once scale reaches 0.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int scale = 100000000;
    while (pos < s.size() && is_digit(s[pos])) {
      ts.nanosecond += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // Whatever follows the optional blanks must be a zone.
  if (pos < s.size()) {
    ts.has_offset = true;
    if (s[pos] == 'Z') {
      ++pos;
    } else if (s[pos] == '-' || s[pos] == '+') {
      int direction = s[pos] == '-' ? -1 : 1;
      ++pos;
      int hours = 0, minutes = 0;
      if (!read_digits(s, pos, 1, 2, hours)) return Match::none;
      if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!read_digits(s, pos, 2, 2, minutes)) return Match::none;
      }
      // "-5" gives -300 minutes and "+05:30" gives 330.
      ts.offset_minutes = direction * (hours * 60 + minutes);
    } else {
      return Match::none;
    }
  }
  // Leftover text after the zone, such as " x", means no match.
  if (pos != s.size()) return Match::none;
  // Ranges are checked only once the whole shape has matched. "2001-12-14 24:00:00" is therefore
  // reported as invalid rather than kept as text.
  bool valid = valid_date(ts.year, ts.month, ts.day) && ts.hour < 24 && ts.minute < 60 &&
               ts.second < 60;
  return valid ? Match::valid : Match::invalid;
}

// Only the kind is set here. The caller fills the member that belongs to that kind.
ScalarResult typed(Scalar::Kind kind) {
  ScalarResult r;
  r.scalar.kind = kind;
  return r;
}

}  // namespace

// The scanners run in a fixed order: null, boolean, integer, float, time stamp, then text. The
// first one that matches decides the kind.
ScalarResult resolve_plain_scalar(std::string_view text) {
  if (match_null(text)) return typed(Scalar::Kind::null);
  if (auto b = match_bool(text)) {
    auto r = typed(Scalar::Kind::boolean);
    r.scalar.boolean = *b;
    return r;
  }
  bool overflow = false;
  if (auto i = match_int(text, overflow)) {
    auto r = typed(Scalar::Kind::integer);
    r.scalar.integer = *i;
    return r;
  }
  // A digit form too large for int64 stays text without trying the float and time-stamp scanners.
  // Such a text holds no dot and no "-" after four digits, so neither of them would match it.
  if (overflow) return make_text(text);
  if (auto f = match_float(text)) {
    auto r = typed(Scalar::Kind::floating);
    r.scalar.floating = *f;
    return r;
  }
  Timestamp ts;
  switch (match_timestamp(text, ts)) {
    case Match::valid: {
      auto r = typed(Scalar::Kind::timestamp);
      r.scalar.timestamp = ts;
      return r;
    }
    case Match::invalid:
      // Only the time-stamp scanner tells a matched but impossible value apart from no match.
      return make_error(fmt::format("invalid time stamp '{}'", text));
    case Match::none:
      break;
  }
  return make_text(text);
}

ScalarResult resolve_tagged_scalar(std::string_view tag, std::string_view text) {
  if (!tag.starts_with(kTagPrefix)) return make_error(fmt::format("unsupported tag '{}'", tag));
  auto name = tag.substr(kTagPrefix.size());
  // "str" returns the text untouched, so "yes" or "0123" stay text and no implicit typing or error
  // takes place.
  if (name == "str") return make_text(text);
  auto wrong = [&] {
    return make_error(fmt::format("'{}' is not a value of tag '{}'", text, tag));
  };
  // Every other tag types the text by the implicit rules and then compares kinds. An impossible
  // time stamp fails with that error whatever the tag is.
  ScalarResult implicit = resolve_plain_scalar(text);
  if (!implicit.error.empty()) return implicit;
  auto kind = implicit.scalar.kind;
  if (name == "null") return kind == Scalar::Kind::null ? implicit : wrong();
  if (name == "bool") return kind == Scalar::Kind::boolean ? implicit : wrong();
  if (name == "int") return kind == Scalar::Kind::integer ? implicit : wrong();
  if (name == "timestamp") return kind == Scalar::Kind::timestamp ? implicit : wrong();
  // An integer text is accepted under float and converted, so "3" becomes 3.0.
  if (name == "float") {
    if (kind == Scalar::Kind::floating) return implicit;
    if (kind != Scalar::Kind::integer) return wrong();
    auto r = typed(Scalar::Kind::floating);
    r.scalar.floating = static_cast<double>(implicit.scalar.integer);
    return r;
  }
  // Any other name after the prefix, such as "binary" or an application type, is refused.
  return make_error(fmt::format("unsupported tag '{}'", tag));
}

}  // namespace ks::yaml
