// The CLI value: what the reader makes of a reply's data and what the writer turns back
// into CLI text. Null, boolean, 64-bit integer, UTF-8 text, date-time, network address,
// XML element, list, and dictionary with text keys in first-appearance order.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "MailCLI/block_pool.h"
#include "MailCLI/ip.h"

namespace mailcli {

class Text;
class Value;
class Dict;

// A calendar date and time of day to the second, without time zone. Years 1 to 9999.
class DateTime {
 public:
  // Throws ValueError when the fields name no real moment (day beyond its month, 29
  // February outside leap years, hour above 23, minute or second above 59, year 0).
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }

  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  std::int16_t year_;
  std::int8_t month_, day_, hour_, minute_, second_;
};

// A parsed XML element: tag, attributes in document order, the text before the first
// child, the child elements, and the tail text that follows the element in its parent.
struct XmlElement {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlElement> children;
  std::string tail;

  friend bool operator==(const XmlElement&, const XmlElement&) = default;
};

namespace detail {

// Texts and values move as their bytes (see Relocatable).
template <>
struct Relocatable<Text> : std::true_type {};
template <>
struct Relocatable<Value> : std::true_type {};

// The text of the `size` bytes at `bytes`, where 16 bytes or more can be read: a short
// one is copied as one block of 16 (a reader's input holds more bytes after a token).
Text padded_text(const char* bytes, std::size_t size);

}  // namespace detail

// UTF-8 text of a value or dictionary key, escapes kept as the server wrote them. Texts
// of up to 15 bytes are held inline; longer ones in one block, cut from a reader's pool
// while one is active. Reads as a std::string_view.
class Text {
 public:
  Text() noexcept { small_[kTagByte] = 0; }
  Text(std::string_view text) { assign(text); }
  Text(const char* text) : Text(std::string_view(text)) {}
  Text(const std::string& text) : Text(std::string_view(text)) {}
  Text(const Text& other) : Text(other.view()) {}
  Text(Text&& other) noexcept { take(other); }
  Text& operator=(const Text& other) {
    if (this != &other) *this = Text(other);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~Text() { release(); }

  const char* data() const { return is_large() ? large_.data : small_; }
  std::size_t size() const {
    return is_large() ? large_.size_and_tag & kLargeSizeMask : static_cast<unsigned char>(small_[kTagByte]);
  }
  bool empty() const { return size() == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  std::string_view view() const { return std::string_view(data(), size()); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  // Texts of different tags differ in length; two inline texts compare as two words, the
  // bytes beyond their length masked off. (A template, so other strings still compare
  // through the string_view form and never convert to a Text.)
  template <class T>
    requires std::is_same_v<T, Text>
  friend bool operator==(const Text& a, const T& b) {
    const unsigned char tag = static_cast<unsigned char>(a.small_[kTagByte]);
    if (tag != static_cast<unsigned char>(b.small_[kTagByte])) return false;
    if (tag == kLarge) return a.view() == b.view();
    std::uint64_t a_words[2], b_words[2];
    std::memcpy(a_words, a.small_, kBytes);
    std::memcpy(b_words, b.small_, kBytes);
    const std::uint64_t low = a_words[0] ^ b_words[0], high = a_words[1] ^ b_words[1];
    // The first `tag` bytes count: all of the low word from 8 on, and tag - 8 bytes of the high one.
    if (tag >= 8) return low == 0 && (high & ((std::uint64_t{1} << (8 * (tag - 8))) - 1)) == 0;
    return (low & ((std::uint64_t{1} << (8 * tag)) - 1)) == 0;
  }

 private:
  friend class Value;
  friend Text detail::padded_text(const char* bytes, std::size_t size);
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kTagByte = kBytes - 1;  // inline length, or kLarge
  static constexpr unsigned char kLarge = 0xFF;
  static constexpr std::size_t kInline = kTagByte;  // bytes held inline
  static constexpr std::uint64_t kLargeSizeMask = (std::uint64_t{1} << 56) - 1;
  static_assert(std::endian::native == std::endian::little, "the tag byte is the top byte of the large size");

  bool is_large() const { return static_cast<unsigned char>(small_[kTagByte]) == kLarge; }
  void assign(std::string_view text);
  void release() noexcept {
    if (is_large()) release_large();
  }
  void release_large() noexcept;
  // Moves other's bytes here (no text points into itself) and leaves other empty.
  void take(Text& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), kBytes);
    other.small_[kTagByte] = 0;
  }

  union {
    char small_[kBytes];
    struct {
      char* data;
      std::uint64_t size_and_tag;  // the size, the tag byte kLarge on top
    } large_;
  };
};
static_assert(sizeof(Text) == 16);

inline Text detail::padded_text(const char* bytes, std::size_t size) {
  Text text;
  if (size > Text::kInline) {
    text.assign(std::string_view(bytes, size));
    return text;
  }
  std::memcpy(text.small_, bytes, Text::kBytes);
  text.small_[Text::kTagByte] = static_cast<char>(size);
  return text;
}

// Values in order: a vector whose storage may come from a reader's pool.
using List = detail::CompactVector<Value>;

// Text keys with values, in the order in which each key first appeared. Setting a key
// that is present replaces its value in place. Lookups and inserts take constant time on
// average, so a dictionary of a million entries builds in linear time. A dictionary that
// is only walked never pays for its index: the index is built on the first lookup or set
// (const lookups from several threads at once are safe).
class Dict {
 public:
  using Entry = std::pair<Text, Value>;
  using Entries = detail::CompactVector<Entry, true>;
  using const_iterator = Entries::const_iterator;

  Dict() = default;
  Dict(std::initializer_list<Entry> entries);
  Dict(const Dict& other);
  Dict(Dict&& other) noexcept;
  Dict& operator=(const Dict& other);
  Dict& operator=(Dict&& other) noexcept;
  ~Dict() { release_index(); }

  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  const Entry& entry(size_t position) const;

  // The value under `key`, or nullptr when absent. Pointers stay valid until the next set.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;
  // The value under `key`; throws std::out_of_range naming the key when absent.
  const Value& at(std::string_view key) const;

  // Adds `key` at the end, or replaces the value of a present key where it stands.
  void set(Text key, Value value);

  // The dictionary that set() would build from `entries` one after another, built in one
  // pass (the reader collects a dictionary's entries first).
  static Dict from_entries(Entries entries);

  // Same entries in the same order.
  friend bool operator==(const Dict& a, const Dict& b);

 private:
  size_t find_position(std::string_view key, std::uint64_t hash) const;
  // The index, built first if the dictionary has outgrown a linear scan and has none
  // yet; nullptr while it has not.
  const std::uint32_t* index() const;
  void release_index() noexcept {
    if (std::uint32_t* held = slots()) {
      detail::pool_deallocate(held);
      entries_.set_side_word(0);
    }
  }
  void rebuild_index();

  Entries entries_;
  // Slots of the index: a power of two, at least twice as many as the entries; 0 while
  // there is no index.
  size_t slot_count() const;

  // Open-addressing index over entries_, built on the first lookup or set once the
  // dictionary has outgrown a linear scan: each of its slot_count() slots holds the
  // entry's position + 1 under a tag from the key's hash, 0 when free. A bare array whose
  // size follows from the entry count, held in the side word of the entries' storage: the
  // dictionary, and so every value, stays small. nullptr while there is none.
  std::uint32_t* slots() const;
  void set_slots(std::uint32_t* slots) { entries_.set_side_word(reinterpret_cast<std::uintptr_t>(slots)); }
};

// 16 bytes. The last byte tells the kind: a text takes the whole value, its own tag byte
// there (an inline length of 0 to 15, or the large mark); every other kind keeps its payload
// in the first 15 bytes and a code of its own in the last.
class Value {
 public:
  enum class Kind : unsigned char { kNull, kBoolean, kInteger, kText, kDateTime, kIP, kXml, kList, kDict };

  Value() noexcept { set_kind(Kind::kNull); }
  Value(std::nullptr_t) noexcept { set_kind(Kind::kNull); }
  // Only a real bool selects the boolean: "abc" and pointers never convert to it.
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  Value(B boolean) {
    p_.boolean = boolean;
    set_kind(Kind::kBoolean);
  }
  // Any other integer type. Throws ValueError for an unsigned value beyond 64-bit signed.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>, int> = 0>
  Value(I integer) {
    p_.integer = checked_integer(integer);
    set_kind(Kind::kInteger);
  }
  Value(const char* text) : Value(Text(text)) {}
  Value(std::string_view text) : Value(Text(text)) {}
  Value(const std::string& text) : Value(Text(text)) {}
  Value(Text text) noexcept { new (&p_.text) Text(std::move(text)); }
  Value(DateTime date_time) noexcept {
    new (&p_.date_time) DateTime(date_time);
    set_kind(Kind::kDateTime);
  }
  Value(IP ip) {
    p_.ip = new IP(std::move(ip));
    set_kind(Kind::kIP);
  }
  Value(XmlElement xml) {
    p_.xml = new XmlElement(std::move(xml));
    set_kind(Kind::kXml);
  }
  Value(List list) noexcept {
    new (&p_.list) List(std::move(list));
    set_kind(Kind::kList);
  }
  Value(Dict dict) noexcept {
    new (&p_.dict) Dict(std::move(dict));
    set_kind(Kind::kDict);
  }

  Value(const Value& other);
  // A value moves as its bytes (no kind holds a pointer into itself); the source is null.
  Value(Value&& other) noexcept { take(other); }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      take(other);
    }
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const {
    const auto code = static_cast<unsigned char>(tag() - kFirstCode);
    return code <= static_cast<unsigned char>(Kind::kDict) ? static_cast<Kind>(code) : Kind::kText;
  }
  bool is_null() const { return tag() == code_of(Kind::kNull); }
  bool is_boolean() const { return tag() == code_of(Kind::kBoolean); }
  bool is_integer() const { return tag() == code_of(Kind::kInteger); }
  // The text tags 0..15 and Text::kLarge (255), shifted by one to 1..16 and 0.
  bool is_text() const { return static_cast<unsigned char>(tag() + 1) <= Text::kInline + 1; }
  bool is_date_time() const { return tag() == code_of(Kind::kDateTime); }
  bool is_ip() const { return tag() == code_of(Kind::kIP); }
  bool is_xml() const { return tag() == code_of(Kind::kXml); }
  bool is_list() const { return tag() == code_of(Kind::kList); }
  bool is_dict() const { return tag() == code_of(Kind::kDict); }

  // Each accessor throws TypeError naming both kinds when the value is of another kind.
  bool as_boolean() const;
  std::int64_t as_integer() const;
  const Text& as_text() const;
  Text& as_text();
  const DateTime& as_date_time() const;
  const IP& as_ip() const;
  const XmlElement& as_xml() const;
  const List& as_list() const;
  List& as_list();
  const Dict& as_dict() const;
  Dict& as_dict();

  // Deep equality; two addresses compare by IP's own rule.
  friend bool operator==(const Value& a, const Value& b);

 private:
  static constexpr std::size_t kTagByte = Text::kTagByte;
  // The code of kind k is kFirstCode + k, above every inline text length and below the
  // large mark. The text's own code is never written (a text's tag stands for it).
  static constexpr unsigned char kFirstCode = 0xF0;
  static_assert(kFirstCode > Text::kInline && kFirstCode + static_cast<int>(Kind::kDict) < Text::kLarge);
  static constexpr unsigned char code_of(Kind kind) {
    return static_cast<unsigned char>(kFirstCode + static_cast<unsigned char>(kind));
  }

  unsigned char tag() const { return reinterpret_cast<const unsigned char*>(&p_)[kTagByte]; }
  // Written after the payload is made: no payload but a text reaches the last byte.
  void set_kind(Kind kind) noexcept { reinterpret_cast<unsigned char*>(&p_)[kTagByte] = code_of(kind); }

  template <class I>
  static std::int64_t checked_integer(I integer) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (integer > static_cast<std::uint64_t>(INT64_MAX)) throw_out_of_range(integer);
    }
    return static_cast<std::int64_t>(integer);
  }
  [[noreturn]] static void throw_out_of_range(std::uint64_t integer);
  [[noreturn]] void throw_kind(Kind wanted) const;

  void take(Value& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
    other.set_kind(Kind::kNull);
  }
  // The kinds from the address on own what they point to or hold, and so does a long text,
  // whose mark is the highest tag of all.
  void destroy() noexcept {
    if (tag() >= code_of(Kind::kIP)) destroy_owned();
  }
  void destroy_owned() noexcept;

  union Payload {
    Payload() {}
    ~Payload() {}
    bool boolean;
    std::int64_t integer;
    Text text;
    DateTime date_time;
    IP* ip;
    XmlElement* xml;
    List list;
    Dict dict;
  } p_;
};
static_assert(sizeof(Value) == 16);
// The payloads other than a text end before the kind byte: a list or dictionary has no
// padding there that its own initialisation or copies could write.
static_assert(sizeof(List) < sizeof(Value) && sizeof(Dict) < sizeof(Value) && sizeof(DateTime) < sizeof(Value));

// Dict's members that need the complete value type.
inline size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline Dict::const_iterator Dict::begin() const { return entries_.begin(); }
inline Dict::const_iterator Dict::end() const { return entries_.end(); }
inline const Dict::Entry& Dict::entry(size_t position) const { return entries_[position]; }
inline bool Dict::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::uint32_t* Dict::slots() const {
  if (entries_.capacity() == 0) return nullptr;
  // Read atomically: a const lookup on another thread may be publishing the index.
  const std::atomic_ref<std::uintptr_t> word(*entries_.side_word_address());
  return reinterpret_cast<std::uint32_t*>(word.load(std::memory_order_acquire));
}

// Debugging and test form of a value, one line: null, true, 5, "text" (backslash, quote and
// control characters escaped C-style), T2021-03-05 07:08:09, IP[10.0.0.1]:25, <tag a="1">text<child/></tag>,
// [a, b], {"key": value, ...}.
std::string dump(const Value& value);

// Lower-case name of a kind as used in error messages ("text", "list", ...).
const char* kind_name(Value::Kind kind);

}  // namespace mailcli
