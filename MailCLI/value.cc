// The CLI value's accessors, the ordered dictionary's index and the debugging text form.
#include "MailCLI/value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "MailCLI/errors.h"

namespace mailcli {

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Up to this many entries a dictionary is searched linearly and keeps no index.
constexpr size_t kLinearLimit = 8;

std::uint64_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

void dump_text(std::string_view text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void dump_xml(const XmlElement& xml, std::string& out) {
  out += '<' + xml.tag;
  for (const auto& [name, value] : xml.attributes) {
    out += ' ' + name + '=';
    dump_text(value, out);
  }
  if (xml.text.empty() && xml.children.empty()) {
    out += "/>";
  } else {
    out += '>';
    out += xml.text;
    for (const XmlElement& child : xml.children) dump_xml(child, out);
    out += "</" + xml.tag + '>';
  }
  out += xml.tail;
}

void dump_to(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kBoolean: out += value.as_boolean() ? "true" : "false"; return;
    case Value::Kind::kInteger: out += std::to_string(value.as_integer()); return;
    case Value::Kind::kText: dump_text(value.as_text(), out); return;
    case Value::Kind::kDateTime: {
      const DateTime& d = value.as_date_time();
      out += fmt::format("T{:04}-{:02}-{:02} {:02}:{:02}:{:02}", d.year(), d.month(), d.day(), d.hour(),
                         d.minute(), d.second());
      return;
    }
    case Value::Kind::kIP: {
      const IP& ip = value.as_ip();
      out += "IP[" + ip.address_text() + "]";
      if (ip.port()) out += ":" + *ip.port();
      return;
    }
    case Value::Kind::kXml: dump_xml(value.as_xml(), out); return;
    case Value::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        dump_to(item, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::kDict: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_dict()) {
        if (!first) out += ", ";
        first = false;
        dump_text(key, out);
        out += ": ";
        dump_to(item, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void Text::assign(std::string_view text) {
  if (text.size() <= kInline) {
    std::memcpy(small_, text.data(), text.size());
    small_[kTagByte] = static_cast<char>(text.size());
    return;
  }
  if (text.size() > kLargeSizeMask) throw std::length_error("text of 2^56 bytes or more");
  large_.data = static_cast<char*>(detail::pool_allocate(text.size()));
  std::memcpy(large_.data, text.data(), text.size());
  large_.size_and_tag = text.size() | (std::uint64_t{kLarge} << 56);
  small_[kTagByte] = static_cast<char>(kLarge);
}

void Text::release_large() noexcept { detail::pool_deallocate(large_.data); }

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second) {
  bool valid = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
               day <= days_in_month(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
               minute <= 59 && second >= 0 && second <= 59;
  if (!valid) {
    throw ValueError(fmt::format("date-time {:02}-{:02}-{:04} {:02}:{:02}:{:02} names no real moment", day,
                                 month, year, hour, minute, second));
  }
  year_ = static_cast<std::int16_t>(year);
  month_ = static_cast<std::int8_t>(month);
  day_ = static_cast<std::int8_t>(day);
  hour_ = static_cast<std::int8_t>(hour);
  minute_ = static_cast<std::int8_t>(minute);
  second_ = static_cast<std::int8_t>(second);
}

const char* kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBoolean: return "boolean";
    case Value::Kind::kInteger: return "integer";
    case Value::Kind::kText: return "text";
    case Value::Kind::kDateTime: return "date-time";
    case Value::Kind::kIP: return "address";
    case Value::Kind::kXml: return "XML element";
    case Value::Kind::kList: return "list";
    case Value::Kind::kDict: return "dictionary";
  }
  return "unknown";
}

void Value::throw_out_of_range(std::uint64_t integer) {
  throw ValueError(fmt::format("integer {} does not fit in 64 signed bits", integer));
}

void Value::throw_kind(Kind wanted) const {
  throw TypeError(fmt::format("CLI value is a {}, not a {}", kind_name(kind()), kind_name(wanted)));
}

bool Value::as_boolean() const {
  if (!is_boolean()) throw_kind(Kind::kBoolean);
  return p_.boolean;
}
std::int64_t Value::as_integer() const {
  if (!is_integer()) throw_kind(Kind::kInteger);
  return p_.integer;
}
const Text& Value::as_text() const {
  if (!is_text()) throw_kind(Kind::kText);
  return p_.text;
}
Text& Value::as_text() {
  if (!is_text()) throw_kind(Kind::kText);
  return p_.text;
}
const DateTime& Value::as_date_time() const {
  if (!is_date_time()) throw_kind(Kind::kDateTime);
  return p_.date_time;
}
const IP& Value::as_ip() const {
  if (!is_ip()) throw_kind(Kind::kIP);
  return *p_.ip;
}
const XmlElement& Value::as_xml() const {
  if (!is_xml()) throw_kind(Kind::kXml);
  return *p_.xml;
}
const List& Value::as_list() const {
  if (!is_list()) throw_kind(Kind::kList);
  return p_.list;
}
List& Value::as_list() {
  if (!is_list()) throw_kind(Kind::kList);
  return p_.list;
}
const Dict& Value::as_dict() const {
  if (!is_dict()) throw_kind(Kind::kDict);
  return p_.dict;
}
Dict& Value::as_dict() {
  if (!is_dict()) throw_kind(Kind::kDict);
  return p_.dict;
}

Value::Value(const Value& other) {
  const Kind kind = other.kind();
  switch (kind) {
    case Kind::kNull: break;
    case Kind::kBoolean: p_.boolean = other.p_.boolean; break;
    case Kind::kInteger: p_.integer = other.p_.integer; break;
    case Kind::kText: new (&p_.text) Text(other.p_.text); return;  // its tag is its own
    case Kind::kDateTime: new (&p_.date_time) DateTime(other.p_.date_time); break;
    case Kind::kIP: p_.ip = new IP(*other.p_.ip); break;
    case Kind::kXml: p_.xml = new XmlElement(*other.p_.xml); break;
    case Kind::kList: new (&p_.list) List(other.p_.list); break;
    case Kind::kDict: new (&p_.dict) Dict(other.p_.dict); break;
  }
  set_kind(kind);
}

void Value::destroy_owned() noexcept {
  switch (kind()) {
    case Kind::kText: p_.text.~Text(); break;
    case Kind::kIP: delete p_.ip; break;
    case Kind::kXml: delete p_.xml; break;
    case Kind::kList: p_.list.~List(); break;
    case Kind::kDict: p_.dict.~Dict(); break;
    default: break;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kBoolean: return a.as_boolean() == b.as_boolean();
    case Value::Kind::kInteger: return a.as_integer() == b.as_integer();
    case Value::Kind::kText: return a.as_text() == b.as_text();
    case Value::Kind::kDateTime: return a.as_date_time() == b.as_date_time();
    case Value::Kind::kIP: return a.as_ip() == b.as_ip();
    case Value::Kind::kXml: return a.as_xml() == b.as_xml();
    case Value::Kind::kList: return a.as_list() == b.as_list();
    case Value::Kind::kDict: return a.as_dict() == b.as_dict();
  }
  return false;
}

size_t Dict::slot_count_for(size_t entries) {
  size_t capacity = 16;
  while (capacity < entries * 2) capacity *= 2;
  return capacity;
}

Dict::Dict(const Dict& other) : entries_(other.entries_) {
  if (other.slots() == nullptr) return;
  new_index();
  std::copy_n(other.slots(), slot_count(), slots());
}

// The index moves with the entries' storage.
Dict::Dict(Dict&& other) noexcept : entries_(std::move(other.entries_)) {}

Dict& Dict::operator=(Dict&& other) noexcept {
  if (this != &other) {
    release_index();
    entries_ = std::move(other.entries_);
  }
  return *this;
}

Dict& Dict::operator=(const Dict& other) {
  if (this != &other) *this = Dict(other);
  return *this;
}

bool operator==(const Dict& a, const Dict& b) { return a.entries_ == b.entries_; }

Dict::Dict(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

namespace {

// The index's 32-bit slots: (tag << position bits | position + 1), 0 when free. A table of
// 2^k slots serves at most 2^(k-1) entries, so k bits hold position + 1 and the remaining
// 32 - k carry a tag, the top bits of the key's hash (its low bits choose the home slot):
// most probes that meet another key are told apart without reading the entry.
class SlotLayout {
 public:
  explicit SlotLayout(size_t slot_count)
      : position_bits_(std::min(32, std::countr_zero(slot_count))), mask_(slot_count - 1) {}

  size_t home(std::uint64_t hash) const { return hash & mask_; }
  size_t next(size_t slot) const { return (slot + 1) & mask_; }
  std::uint64_t tag(std::uint64_t hash) const { return position_bits_ == 32 ? 0 : hash >> (32 + position_bits_); }
  std::uint32_t make(std::uint64_t hash, size_t position) const {
    return static_cast<std::uint32_t>((tag(hash) << position_bits_) | (position + 1));
  }
  std::uint64_t tag_of(std::uint32_t held) const { return std::uint64_t{held} >> position_bits_; }
  size_t position_of(std::uint32_t held) const {
    return static_cast<size_t>(std::uint64_t{held} & ((std::uint64_t{1} << position_bits_) - 1)) - 1;
  }

  void place(std::uint32_t* slots, std::uint64_t hash, size_t position) const {
    size_t slot = home(hash);
    while (slots[slot] != 0) slot = next(slot);
    slots[slot] = make(hash, position);
  }

 private:
  int position_bits_;
  size_t mask_;
};

}  // namespace

size_t Dict::find_position(std::string_view key, std::uint64_t hash) const {
  const std::uint32_t* slots_ = slots();
  if (slots_ == nullptr) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return entries_.size();
  }
  const SlotLayout layout(slot_count());
  const std::uint64_t wanted = layout.tag(hash);
  for (size_t slot = layout.home(hash);; slot = layout.next(slot)) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return entries_.size();
    const size_t position = layout.position_of(held);
    if (layout.tag_of(held) == wanted && entries_[position].first == key) return position;
  }
}

const Value* Dict::find(std::string_view key) const {
  size_t position = find_position(key, slots() != nullptr ? hash_key(key) : 0);
  return position < entries_.size() ? &entries_[position].second : nullptr;
}

Value* Dict::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Dict*>(this)->find(key));
}

const Value& Dict::at(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr) throw std::out_of_range(fmt::format("dictionary has no key '{}'", key));
  return *value;
}

void Dict::new_index() {
  release_index();
  // Large indexes are pages of their own, like large lists. Cleared at once: probes that
  // read a page before it is first written would fault on it twice.
  const size_t slots = slot_count_for(entries_.size());
  auto* index = static_cast<std::uint32_t*>(detail::pool_allocate(slots * sizeof(std::uint32_t)));
  std::fill_n(index, slots, 0);
  set_slots(index);
}

void Dict::rebuild_index() {
  new_index();
  const SlotLayout layout(slot_count());
  for (size_t position = 0; position < entries_.size(); ++position) {
    layout.place(slots(), hash_key(entries_[position].first), position);
  }
}

void Dict::set(Text key, Value value) {
  const bool indexed = slots() != nullptr;
  const std::uint64_t hash = indexed ? hash_key(key) : 0;
  size_t position = find_position(key, hash);
  if (position < entries_.size()) {
    entries_[position].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (!indexed) {
    if (entries_.size() > kLinearLimit) rebuild_index();
    return;
  }
  if (slot_count_for(entries_.size()) != slot_count_for(entries_.size() - 1)) {
    rebuild_index();
    return;
  }
  SlotLayout(slot_count()).place(slots(), hash, entries_.size() - 1);
}

Dict Dict::from_entries(Entries entries) {
  Dict dict;
  dict.entries_ = std::move(entries);
  // Storage handed over from elsewhere holds no index of this dictionary.
  if (dict.entries_.capacity() > 0) dict.entries_.set_side_word(0);
  Entries& list = dict.entries_;
  const size_t count = list.size();
  std::vector<bool> repeated;
  if (count <= kLinearLimit) {
    for (size_t i = 1; i < count; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (list[j].first != list[i].first || (!repeated.empty() && repeated[j])) continue;
        list[j].second = std::move(list[i].second);
        if (repeated.empty()) repeated.assign(count, false);
        repeated[i] = true;
        break;
      }
    }
  } else {
    dict.new_index();
    std::uint32_t* slots = dict.slots();
    const SlotLayout layout(dict.slot_count());
    // The table is far larger than the caches for big dictionaries: fetch the slot of a
    // later key while this one is placed (hashes of the keys ahead wait in a ring).
    constexpr size_t kAhead = 16;
    std::array<std::uint64_t, kAhead> ahead{};
    for (size_t i = 0; i < std::min(count, kAhead); ++i) ahead[i] = hash_key(list[i].first);
    for (size_t i = 0; i < count; ++i) {
      const std::uint64_t hash = ahead[i % kAhead];
      if (i + kAhead < count) {
        ahead[i % kAhead] = hash_key(list[i + kAhead].first);
        __builtin_prefetch(&slots[layout.home(ahead[i % kAhead])], 1);
      }
      // Keys too long to be held inline lie elsewhere: fetch those further ahead still.
      if (i + 2 * kAhead < count) __builtin_prefetch(list[i + 2 * kAhead].first.data());
      const std::uint64_t wanted = layout.tag(hash);
      for (size_t slot = layout.home(hash);; slot = layout.next(slot)) {
        const std::uint32_t held = slots[slot];
        if (held == 0) {
          slots[slot] = layout.make(hash, i);
          break;
        }
        const size_t position = layout.position_of(held);
        if (layout.tag_of(held) == wanted && list[position].first == list[i].first) {
          list[position].second = std::move(list[i].second);
          if (repeated.empty()) repeated.assign(count, false);
          repeated[i] = true;
          break;
        }
      }
    }
  }
  if (repeated.empty()) return dict;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (repeated[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
  if (dict.slots() != nullptr) dict.rebuild_index();
  return dict;
}

std::string dump(const Value& value) {
  std::string out;
  dump_to(value, out);
  return out;
}

}  // namespace mailcli
