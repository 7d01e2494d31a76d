// The CLI value: what the reader makes of a reply's data and what the writer turns back
// into CLI text. Null, boolean, 64-bit integer, UTF-8 text, date-time, network address,
// XML element, list, and dictionary with text keys in first-appearance order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "MailCLI/ip.h"

namespace mailcli {

class Value;
class Dict;
using List = std::vector<Value>;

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

// Owns one T on the heap and copies it deeply; keeps the rare, large kinds out of the
// size of every value.
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

namespace detail {

struct EntryChunk;

// Storage for the entries of dictionaries. Each block records where it came from, so any
// block is given back correctly on any thread: small blocks asked for while an EntryPool
// is active on the calling thread come from that pool's shared chunks, all others from
// the heap.
void* allocate_entries(std::size_t bytes);
void deallocate_entries(void* block) noexcept;

// Stateless, so dictionaries copy, move and swap their entries freely; a copy always
// takes heap storage unless a pool is active on the copying thread.
template <class T>
struct EntryAllocator {
  using value_type = T;
  EntryAllocator() = default;
  template <class U>
  EntryAllocator(const EntryAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_entries(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { deallocate_entries(block); }
  template <class U>
  friend bool operator==(const EntryAllocator&, const EntryAllocator<U>&) {
    return true;
  }
};

// While alive, the small entry blocks of dictionaries built on this thread are cut from
// shared 64 KiB chunks instead of one heap block each: a reply's many small dictionaries
// then cost the allocator almost nothing to make and free. A chunk lives until its last
// block is given back (from any thread), so values outlive the pool safely. Scopes nest
// on one thread; each restores the one before it.
class EntryPool {
 public:
  EntryPool();
  ~EntryPool();
  EntryPool(const EntryPool&) = delete;
  EntryPool& operator=(const EntryPool&) = delete;

  // A block of `total` bytes (header included) from the current chunk, or nullptr when
  // it is too large to share a chunk.
  void* take(std::size_t total);

 private:
  EntryChunk* chunk_ = nullptr;
  std::size_t used_ = 0;
  EntryPool* previous_;
};

}  // namespace detail

// Text keys with values, in the order in which each key first appeared. Setting a key
// that is present replaces its value in place. Lookups and inserts take constant time on
// average, so a dictionary of a million entries builds in linear time.
class Dict {
 public:
  using Entry = std::pair<std::string, Value>;
  using Entries = std::vector<Entry, detail::EntryAllocator<Entry>>;
  using const_iterator = Entries::const_iterator;

  Dict() = default;
  Dict(std::initializer_list<Entry> entries);
  Dict(const Dict& other);
  Dict(Dict&& other) noexcept;
  Dict& operator=(const Dict& other);
  Dict& operator=(Dict&& other) noexcept;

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
  void set(std::string key, Value value);

  // The dictionary that set() would build from `entries` one after another, built in one
  // pass (the reader collects a dictionary's entries first).
  static Dict from_entries(std::vector<Entry> entries);
  static Dict from_entries(Entries entries);

  // Same entries in the same order.
  friend bool operator==(const Dict& a, const Dict& b);

 private:
  size_t find_position(std::string_view key, std::uint64_t hash) const;
  void rebuild_index();

  Entries entries_;
  // Slots of the index for `entries` entries: a power of two, at least twice as many.
  static size_t slot_count_for(size_t entries);
  size_t slot_count() const;

  // Open-addressing index over entries_, built once the dictionary outgrows a linear
  // scan: each of its slot_count() slots holds (hash high bits << 32 | position + 1), 0
  // when free. A bare array whose size follows from the entry count keeps the dictionary,
  // and so every value, small.
  std::unique_ptr<std::uint64_t[]> slots_;
};

class Value {
 public:
  enum class Kind { kNull, kBoolean, kInteger, kText, kDateTime, kIP, kXml, kList, kDict };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  // Only a real bool selects the boolean: "abc" and pointers never convert to it.
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  Value(B boolean) : v_(boolean) {}
  // Any other integer type. Throws ValueError for an unsigned value beyond 64-bit signed.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>, int> = 0>
  Value(I integer) : v_(checked_integer(integer)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  Value(std::string text) : v_(std::move(text)) {}
  Value(DateTime date_time) : v_(date_time) {}
  Value(IP ip) : v_(Box<IP>(std::move(ip))) {}
  Value(XmlElement xml) : v_(Box<XmlElement>(std::move(xml))) {}
  Value(List list) : v_(std::move(list)) {}
  Value(Dict dict);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_boolean() const { return kind() == Kind::kBoolean; }
  bool is_integer() const { return kind() == Kind::kInteger; }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_date_time() const { return kind() == Kind::kDateTime; }
  bool is_ip() const { return kind() == Kind::kIP; }
  bool is_xml() const { return kind() == Kind::kXml; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_dict() const { return kind() == Kind::kDict; }

  // Each accessor throws TypeError naming both kinds when the value is of another kind.
  bool as_boolean() const;
  std::int64_t as_integer() const;
  const std::string& as_text() const;
  std::string& as_text();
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
  template <class I>
  static std::int64_t checked_integer(I integer) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (integer > static_cast<std::uint64_t>(INT64_MAX)) throw_out_of_range(integer);
    }
    return static_cast<std::int64_t>(integer);
  }
  [[noreturn]] static void throw_out_of_range(std::uint64_t integer);
  [[noreturn]] void throw_kind(Kind wanted) const;

  std::variant<std::monostate, bool, std::int64_t, std::string, DateTime, Box<IP>, Box<XmlElement>, List, Dict>
      v_;
};

inline Value::Value(Dict dict) : v_(std::move(dict)) {}

// Dict's members that need the complete value type.
inline size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline Dict::const_iterator Dict::begin() const { return entries_.begin(); }
inline Dict::const_iterator Dict::end() const { return entries_.end(); }
inline const Dict::Entry& Dict::entry(size_t position) const { return entries_[position]; }
inline bool Dict::contains(std::string_view key) const { return find(key) != nullptr; }
inline size_t Dict::slot_count() const { return slots_ ? slot_count_for(entries_.size()) : 0; }

// Debugging and test form of a value, one line: null, true, 5, "text" (backslash, quote and
// control characters escaped C-style), T2021-03-05 07:08:09, IP[10.0.0.1]:25, <tag a="1">text<child/></tag>,
// [a, b], {"key": value, ...}.
std::string dump(const Value& value);

// Lower-case name of a kind as used in error messages ("text", "list", ...).
const char* kind_name(Value::Kind kind);

}  // namespace mailcli
