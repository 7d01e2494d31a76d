// The CLI data reader. Hand-written scanners over byte offsets into the one reply buffer:
// every terminal reads at a position and reports where its token ends and where the
// next token starts (after white space). Arrays and dictionary entries commit to the first
// reading that fits, so the reading is one pass; the few searches that look ahead (closing
// quote, "]", ">", the password terminator, the last closing tag) remember what they
// found, so repeated searches over the same stretch of text cost nothing.
#include "MailCLI/reader.h"

#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "MailCLI/errors.h"
#include "MailCLI/unicode_classes.h"

namespace mailcli {

namespace {

constexpr size_t kNone = std::string_view::npos;

// Byte classes: ASCII white space and atom characters ([\w.@#-]), and the lead and
// continuation bytes of non-ASCII characters (which the Unicode tables decide).
enum ByteClass : unsigned char { kSpaceByte = 1, kAtomByte = 2, kNonAscii = 4 };

constexpr std::array<unsigned char, 256> make_byte_classes() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    bool space = (c >= 9 && c <= 13) || (c >= 0x1C && c <= 0x20);
    bool atom = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                c == '.' || c == '@' || c == '#' || c == '-';
    table[c] = (space ? kSpaceByte : 0) | (atom ? kAtomByte : 0) | (c >= 0x80 ? kNonAscii : 0);
  }
  return table;
}
constexpr std::array<unsigned char, 256> kByteClass = make_byte_classes();

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Which alternative of a value produced a reading; the top level needs to tell the typed
// forms and the atom apart.
enum class Alternative { kTyped, kAtom, kOther };

struct Reading {
  Value value;
  size_t end;   // just after the token
  size_t rest;  // the next token, white space skipped
  Alternative alternative;
};

// Remembers the answer to "first position >= i where pred holds" for the last stretch
// searched: any query inside [from, found] has the same answer without a new scan.
class NextFinder {
 public:
  template <class Scan>
  size_t next(size_t i, size_t n, Scan scan) {
    if (i >= n) return n;
    if (cached_ && from_ <= i && i <= found_) return found_;
    if (cached_ && i < from_) {
      size_t hit = scan(i, from_);
      if (hit == kNone) {
        from_ = i;
        return found_;
      }
      from_ = i, found_ = hit;
      return hit;
    }
    size_t hit = scan(i, n);
    cached_ = true, from_ = i, found_ = hit == kNone ? n : hit;
    return found_;
  }

 private:
  bool cached_ = false;
  size_t from_ = 0;
  size_t found_ = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text), n_(text.size()) {}
  Reader(std::string_view text, detail::InputRelease& release)
      : s_(text), n_(text.size()), release_(&release), release_step_(std::max<size_t>(release.granularity(), 1)) {}

  Value read_reply();

 private:
  // Sets `out` in place (a temporary reading would move its value twice).
  void fill(Reading& out, Value&& value, size_t end, Alternative alternative) const {
    out.value = std::move(value);
    out.end = end;
    out.rest = skip_space(end);
    out.alternative = alternative;
  }

  // ---- characters
  unsigned char at(size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }
  size_t space_length(size_t i) const;
  unsigned char byte_class(size_t i) const { return kByteClass[static_cast<unsigned char>(s_[i])]; }
  // Most calls land on a token already: that answer stays inline.
  size_t skip_space(size_t i) const {
    return i < n_ && (byte_class(i) & (kSpaceByte | kNonAscii)) ? skip_space_from(i) : i;
  }
  size_t skip_space_from(size_t i) const;
  size_t atom_char_length(size_t i) const;
  // A Unicode decimal digit at i: its value and byte length, or value -1.
  std::pair<int, int> digit_at(size_t i) const {
    if (i < n_ && static_cast<unsigned char>(s_[i]) < 0x80) {
      const unsigned digit = static_cast<unsigned char>(s_[i]) - unsigned{'0'};
      return {digit <= 9 ? static_cast<int>(digit) : -1, 1};
    }
    return unicode_digit_at(i);
  }
  std::pair<int, int> unicode_digit_at(size_t i) const;
  bool starts_with(size_t i, std::string_view word) const {
    return i <= n_ && n_ - i >= word.size() && std::memcmp(s_.data() + i, word.data(), word.size()) == 0;
  }
  // The reply's bytes [from, from + length), a stretch already known to lie inside it.
  std::string_view slice(size_t from, size_t length) const { return std::string_view(s_.data() + from, length); }
  // The same bytes as a text; a short one is copied in one step of 16 bytes where the
  // reply holds that many from `from` on (bytes ahead of the reading, never given up).
  Text text_at(size_t from, size_t length) const {
    return n_ - from >= 16 ? detail::padded_text(s_.data() + from, length) : Text(slice(from, length));
  }

  // ---- look-ahead searches (each remembered, see NextFinder)
  size_t closing_quote(size_t i);
  size_t closing_square(size_t i);
  size_t next_angle(size_t i);
  size_t password_end(size_t i);
  bool password_follow(size_t i) const;
  void find_last_closing_tag();

  // ---- terminals; each returns false when it does not match at i
  bool number(size_t i, Reading& out) const;
  bool date(size_t i, Reading& out) const;
  bool word(size_t i, std::string_view word, Value value, Reading& out) const;
  bool ip(size_t i, Reading& out) const;
  bool datablock(size_t i, Reading& out);
  bool xml(size_t i, int depth, Reading& out);
  bool password(size_t i, size_t& rest);
  // Offers the up to three readings of parse_string at i, in their order, to `take`
  // (made in `reading`) until it accepts one; returns whether one was accepted.
  template <class Take>
  bool strings(size_t i, Reading& reading, Take take);
  bool atom(size_t i, Reading& out) const;
  size_t atom_end(size_t i) const;

  // ---- grammar
  // Offers each reading of a value at i, in the grammar's order, to `take` until it
  // accepts one (returns true); returns whether one was accepted.
  // `reading` is where each reading is made; `take` sees it there.
  template <class Take>
  bool value_at(size_t i, int depth, Reading& reading, Take take);
  bool first_value(size_t i, int depth, Reading& out);
  bool array(size_t i, int depth, Reading& out);
  bool dict(size_t i, int depth, Reading& out);
  bool entry(size_t i, int depth, size_t& rest);
  // The outermost dictionary or list has completed an item and goes on at `offset`; the
  // bytes before it are told given up once they are a step beyond the last ones told. No
  // reading returns to them: the outermost container has one reading (it commits to each
  // item in turn), an item once made is never read again (a failing next item leaves the
  // container looking at `offset` itself), and backtracking stays inside the open item. The
  // searches that look back stay after `offset` too: a closing quote counts backslashes at
  // most back to its opening quote, a remembered search rescans forward of its query, and
  // the search for the last closing tag stops at the bytes given up.
  void passed(size_t offset) {
    if (offset - released_ >= release_step_) {
      released_ = offset;
      release_->release(offset);
    }
  }

  std::string_view s_;
  size_t n_;
  NextFinder quote_finder_, square_finder_, angle_finder_, password_finder_;
  // Elements and entries of the open arrays and dictionaries wait on one stack each and
  // move into a container of their exact size when it closes; the outermost one takes
  // the stack's own storage. Large stacks grow by moving pages, so a long run of items
  // is never copied.
  List item_stack_;
  // The reply's small lists and dictionaries share chunks while this reader lives (their
  // values may outlive it: each chunk stays until its last block is gone).
  detail::BlockPool block_pool_;
  Dict::Entries entry_stack_;
  bool closing_tag_known_ = false;
  size_t last_closing_tag_ = kNone;  // start of the "</" that the XML element text ends with
  size_t last_closing_end_ = kNone;  // its ">"
  // Bytes before released_ have been given up (see passed): no scan may look at them.
  detail::InputRelease* release_ = nullptr;
  size_t release_step_ = kNone;
  size_t released_ = 0;
};

size_t Reader::space_length(size_t i) const {
  unsigned char c = at(i);
  if (i >= n_) return 0;
  if (c < 0x80) return kByteClass[c] & kSpaceByte ? 1 : 0;
  unicode::Decoded d = unicode::decode(s_, i);
  return d.code_point != unicode::kInvalid && unicode::is_space(d.code_point) ? d.length : 0;
}

size_t Reader::skip_space_from(size_t i) const {
  for (;;) {
    while (i < n_ && (byte_class(i) & kSpaceByte)) ++i;
    size_t length = i < n_ && (byte_class(i) & kNonAscii) ? space_length(i) : 0;
    if (length == 0) return i;
    i += length;
  }
}

// Atom characters: [\w.@#-].
size_t Reader::atom_char_length(size_t i) const {
  if (i >= n_) return 0;
  unsigned char c = at(i);
  if (c < 0x80) return kByteClass[c] & kAtomByte ? 1 : 0;
  unicode::Decoded d = unicode::decode(s_, i);
  return d.code_point != unicode::kInvalid && unicode::is_word(d.code_point) ? d.length : 0;
}

std::pair<int, int> Reader::unicode_digit_at(size_t i) const {
  if (i >= n_) return {-1, 0};
  unicode::Decoded d = unicode::decode(s_, i);
  if (d.code_point == unicode::kInvalid) return {-1, 1};
  return {unicode::digit_value(d.code_point), d.length};
}

// First quote at or after i that is preceded by an even number of backslashes: the end
// of a quoted string whose content starts at i (the server escapes every inner quote).
size_t Reader::closing_quote(size_t i) {
  return quote_finder_.next(i, n_, [this](size_t from, size_t to) {
    for (size_t j = from; j < to; ++j) {
      const void* hit = std::memchr(s_.data() + j, '"', to - j);
      if (hit == nullptr) return kNone;
      j = static_cast<const char*>(hit) - s_.data();
      size_t backslashes = 0;
      while (j - backslashes > 0 && s_[j - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return j;
    }
    return kNone;
  });
}

size_t Reader::closing_square(size_t i) {
  return square_finder_.next(i, n_, [this](size_t from, size_t to) {
    const void* hit = std::memchr(s_.data() + from, ']', to - from);
    return hit == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
  });
}

size_t Reader::next_angle(size_t i) {
  return angle_finder_.next(i, n_, [this](size_t from, size_t to) {
    const void* hit = std::memchr(s_.data() + from, '>', to - from);
    return hit == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
  });
}

// After a password's closing quote and ";": optional white space, then "}" or an optional
// quote and an ASCII letter or digit (the look-ahead (?=\s*(?:}|"?[a-zA-Z0-9]))).
bool Reader::password_follow(size_t i) const {
  i = skip_space(i);
  if (at(i) == '}') return true;
  if (at(i) == '"') ++i;
  return i < n_ && is_ascii_alnum(s_[i]);
}

// First position at or after i holding a quote and ";" that password_follow accepts.
size_t Reader::password_end(size_t i) {
  return password_finder_.next(i, n_, [this](size_t from, size_t to) {
    for (size_t j = from; j < to; ++j) {
      const void* hit = std::memchr(s_.data() + j, '"', to - j);
      if (hit == nullptr) return kNone;
      j = static_cast<const char*>(hit) - s_.data();
      if (at(j + 1) == ';' && password_follow(j + 2)) return j;
    }
    return kNone;
  });
}

// The XML element text ends with the last "</" of the reply that is followed by at least
// one character and a ">", at the first such ">": one search per reply. The search stops at
// the bytes given up: every element still to be read starts after them, so a closing tag
// there could end none of them, no more than a missing one.
void Reader::find_last_closing_tag() {
  closing_tag_known_ = true;
  size_t last_angle = s_.substr(released_).rfind('>');
  if (last_angle == kNone || last_angle < 3) return;
  last_angle += released_;
  for (size_t k = last_angle - 3 + 1; k-- > released_;) {
    if (s_[k] == '<' && s_[k + 1] == '/') {
      last_closing_tag_ = k;
      last_closing_end_ = s_.find('>', k + 3);
      return;
    }
  }
}

// "#", an optional "-", then "0x" and hex digits, or an optional "0b"/"0o" and decimal
// digits (#(-?(?:(?:0x[\da-fA-F]+)|(?:0[ob])?\d+))). Digits may be any Unicode decimal digits.
bool Reader::number(size_t i, Reading& out) const {
  if (at(i) != '#') return false;
  size_t j = i + 1;
  bool negative = at(j) == '-';
  if (negative) ++j;
  const auto hex_digit = [this](size_t k) -> std::pair<int, int> {
    unsigned char c = at(k);
    if (c >= 'a' && c <= 'f') return {c - 'a' + 10, 1};
    if (c >= 'A' && c <= 'F') return {c - 'A' + 10, 1};
    return digit_at(k);
  };
  int base = 10;
  size_t digits = j;
  if (at(j) == '0' && at(j + 1) == 'x' && hex_digit(j + 2).first >= 0) {
    base = 16, digits = j + 2;
  } else if (at(j) == '0' && (at(j + 1) == 'b' || at(j + 1) == 'o') && digit_at(j + 2).first >= 0) {
    base = at(j + 1) == 'b' ? 2 : 8, digits = j + 2;
  } else if (digit_at(j).first < 0) {
    return false;
  }
  // The magnitude may reach 2^63 for a negative number.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX};
  std::uint64_t magnitude = 0;
  bool bad_digit = false, overflow = false;
  size_t k = digits;
  if (base == 10) {
    // The common case first: up to 18 ASCII digits cannot overflow; the loop below goes on
    // from where they end.
    const size_t stop = std::min(n_, digits + 18);
    unsigned digit;
    while (k < stop && (digit = static_cast<unsigned char>(s_[k]) - unsigned{'0'}) <= 9) {
      magnitude = magnitude * 10 + digit;
      ++k;
    }
  }
  for (;;) {
    int digit = static_cast<int>(at(k)) - '0', length = 1;
    if (digit < 0 || digit > 9) {  // all but ASCII digits take the longer road
      std::tie(digit, length) = base == 16 ? hex_digit(k) : digit_at(k);
      if (digit < 0) break;
    }
    if (digit >= base) bad_digit = true;
    std::uint64_t next;
    if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &next) ||
        __builtin_add_overflow(next, static_cast<std::uint64_t>(digit), &next) || next > limit) {
      overflow = true;
    }
    if (!overflow) magnitude = next;
    k += length;
  }
  std::string_view text = slice(i + 1, k - i - 1);
  if (bad_digit) throw ValueError(fmt::format("invalid literal for int() with base {}: '{}'", base, text));
  if (overflow) throw ValueError(fmt::format("integer '{}' does not fit in 64 signed bits", text));
  std::int64_t number = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  fill(out, Value(number), k, Alternative::kTyped);
  return true;
}

// "#T" dd "-" mm "-" yyyy "_" HH ":" MM ":" SS, Unicode digits allowed.
bool Reader::date(size_t i, Reading& out) const {
  if (!starts_with(i, "#T")) return false;
  size_t k = i + 2;
  std::array<int, 6> fields{};
  static constexpr std::array<int, 6> kWidths = {2, 2, 4, 2, 2, 2};
  static constexpr std::array<char, 6> kAfter = {'-', '-', '_', ':', ':', 0};
  for (int f = 0; f < 6; ++f) {
    for (int w = 0; w < kWidths[f]; ++w) {
      auto [digit, length] = digit_at(k);
      if (digit < 0) return false;
      fields[f] = fields[f] * 10 + digit;
      k += length;
    }
    if (kAfter[f] != 0) {
      if (at(k) != static_cast<unsigned char>(kAfter[f])) return false;
      ++k;
    }
  }
  DateTime moment(fields[2], fields[1], fields[0], fields[3], fields[4], fields[5]);
  fill(out, Value(moment), k, Alternative::kTyped);
  return true;
}

bool Reader::word(size_t i, std::string_view word, Value value, Reading& out) const {
  if (!starts_with(i, word)) return false;
  size_t end = i + word.size();
  fill(out, std::move(value), end, Alternative::kTyped);
  return true;
}

// "#I[" [a-zA-Z0-9.:]* "]", then optionally ":" and Unicode digits as the port text.
bool Reader::ip(size_t i, Reading& out) const {
  if (!starts_with(i, "#I[")) return false;
  size_t k = i + 3;
  while (k < n_ && (is_ascii_alnum(s_[k]) || s_[k] == '.' || s_[k] == ':')) ++k;
  if (at(k) != ']') return false;
  std::string_view address = slice(i + 3, k - i - 3);
  ++k;
  std::optional<std::string> port;
  if (at(k) == ':' && digit_at(k + 1).first >= 0) {
    size_t p = k + 1;
    while (digit_at(p).first >= 0) p += digit_at(p).second;
    port = std::string(slice(k + 1, p - k - 1));
    k = p;
  }
  fill(out, Value(IP(address, std::move(port))), k, Alternative::kTyped);
  return true;
}

// "[" up to the first "]", brackets kept (\[.*?\]).
bool Reader::datablock(size_t i, Reading& out) {
  if (at(i) != '[') return false;
  size_t close = closing_square(i + 1);
  if (close >= n_) return false;
  fill(out, Value(slice(i, close - i + 1)), close + 1, Alternative::kOther);
  return true;
}

// Builds an element tree from expat's events.
class XmlBuilder {
 public:
  explicit XmlBuilder(int depth_left) : depth_left_(depth_left) {}

  XmlElement parse(std::string_view text) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) throw std::bad_alloc();
    parser_of_callbacks_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlBuilder::on_start, &XmlBuilder::on_end);
    XML_SetCharacterDataHandler(parser, &XmlBuilder::on_text);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // With a DTD that is not read (an external subset, a parameter entity) expat passes
    // over references to entities it does not know, and external entities are never
    // loaded: either would drop text without a word, so both end the parse as errors.
    XML_SetSkippedEntityHandler(parser, &XmlBuilder::on_skipped_entity);
    XML_SetExternalEntityRefHandler(parser, &XmlBuilder::on_external_entity);
    bool ok = true;
    const char* data = text.data();
    size_t left = text.size();
    // expat takes int lengths: feed very long texts in pieces.
    while (ok) {
      int piece = static_cast<int>(std::min<size_t>(left, 1 << 30));
      ok = XML_Parse(parser, data, piece, left == static_cast<size_t>(piece)) == XML_STATUS_OK;
      data += piece, left -= piece;
      if (left == 0) break;
    }
    std::string message;
    if (!skipped_entity_.empty()) {
      message = fmt::format("undefined entity &{};: line {}, column {}", skipped_entity_,
                            XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser));
    } else if (!ok && !too_deep_) {
      message = fmt::format("{}: line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                            XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser));
    }
    XML_ParserFree(parser);
    if (too_deep_) throw NotValidCLIStringError();
    if (!ok) throw XmlError(message);
    return std::move(root_);
  }

 private:
  static void on_start(void* self_ptr, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<XmlBuilder*>(self_ptr);
    if (static_cast<int>(self->open_.size()) >= self->depth_left_) {
      self->too_deep_ = true;
      XML_StopParser(self->parser_of_callbacks_, XML_FALSE);
      return;
    }
    XmlElement element;
    element.tag = name;
    for (int a = 0; attributes[a] != nullptr; a += 2) element.attributes.emplace_back(attributes[a], attributes[a + 1]);
    self->open_.push_back(std::move(element));
  }
  static void on_end(void* self_ptr, const XML_Char*) {
    auto* self = static_cast<XmlBuilder*>(self_ptr);
    if (self->too_deep_) return;
    XmlElement element = std::move(self->open_.back());
    self->open_.pop_back();
    if (self->open_.empty()) {
      self->root_ = std::move(element);
    } else {
      self->open_.back().children.push_back(std::move(element));
    }
  }
  static void on_text(void* self_ptr, const XML_Char* text, int length) {
    auto* self = static_cast<XmlBuilder*>(self_ptr);
    if (self->open_.empty() || self->too_deep_) return;
    XmlElement& current = self->open_.back();
    std::string& target = current.children.empty() ? current.text : current.children.back().tail;
    target.append(text, length);
  }

  static void on_skipped_entity(void* self_ptr, const XML_Char* name, int is_parameter_entity) {
    auto* self = static_cast<XmlBuilder*>(self_ptr);
    if (is_parameter_entity || !self->skipped_entity_.empty()) return;
    self->skipped_entity_ = name;
    XML_StopParser(self->parser_of_callbacks_, XML_FALSE);
  }
  static int on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
  }

  XML_Parser parser_of_callbacks_ = nullptr;
  std::string skipped_entity_;
  int depth_left_;
  bool too_deep_ = false;
  std::vector<XmlElement> open_;
  XmlElement root_;
};

// "<", a first tag, then everything through the last closing tag of the reply
// ((<.+?>.*</.+?>), the dot matching line breaks), parsed as one XML document.
bool Reader::xml(size_t i, int depth, Reading& out) {
  if (at(i) != '<') return false;
  size_t first_tag_end = next_angle(i + 2);
  if (first_tag_end >= n_) return false;
  if (!closing_tag_known_) find_last_closing_tag();
  if (last_closing_tag_ == kNone || last_closing_tag_ < first_tag_end + 1) return false;
  size_t end = last_closing_end_ + 1;
  XmlBuilder builder(kMaxNesting - depth);
  fill(out, Value(builder.parse(slice(i, end - i))), end, Alternative::kOther);
  return true;
}

// A password entry: "?Password"?\s*=\s*"(.*?)";(?=\s*(?:}|"?[a-zA-Z0-9])).
bool Reader::password(size_t i, size_t& rest) {
  size_t k = i;
  if (at(k) == '"') ++k;
  if (!starts_with(k, "Password")) return false;
  k += 8;
  if (at(k) == '"') ++k;
  k = skip_space(k);
  if (at(k) != '=') return false;
  k = skip_space(k + 1);
  if (at(k) != '"') return false;
  size_t content = k + 1;
  size_t close = password_end(content);
  if (close >= n_) return false;
  entry_stack_.emplace_back("Password", Value(slice(content, close - content)));
  rest = skip_space(close + 2);
  return true;
}

// [\w.@#-]+
#if defined(__SSE2__)
// Which of the 16 bytes at `p` are ASCII atom characters ([0-9A-Za-z_.@#-]), one bit
// each. Bytes from 0x80 on count as signed negatives and so never match.
unsigned ascii_atom_mask(const char* p) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto within = [](__m128i x, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const auto is = [&c](char wanted) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(wanted)); };
  __m128i atom = _mm_or_si128(within(c, '0', '9'), within(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 'z'));
  atom = _mm_or_si128(atom, _mm_or_si128(_mm_or_si128(is('_'), is('.')), _mm_or_si128(is('@'), is('#'))));
  atom = _mm_or_si128(atom, is('-'));
  return static_cast<unsigned>(_mm_movemask_epi8(atom));
}

// The number of ASCII atom characters that the 16 bytes at `p` begin with.
int ascii_atom_run(const char* p) { return std::countr_one(ascii_atom_mask(p)); }
#endif

size_t Reader::atom_end(size_t i) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s_.data());
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes a step while they lie inside the data; an ASCII byte that is no atom
    // character ends the atom at once.
    while (i + 16 <= n_) {
      const int run = ascii_atom_run(s_.data() + i);
      i += static_cast<size_t>(run);
      if (run == 16) continue;
      if (bytes[i] < 0x80) return i;
      break;
    }
#endif
    // Four bytes a step while all four are ASCII atom characters (names run long).
    while (i + 4 <= n_ && (kByteClass[bytes[i]] & kByteClass[bytes[i + 1]] & kByteClass[bytes[i + 2]] &
                           kByteClass[bytes[i + 3]] & kAtomByte)) {
      i += 4;
    }
    while (i < n_ && (kByteClass[bytes[i]] & kAtomByte)) ++i;
    size_t length = i < n_ && (byte_class(i) & kNonAscii) ? atom_char_length(i) : 0;
    if (length == 0) return i;
    i += length;
  }
}

bool Reader::atom(size_t i, Reading& out) const {
  size_t k = atom_end(i);
  if (k == i) return false;
  fill(out, Value(slice(i, k - i)), k, Alternative::kAtom);
  return true;
}

// The readings of parse_string: adjacent quoted strings (two or more, each after white
// space, joined), then one quoted string, then an atom; each later alternative is tried
// where the one before it matched ended. A quoted string's content ends at its first
// unescaped quote.
template <class Take>
bool Reader::strings(size_t i, Reading& reading, Take take) {
  size_t position = i;
  if (at(position) == '"') {
    size_t close = closing_quote(position + 1);
    if (close < n_) {
      // The joined text is built only once a second string is known to follow: a lone
      // string, by far the common case, costs no text of its own here.
      std::string joined;
      size_t end = close + 1;
      for (;;) {
        size_t next = skip_space(end);
        if (next == end || at(next) != '"') break;
        size_t next_close = closing_quote(next + 1);
        if (next_close >= n_) break;
        if (joined.empty()) joined.assign(slice(position + 1, close - position - 1));
        joined.append(slice(next + 1, next_close - next - 1));
        end = next_close + 1;
      }
      if (end != close + 1) {
        fill(reading, Value(std::move(joined)), end, Alternative::kOther);
        if (take(reading)) return true;
        position = end;
      }
    }
  }
  if (at(position) == '"') {
    size_t close = closing_quote(position + 1);
    if (close < n_) {
      fill(reading, Value(slice(position + 1, close - position - 1)), close + 1, Alternative::kOther);
      if (take(reading)) return true;
      position = close + 1;
    }
  }
  return atom(position, reading) && take(reading);
}

template <class Take>
bool Reader::value_at(size_t i, int depth, Reading& reading, Take take) {
  switch (at(i)) {
    case '[': return datablock(i, reading) && take(reading);
    case '<': return xml(i, depth, reading) && take(reading);
    case '(': return array(i, depth, reading) && take(reading);
    case '{': return dict(i, depth, reading) && take(reading);
    case '"': break;
    case '#':
      if (number(i, reading) && take(reading)) return true;
      if (date(i, reading) && take(reading)) return true;
      if (word(i, "#NULL#", Value(), reading) && take(reading)) return true;
      if (ip(i, reading) && take(reading)) return true;
      [[fallthrough]];
    default:
      if (at(i) == 't' && word(i, "true", Value(true), reading) && take(reading)) return true;
      if (at(i) == 'f' && word(i, "false", Value(false), reading) && take(reading)) return true;
      // Without a leading quote the atom is the only string reading.
      return atom(i, reading) && take(reading);
  }
  return strings(i, reading, take);
}

bool Reader::first_value(size_t i, int depth, Reading& out) {
  return value_at(i, depth, out, [](Reading&) { return true; });
}

bool Reader::array(size_t i, int depth, Reading& out) {
  if (depth >= kMaxNesting) throw NotValidCLIStringError();
  size_t k = skip_space(i + 1);
  const size_t base = item_stack_.size();
  if (at(k) != ')') {
    Reading element;
    if (!first_value(k, depth + 1, element)) return false;
    item_stack_.push_back(std::move(element.value));
    k = element.rest;
    if (depth == 0) passed(k);
    while (at(k) == ',' && k < n_) {
      if (!first_value(skip_space(k + 1), depth + 1, element)) break;
      item_stack_.push_back(std::move(element.value));
      k = element.rest;
      if (depth == 0) passed(k);
    }
    if (at(k) != ')' || k >= n_) {
      item_stack_.resize(base);
      return false;
    }
  }
  fill(out, Value(item_stack_.split_off(base)), k + 1, Alternative::kOther);
  return true;
}

bool Reader::dict(size_t i, int depth, Reading& out) {
  if (depth >= kMaxNesting) throw NotValidCLIStringError();
  size_t k = skip_space(i + 1);
  const size_t base = entry_stack_.size();
  if (at(k) != '}') {
    if (!entry(k, depth + 1, k)) return false;
    if (depth == 0) passed(k);
    while (k < n_ && entry(k, depth + 1, k)) {
      if (depth == 0) passed(k);
    }
    if (at(k) != '}' || k >= n_) {
      entry_stack_.resize(base);
      return false;
    }
  }
  fill(out, Value(Dict::from_entries(entry_stack_.split_off(base))), k + 1, Alternative::kOther);
  return true;
}

// One entry: a password entry, or the first key reading followed by "=" and a value
// reading followed by ";" (the sequence backtracks over the few readings of each).
bool Reader::entry(size_t i, int depth, size_t& rest) {
  // Where an atom key ends, and an atom value right after its "=", when one look at the
  // entry's first 32 bytes tells: the common entry, written tight, lies within them.
  size_t known_key_end = kNone, known_value_end = kNone;
#if defined(__SSE2__)
  if (i + 32 <= n_) {
    std::uint32_t atoms = ascii_atom_mask(s_.data() + i);
    // The second sixteen bytes only when the key, or an atom value after its "=", may run
    // into them.
    const int first_run = std::countr_one(atoms);
    if (first_run == 16 ||
        (s_[i + first_run] == '=' && first_run + 1 + std::countr_one(atoms >> (first_run + 1)) >= 16)) {
      atoms |= ascii_atom_mask(s_.data() + i + 16) << 16;
    }
    const int key_length = std::countr_one(atoms);
    if (key_length < 32 && static_cast<unsigned char>(s_[i + key_length]) < 0x80) {
      known_key_end = i + key_length;
      if (key_length < 30 && s_[known_key_end] == '=') {
        const size_t value_end = known_key_end + 1 + static_cast<size_t>(std::countr_one(atoms >> (key_length + 1)));
        if (value_end < i + 32 && static_cast<unsigned char>(s_[value_end]) < 0x80) known_value_end = value_end;
      }
    }
  }
#endif
  // A password entry's value is quoted: a tight atom value rules it out at once.
  const bool atom_value_known = known_value_end != kNone && known_value_end > known_key_end + 1;
  if (!atom_value_known && password(i, rest)) return true;
  Reading value;
  // The entry is made only once its value has been read, key and value built in their
  // slot (a nested container's entries come and go on the same stack meanwhile).
  const auto read_value = [&](size_t at_value, auto&& key) {
    return value_at(at_value, depth, value, [&](Reading& reading) {
      if (reading.rest >= n_ || at(reading.rest) != ';') return false;
      rest = skip_space(reading.rest + 1);
      entry_stack_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<decltype(key)>(key)),
                                std::forward_as_tuple(std::move(reading.value)));
      return true;
    });
  };
  // An atom key has that one reading; only a key that begins with a quote can have more.
  if (at(i) != '"') {
    size_t key_end = known_key_end != kNone ? known_key_end : atom_end(i);
    size_t after = skip_space(key_end);
    if (key_end == i || at(after) != '=' || after >= n_) return false;
    const size_t at_value = skip_space(after + 1);
    const unsigned char first = at(at_value);
    // A value that begins with an ASCII atom character other than those of "#...", "true"
    // and "false" has the atom as its one reading: entered here directly, the common case
    // of names and keywords.
    if ((kByteClass[first] & kAtomByte) && first != '#' && first != 't' && first != 'f') {
      const size_t value_end = atom_value_known && at_value == known_key_end + 1 ? known_value_end : atom_end(at_value);
      const size_t next = skip_space(value_end);
      if (next >= n_ || at(next) != ';') return false;
      entry_stack_.emplace_back(std::piecewise_construct, std::forward_as_tuple(text_at(i, key_end - i)),
                                std::forward_as_tuple(text_at(at_value, value_end - at_value)));
      rest = skip_space(next + 1);
      return true;
    }
    return read_value(at_value, slice(i, key_end - i));
  }
  Reading key;
  return strings(i, key, [&](Reading& reading) {
    if (at(reading.rest) != '=' || reading.rest >= n_) return false;
    return read_value(skip_space(reading.rest + 1), std::move(reading.value.as_text()));
  });
}

// The whole reply must read in exactly one way; where a typed form (number, date-time,
// word, address) and the atom both read it, the longer reading wins, the typed one on a tie.
Value Reader::read_reply() {
  std::vector<Reading> readings;
  Reading scratch;
  value_at(0, 0, scratch, [&readings](Reading& reading) {
    readings.push_back(std::move(reading));
    return false;
  });
  if (readings.size() == 1) return std::move(readings[0].value);
  if (readings.size() == 2 && readings[0].alternative == Alternative::kTyped &&
      readings[1].alternative == Alternative::kAtom) {
    return std::move(readings[1].end > readings[0].end ? readings[1].value : readings[0].value);
  }
  throw NotValidCLIStringError();
}

}  // namespace

Value parse_to_native_object(std::string_view string) { return Reader(string).read_reply(); }

Value detail::parse_releasing(std::string_view data, InputRelease& release) {
  return Reader(data, release).read_reply();
}

}  // namespace mailcli
