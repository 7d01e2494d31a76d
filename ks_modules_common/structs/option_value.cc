// OptionValue: map access, truth and equality rules, and text forms.
#include "ks_modules_common/structs/option_value.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ks {

// Scalars copy directly. Otherwise, pairs are popped from the back of pending, so targets are
// filled depth-first; each node copies its source, and scalar leaves copy data_ as it is.
OptionValue::OptionValue(const OptionValue& other) {
  if (!other.is_list() && !other.is_map()) {
    data_ = other.data_;
    source = other.source;
    return;
  }
  // Each pending pair is a node still to copy and the place made for it; a list or map
  // gets all its places at once, so the pointers stay valid.
  std::vector<std::pair<const OptionValue*, OptionValue*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->source = from->source;
    if (from->is_list()) {
      to->data_ = List(from->as_list().size());
      for (std::size_t i = 0; i < from->as_list().size(); ++i)
        pending.emplace_back(&from->as_list()[i], &to->as_list()[i]);
    } else if (from->is_map()) {
      // Keys are copied first with null placeholders. This keeps the source's key order, so index
      // i names the same entry in both maps.
      Map entries;
      entries.reserve(from->as_map().size());
      for (const auto& [key, value] : from->as_map()) entries.emplace_back(key, OptionValue());
      to->data_ = std::move(entries);
      for (std::size_t i = 0; i < from->as_map().size(); ++i)
        pending.emplace_back(&from->as_map()[i].second, &to->as_map()[i].second);
    } else {
      to->data_ = from->data_;
    }
  }
}

// Building the full copy in a temporary before move-assigning means this changes only once the
// copy succeeded; self-assignment is skipped.
OptionValue& OptionValue::operator=(const OptionValue& other) {
  if (this != &other) *this = OptionValue(other);
  return *this;
}

OptionValue& OptionValue::operator=(OptionValue&& other) noexcept {
  // Self-move returns early, because moving *this aside would otherwise throw the value away.
  if (this == &other) return *this;
  // The value held so far goes through the destructor below, not the variant's own.
  OptionValue previous(std::move(*this));
  data_ = std::move(other.data_);
  source = std::move(other.source);
  return *this;
}

OptionValue::~OptionValue() {
  // Only a non-empty list or map needs the loop; scalars and empty containers are left to the
  // variant's own destruction.
  if (!(is_list() && !as_list().empty()) && !(is_map() && !as_map().empty())) return;
  // Children are moved out into a flat list and taken apart there, one level at a time.
  std::vector<OptionValue> pending;
  auto take_children = [&pending](OptionValue& node) {
    if (node.is_list()) {
      for (auto& item : node.as_list()) pending.push_back(std::move(item));
      node.as_list().clear();
    } else if (node.is_map()) {
      for (auto& entry : node.as_map()) pending.push_back(std::move(entry.second));
      node.as_map().clear();
    }
  };
  // Each popped node hands its children to pending before it is destroyed at the end of its
  // iteration. Every node therefore dies childless, and no destructor call nests inside another.
  take_children(*this);
  while (!pending.empty()) {
    OptionValue node = std::move(pending.back());
    pending.pop_back();
    take_children(node);
  }
}

// Linear scan in insertion order; since keys are unique, the first match is the only one.
const OptionValue* OptionValue::find(std::string_view key) const {
  if (!is_map()) return nullptr;
  for (const auto& [name, value] : as_map()) {
    if (name == key) return &value;
  }
  return nullptr;
}

OptionValue* OptionValue::find(std::string_view key) {
  return const_cast<OptionValue*>(static_cast<const OptionValue&>(*this).find(key));
}

// Re-setting a key overwrites it in place and keeps its first position: setting b, a, b leaves the
// order b, a. For a non-map, non-null value, find returns nullptr and as_map() throws.
void OptionValue::set(std::string_view key, OptionValue value) {
  if (is_null()) data_ = Map{};
  if (OptionValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  as_map().emplace_back(std::string(key), std::move(value));
}

bool OptionValue::truthy() const {
  switch (kind()) {
    case Kind::kNull: return false;
    case Kind::kBool: return as_bool();
    case Kind::kInt: return as_int() != 0;
    case Kind::kFloat: return as_float() != 0.0;
    case Kind::kText: return !as_text().empty();
    // A time stamp counts as true whatever its text, even an empty one.
    case Kind::kTimestamp: return true;
    case Kind::kList: return !as_list().empty();
    case Kind::kMap: return !as_map().empty();
  }
  return false;
}

namespace {

bool is_numeric(const OptionValue& v) { return v.is_bool() || v.is_int() || v.is_float(); }

// Both sides widen to int64, with flags as 0 or 1, unless one is a float; then both become double.
// So true == 1 and 2 == 2.0.
bool numbers_equal(const OptionValue& a, const OptionValue& b) {
  auto as_int = [](const OptionValue& v) { return v.is_bool() ? std::int64_t{v.as_bool()} : v.as_int(); };
  if (!a.is_float() && !b.is_float()) return as_int(a) == as_int(b);
  auto as_double = [&](const OptionValue& v) { return v.is_float() ? v.as_float() : static_cast<double>(as_int(v)); };
  return as_double(a) == as_double(b);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append(1, '\'').append(text).append(1, '\'');
  return out;
}

std::string float_text(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  // fmt prints the shortest form, so 3.0 comes out as "3" and gets ".0" appended, while a form
  // such as "1e+20" contains 'e' and is left alone.
  std::string text = fmt::format("{}", number);
  // Whole floats keep a ".0" so they read as floats, not integers.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Same keys with equal values, in any order: the order a map was written in is no part of
// its value (keys are unique, so equal sizes and every key found suffices).
bool maps_equal(const OptionValue::Map& a, const OptionValue::Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& item : a) {
    const auto& key = item.first;
    auto found = std::find_if(b.begin(), b.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == b.end() || !(found->second == item.second)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const OptionValue& a, const OptionValue& b) {
  // Numbers and flags are checked first because they compare across kinds; after that, any
  // difference in kind means unequal. List equality recurses through this operator.
  if (is_numeric(a) && is_numeric(b)) return numbers_equal(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case OptionValue::Kind::kNull: return true;
    case OptionValue::Kind::kText: return a.as_text() == b.as_text();
    case OptionValue::Kind::kTimestamp: return a.as_timestamp() == b.as_timestamp();
    case OptionValue::Kind::kList: return a.as_list() == b.as_list();
    case OptionValue::Kind::kMap: return maps_equal(a.as_map(), b.as_map());
    default: return false;
  }
}

std::string OptionValue::str() const {
  // Only top-level text and time stamps print bare; text nested in a list or map still comes out
  // quoted through repr.
  if (is_text()) return as_text();
  if (is_timestamp()) return as_timestamp().text;
  return repr();
}

std::string OptionValue::repr() const {
  switch (kind()) {
    case Kind::kNull: return "None";
    case Kind::kBool: return as_bool() ? "True" : "False";
    case Kind::kInt: return std::to_string(as_int());
    case Kind::kFloat: return float_text(as_float());
    case Kind::kText: return quoted(as_text());
    case Kind::kTimestamp: return quoted(as_timestamp().text);
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < as_list().size(); ++i) {
        if (i > 0) out += ", ";
        out += as_list()[i].repr();
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "{";
      for (size_t i = 0; i < as_map().size(); ++i) {
        if (i > 0) out += ", ";
        // Map keys are always quoted, and values recurse through repr, so nested text is quoted
        // too.
        out += quoted(as_map()[i].first) + ": " + as_map()[i].second.repr();
      }
      return out + "}";
    }
  }
  return "None";
}

}  // namespace ks
