// The CLI value's accessors, the ordered dictionary's index and the debugging text form.
#include "MailCLI/value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <sys/random.h>
#include <unistd.h>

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
static_assert(kLinearLimit <= 32, "a small dictionary marks its repeated entries in 32 bits");

// A dictionary read whole finds its repeated keys as it builds its index, in one walk
// over its entries, up to this many entries (an index of 8 MiB). A larger one finds them
// through a filter of a byte or two per key and builds its index only when first looked
// up in: a reply that is only walked, like a long list of accounts, then never holds it.
constexpr size_t kEagerIndexLimit = size_t{1} << 20;

// Slots of the index for `entries` entries: a power of two, at least twice as many.
size_t index_slots(size_t entries) {
  size_t capacity = 16;
  while (capacity < entries * 2) capacity *= 2;
  return capacity;
}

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

size_t Dict::slot_count() const { return slots() != nullptr ? index_slots(entries_.size()) : 0; }

Dict::Dict(const Dict& other) : entries_(other.entries_) {
  const std::uint32_t* held = other.slots();
  if (held == nullptr) return;
  const size_t count = index_slots(entries_.size());
  auto* index = static_cast<std::uint32_t*>(detail::pool_allocate(count * sizeof(std::uint32_t)));
  std::copy_n(held, count, index);
  set_slots(index);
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

// Keys are hashed with a seed drawn once per process, so a peer cannot choose keys that
// all land in one place of an index or filter.
std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t drawn = 0;
    if (getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof drawn)) {
      drawn = reinterpret_cast<std::uintptr_t>(&drawn) ^ static_cast<std::uint64_t>(::getpid()) << 32;
    }
    return drawn;
  }();
  return seed;
}

std::uint64_t load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::uint64_t load32(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high and low halves of the 128-bit product, folded: a strong cheap mix.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Keys are mostly short names: up to 16 bytes are read as two overlapping words.
std::uint64_t hash_key(std::string_view key) {
  constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15, kOdd2 = 0xD6E8FEB86659FD93, kOdd3 = 0xA0761D6478BD642F;
  const char* p = key.data();
  const size_t n = key.size();
  std::uint64_t state = hash_seed() ^ (n * kOdd1);
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    size_t i = 0;
    for (; n - i > 16; i += 16) state = fold_multiply(load64(p + i) ^ kOdd2, load64(p + i + 8) ^ state);
    // The last 1 to 16 bytes, as one or two words (overlapping the bytes before them).
    a = n - i > 8 ? load64(p + i) : load64(p + n - 8);
    b = n - i > 8 ? load64(p + n - 8) : 0;
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 | static_cast<unsigned char>(p[n - 1]);
  }
  return fold_multiply(fold_multiply(a ^ kOdd2, b ^ state) ^ kOdd3, state ^ kOdd1);
}

// Walks over all entries of a large dictionary find them long out of the caches: fetch
// the entries well ahead, and the bytes of long keys (held elsewhere) once their entry
// has arrived.
void prefetch_entries(const Dict::Entries& entries, size_t i, size_t count) {
  constexpr size_t kEntriesAhead = 96, kKeysAhead = 32;
  if (i + kEntriesAhead < count) __builtin_prefetch(&entries[i + kEntriesAhead]);
  if (i + kKeysAhead < count) __builtin_prefetch(entries[i + kKeysAhead].first.data());
}

// Calls place(i, hash of entry i's key) for every entry in order. The tables these walks
// fill are far larger than the caches for big dictionaries: the hash of a key some entries
// ahead is taken early and handed to fetch(hash), so its place can be fetched meanwhile
// (the hashes ahead wait in a ring).
template <class Fetch, class Place>
void walk_hashed(const Dict::Entries& entries, Fetch fetch, Place place) {
  const size_t count = entries.size();
  constexpr size_t kAhead = 16;
  std::array<std::uint64_t, kAhead> ahead{};
  for (size_t i = 0; i < std::min(count, kAhead); ++i) ahead[i] = hash_key(entries[i].first);
  for (size_t i = 0; i < count; ++i) {
    const std::uint64_t hash = ahead[i % kAhead];
    if (i + kAhead < count) {
      ahead[i % kAhead] = hash_key(entries[i + kAhead].first);
      fetch(ahead[i % kAhead]);
    }
    prefetch_entries(entries, i, count);
    place(i, hash);
  }
}

// An index over `entries`. With kFold, a key met again is not placed: fold(first, later)
// is called for it instead (the index then needs rebuilding once the repeats are gone);
// without, the keys must be unique.
template <bool kFold, class Fold>
std::uint32_t* build_index(const Dict::Entries& entries, Fold fold) {
  const size_t slot_count = index_slots(entries.size());
  // Large indexes are pages of their own, like large lists. Cleared at once: probes that
  // read a page before it is first written would fault on it twice.
  auto* slots = static_cast<std::uint32_t*>(detail::pool_allocate(slot_count * sizeof(std::uint32_t)));
  std::fill_n(slots, slot_count, 0);
  const SlotLayout layout(slot_count);
  walk_hashed(
      entries, [&](std::uint64_t hash) { __builtin_prefetch(&slots[layout.home(hash)], 1); },
      [&](size_t i, std::uint64_t hash) {
        if constexpr (!kFold) {
          layout.place(slots, hash, i);
          return;
        }
        const std::uint64_t wanted = layout.tag(hash);
        for (size_t slot = layout.home(hash);; slot = layout.next(slot)) {
          const std::uint32_t held = slots[slot];
          if (held == 0) {
            slots[slot] = layout.make(hash, i);
            return;
          }
          const size_t position = layout.position_of(held);
          if (layout.tag_of(held) == wanted && entries[position].first == entries[i].first) {
            fold(position, i);
            return;
          }
        }
      });
  return slots;
}

std::uint32_t* make_index(const Dict::Entries& entries) {
  return build_index<false>(entries, [](size_t, size_t) {});
}

// Memory that starts zeroed and is given back whole: large ones are fresh pages that are
// only touched where written.
struct Zeroed {
  void operator()(void* memory) const noexcept { std::free(memory); }
};
template <class T>
std::unique_ptr<T[], Zeroed> zeroed_array(size_t count) {
  auto* memory = static_cast<T*>(std::calloc(count, sizeof(T)));
  if (memory == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T[], Zeroed>(memory);
}

// Calls fold(first, later) for every entry whose key appeared before, `first` being the
// key's first position, in entry order; needs no index over all keys. A filter of about
// a byte per entry (four bits of one 64-bit word per key) finds the entries whose key may
// have been seen before; only if there are any are the keys walked once more, the few
// whose key may be among those candidates (a second, small filter tells) looked up in a
// table of the candidates' keys alone.
template <class Fold>
void fold_repeated_keys(const Dict::Entries& entries, Fold fold) {
  const size_t words = std::bit_ceil(std::max<size_t>(entries.size() / 8, 1));
  const auto filter = zeroed_array<std::uint64_t>(words);
  const auto bits_of = [](std::uint64_t hash) {
    return std::uint64_t{1} << (hash >> 40 & 63) | std::uint64_t{1} << (hash >> 46 & 63) |
           std::uint64_t{1} << (hash >> 52 & 63) | std::uint64_t{1} << (hash >> 58);
  };
  std::vector<std::uint32_t> candidates;
  walk_hashed(
      entries, [&](std::uint64_t hash) { __builtin_prefetch(&filter[hash & (words - 1)], 1); },
      [&](size_t i, std::uint64_t hash) {
        std::uint64_t& word = filter[hash & (words - 1)];
        const std::uint64_t bits = bits_of(hash);
        if ((word & bits) == bits) candidates.push_back(static_cast<std::uint32_t>(i));
        word |= bits;
      });
  if (candidates.empty()) return;

  // The candidates' distinct keys, each with the first position where the walk meets it.
  struct Seen {
    std::uint64_t hash;
    std::uint32_t key_at;  // a position holding the key
    std::uint32_t first;   // where the walk first met it, kNotYet before
  };
  constexpr std::uint32_t kNotYet = UINT32_MAX;
  std::vector<Seen> seen;
  const size_t slot_count = std::bit_ceil(candidates.size() * 2);
  const auto slots = zeroed_array<std::uint32_t>(slot_count);  // seen position + 1, 0 when free
  // The slot that holds `key`, or the free one where it would go. The hashes tell most
  // keys apart without reaching for another entry.
  const auto slot_of = [&](std::string_view key, std::uint64_t hash) -> std::uint32_t& {
    for (size_t slot = hash & (slot_count - 1);; slot = (slot + 1) & (slot_count - 1)) {
      std::uint32_t& held = slots[slot];
      if (held == 0) return held;
      const Seen& other = seen[held - 1];
      if (other.hash == hash && entries[other.key_at].first == key) return held;
    }
  };
  for (const std::uint32_t position : candidates) {
    const std::string_view key = entries[position].first;
    const std::uint64_t hash = hash_key(key);
    std::uint32_t& held = slot_of(key, hash);
    if (held != 0) continue;
    seen.push_back({hash, position, kNotYet});
    held = static_cast<std::uint32_t>(seen.size());
  }
  // A small filter of the candidates' keys alone, about two bytes each, stays in the
  // caches: most keys of the walk are passed over on one look at it.
  const size_t small_words = std::bit_ceil(std::max<size_t>(seen.size() / 4, 1));
  const auto small_filter = zeroed_array<std::uint64_t>(small_words);
  for (const Seen& key : seen) small_filter[key.hash & (small_words - 1)] |= bits_of(key.hash);
  const size_t walked = size_t{candidates.back()} + 1;
  for (size_t i = 0; i < walked; ++i) {
    prefetch_entries(entries, i, walked);
    const std::string_view key = entries[i].first;
    const std::uint64_t hash = hash_key(key);
    const std::uint64_t bits = bits_of(hash);
    if ((small_filter[hash & (small_words - 1)] & bits) != bits) continue;
    const std::uint32_t held = slot_of(key, hash);
    if (held == 0) continue;
    Seen& found = seen[held - 1];
    if (found.first == kNotYet) {
      found.first = static_cast<std::uint32_t>(i);
    } else {
      fold(found.first, i);
    }
  }
}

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

const std::uint32_t* Dict::index() const {
  if (const std::uint32_t* held = slots(); held != nullptr || entries_.size() <= kLinearLimit) return held;
  std::uint32_t* built = make_index(entries_);
  // Two threads looking up at once may both build one: the first published is kept.
  const std::atomic_ref<std::uintptr_t> word(*entries_.side_word_address());
  std::uintptr_t published = 0;
  if (word.compare_exchange_strong(published, reinterpret_cast<std::uintptr_t>(built), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return built;
  }
  detail::pool_deallocate(built);
  return reinterpret_cast<const std::uint32_t*>(published);
}

const Value* Dict::find(std::string_view key) const {
  size_t position = find_position(key, index() != nullptr ? hash_key(key) : 0);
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

void Dict::rebuild_index() {
  release_index();
  set_slots(make_index(entries_));
}

void Dict::set(Text key, Value value) {
  const bool indexed = index() != nullptr;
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
  if (index_slots(entries_.size()) != index_slots(entries_.size() - 1)) {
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
  // Moves the entries that repeat no earlier key to the front, in order.
  const auto keep_first_places = [&list, count](auto repeated) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (repeated(i)) continue;
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
    list.resize(kept);
  };
  if (count <= kLinearLimit) {
    std::uint32_t repeated = 0;  // bit i: entry i repeats an earlier key
    for (size_t i = 1; i < count; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if ((repeated >> j & 1) != 0 || list[j].first != list[i].first) continue;
        list[j].second = std::move(list[i].second);
        repeated |= std::uint32_t{1} << i;
        break;
      }
    }
    if (repeated != 0) keep_first_places([repeated](size_t i) { return (repeated >> i & 1) != 0; });
    return dict;
  }
  std::vector<bool> repeated;
  const auto fold = [&](size_t first, size_t later) {
    list[first].second = std::move(list[later].second);
    if (repeated.empty()) repeated.assign(count, false);
    repeated[later] = true;
  };
  if (count <= kEagerIndexLimit) {
    dict.set_slots(build_index<true>(list, fold));
  } else {
    fold_repeated_keys(list, fold);
  }
  if (repeated.empty()) return dict;
  keep_first_places([&repeated](size_t i) { return repeated[i]; });
  if (dict.slots() != nullptr) dict.rebuild_index();
  return dict;
}

std::string dump(const Value& value) {
  std::string out;
  dump_to(value, out);
  return out;
}

}  // namespace mailcli
