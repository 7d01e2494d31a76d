// YAML document builder over libyaml's event parser.
#include "ks_modules_common/utils/yaml_loader.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "ks_modules_common/utils/yaml_scalar.h"

namespace ks::yaml {
namespace {

// Bounds that keep a hostile document from exhausting the stack or memory: nesting depth,
// and the number of nodes after aliases are expanded ("billion laughs").
constexpr int kMaxDepth = 256;
// With aliases, a text of a few lines can describe millions of nodes; this bound counts every copy
// an alias places in the tree.
constexpr std::size_t kMaxNodes = 100'000;

// libyaml expands the "!!" handle to this prefix, so "!!seq" arrives as the prefix followed by
// "seq".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// The only exception load_document catches and turns into an error message; any other exception
// leaves load_document.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string mark_text(const yaml_mark_t& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

// Owns one libyaml event. valid_ is set only after a successful parse, so the destructor and
// reset() free an event only when the parser filled it.
class Event {
 public:
  Event() = default;
  ~Event() {
    if (valid_) yaml_event_delete(&event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t* reset() {
    if (valid_) yaml_event_delete(&event_);
    valid_ = false;
    return &event_;
  }
  void mark_valid() { valid_ = true; }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  yaml_event_t event_{};
  bool valid_ = false;
};

// A timestamp keeps the text as written instead of a parsed value; text falls out of the switch
// and is returned as a string.
OptionValue to_option_value(const Scalar& scalar, std::string_view written) {
  switch (scalar.kind) {
    case Scalar::Kind::null:
      return OptionValue();
    case Scalar::Kind::boolean:
      return OptionValue(scalar.boolean);
    case Scalar::Kind::integer:
      return OptionValue(scalar.integer);
    case Scalar::Kind::floating:
      return OptionValue(scalar.floating);
    case Scalar::Kind::timestamp:
      return OptionValue::timestamp(std::string(written));
    case Scalar::Kind::text:
      break;
  }
  return OptionValue(scalar.text);
}

// One parse of one text. The parser, the current event, the anchors, the node count and height_
// are all shared by the recursive node builders below, and build() is meant to be called once.
class Builder {
 public:
  explicit Builder(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // The parser reads the caller's bytes in place, so `text` must stay alive as long as the
    // builder.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Walks stream start, document start, the root node, document end, then insists on stream end;
  // an empty stream returns null.
  OptionValue build() {
    expect(YAML_STREAM_START_EVENT);
    next();
    if (event_->type == YAML_STREAM_END_EVENT) return OptionValue();
    if (event_->type != YAML_DOCUMENT_START_EVENT) throw LoadError("expected a document");
    next();
    OptionValue document = node(0);
    // node() leaves the root's last event current, so expect() first advances and then checks for
    // the document end.
    expect(YAML_DOCUMENT_END_EVENT);
    next();
    if (event_->type == YAML_DOCUMENT_START_EVENT)
      throw LoadError(fmt::format("expected a single document in the stream, but found another "
                                  "document at {}",
                                  mark_text(event_->start_mark)));
    if (event_->type != YAML_STREAM_END_EVENT) throw LoadError("expected the end of the stream");
    return document;
  }

 private:
  void next() {
    // The previous event is freed before parsing into the same storage, so only one event is alive
    // at a time.
    yaml_event_t* raw = event_.reset();
    if (!yaml_parser_parse(&parser_, raw)) throw LoadError(parser_error());
    event_.mark_valid();
  }

  void expect(yaml_event_type_t type) {
    next();
    if (event_->type != type) throw LoadError(fmt::format("unexpected event at {}", mark_text(event_->start_mark)));
  }

  std::string parser_error() const {
    std::string text;
    if (parser_.context != nullptr)
      text = fmt::format("{} at {}\n", parser_.context, mark_text(parser_.context_mark));
    // Gives an optional context line followed by the problem line, each with its position.
    text += fmt::format("{} at {}", parser_.problem != nullptr ? parser_.problem : "unknown problem",
                        mark_text(parser_.problem_mark));
    return text;
  }

  void count_nodes(std::size_t n) {
    // The count runs across the whole document, so many aliases to the same anchor add up.
    nodes_ += n;
    if (nodes_ > kMaxNodes)
      throw LoadError(fmt::format("the document expands to more than {} nodes", kMaxNodes));
  }

  // Counts the node and all its descendants; mapping keys are not counted. For example [x, [y]]
  // gives 1 + 1 + (1 + 1) = 4.
  static std::size_t size_of(const OptionValue& value) {
    std::size_t n = 1;
    if (value.is_list())
      for (const auto& item : value.as_list()) n += size_of(item);
    if (value.is_map())
      for (const auto& [key, item] : value.as_map()) n += size_of(item);
    return n;
  }

  // An anchored node with the number of levels it nests below itself (0 for a scalar).
  struct Anchored {
    OptionValue value;
    int height = 0;
  };

  void remember(const yaml_char_t* anchor, const OptionValue& value) {
    // Used only for scalars, whose height is always 0; collections store their anchors with the
    // height they computed.
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = Anchored{value, 0};
  }

  static void check_depth(int depth) {
    if (depth > kMaxDepth)
      throw LoadError(fmt::format("the document nests deeper than {} levels", kMaxDepth));
  }

  // Builds the node that starts with the current event; leaves its last event current and
  // the levels it nests below itself in height_.
  OptionValue node(int depth) {
    check_depth(depth);
    // Reset here so a scalar leaves 0; collection and alias builders overwrite it before
    // returning.
    height_ = 0;
    switch (event_->type) {
      case YAML_ALIAS_EVENT:
        return alias(depth);
      case YAML_SCALAR_EVENT:
        return scalar();
      case YAML_SEQUENCE_START_EVENT:
        return sequence(depth);
      case YAML_MAPPING_START_EVENT:
        return mapping(depth);
      default:
        throw LoadError(fmt::format("unexpected event at {}", mark_text(event_->start_mark)));
    }
  }

  OptionValue alias(int depth) {
    std::string name = reinterpret_cast<const char*>(event_->data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end())
      throw LoadError(fmt::format("found undefined alias '{}' at {}", name, mark_text(event_->start_mark)));
    // An alias puts the whole anchored node here: the nesting that counts is the one
    // after expansion, or a chain of aliases nests without bound in a small text.
    check_depth(depth + it->second.height);
    // Example: an anchor of height 250 aliased at depth 10 is checked as 260 and refused, even
    // though the alias itself is one event.
    count_nodes(size_of(it->second.value));
    // Passing the anchored height up lets enclosing collections count the expanded nesting, not
    // only the written one.
    height_ = it->second.height;
    return it->second.value;
  }

  OptionValue scalar() {
    count_nodes(1);
    const auto& s = event_->data.scalar;
    std::string_view written(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = s.tag != nullptr ? std::string_view(reinterpret_cast<const char*>(s.tag)) : "";
    OptionValue value;
    // Only plain untagged scalars are typed and keep `source`; untagged quoted or block scalars
    // and the bare "!" tag become text; any other tag goes to tagged resolution, which decides or
    // refuses it.
    if (tag.empty() && s.style == YAML_PLAIN_SCALAR_STYLE) {
      value = typed(resolve_plain_scalar(written), written);
      value.source = std::string(written);
    } else if (tag.empty() || tag == "!") {
      value = OptionValue(written);
    } else {
      value = typed(resolve_tagged_scalar(tag, written), written);
    }
    remember(s.anchor, value);
    return value;
  }

  OptionValue typed(const ScalarResult& result, std::string_view written) {
    // Resolution errors get the scalar's position appended before they become a LoadError.
    if (!result.error.empty())
      throw LoadError(fmt::format("{} at {}", result.error, mark_text(event_->start_mark)));
    return to_option_value(result.scalar, written);
  }

  void check_collection_tag(const yaml_char_t* raw_tag, std::initializer_list<std::string_view> allowed) {
    // No tag or a bare "!" is accepted; otherwise the tag must be the standard prefix plus one of
    // `allowed`, so "!thing" or an application type tag is refused.
    if (raw_tag == nullptr) return;
    std::string_view tag(reinterpret_cast<const char*>(raw_tag));
    if (tag == "!") return;
    for (auto name : allowed)
      if (tag.starts_with(kTagPrefix) && tag.substr(kTagPrefix.size()) == name) return;
    throw LoadError(fmt::format("unsupported tag '{}' at {}", tag, mark_text(event_->start_mark)));
  }

  OptionValue sequence(int depth) {
    count_nodes(1);
    check_collection_tag(event_->data.sequence_start.tag, {"seq"});
    // The anchor is copied now because next() frees the current event, and its anchor string with
    // it, while the items are built.
    const yaml_char_t* anchor_raw = event_->data.sequence_start.anchor;
    std::optional<std::string> anchor;
    if (anchor_raw != nullptr) anchor = reinterpret_cast<const char*>(anchor_raw);
    OptionValue::List items;
    int height = 0;
    for (next(); event_->type != YAML_SEQUENCE_END_EVENT; next()) {
      items.push_back(node(depth + 1));
      // Example: for [[x]] the inner list gets height 1 from its scalar, and the outer one gets
      // height 2.
      height = std::max(height, height_ + 1);
    }
    OptionValue value(std::move(items));
    // The anchor is registered only after all items are built, so an alias to it from inside its
    // own sequence is reported as undefined.
    if (anchor) anchors_[*anchor] = Anchored{value, height};
    height_ = height;
    return value;
  }

  // A mapping key as text: the scalar as written (keys are looked up by their text).
  std::string key_text(const OptionValue& key) {
    // Plain keys use their written text, so a key written 1.0 is looked up as "1.0" and not as the
    // formatted number.
    if (key.source) return *key.source;
    if (key.is_text()) return key.as_text();
    if (key.is_list() || key.is_map())
      throw LoadError(fmt::format("found a mapping key that is not a scalar at {}", mark_text(event_->start_mark)));
    return key.str();
  }

  OptionValue mapping(int depth) {
    // Keys and values are both built one level deeper, and their heights bound this mapping's
    // height.
    count_nodes(1);
    check_collection_tag(event_->data.mapping_start.tag, {"map", "set"});
    const yaml_char_t* anchor_raw = event_->data.mapping_start.anchor;
    std::optional<std::string> anchor;
    if (anchor_raw != nullptr) anchor = reinterpret_cast<const char*>(anchor_raw);
    OptionValue value = OptionValue::map();
    std::vector<OptionValue> merged;
    int height = 0;
    for (next(); event_->type != YAML_MAPPING_END_EVENT; next()) {
      OptionValue key = node(depth + 1);
      const bool merge = is_merge_key(key);
      std::string text = key_text(key);
      height = std::max(height, height_ + 1);
      next();
      // The value's start position is kept to place merge errors, since the current event moves on
      // while the value is built.
      const yaml_mark_t mark = event_->start_mark;
      OptionValue item = node(depth + 1);
      if (merge) {
        add_merge_sources(std::move(item), mark, merged);
        height = std::max(height, height_);  // the merged entries sit one level higher
      } else {
        height = std::max(height, height_ + 1);
        value.set(text, std::move(item));  // a repeated key keeps its last value
      }
    }
    // Merges are applied after all written keys are seen, so a written key wins whether it comes
    // before or after "<<".
    if (!merged.empty()) value = apply_merges(merged, std::move(value));
    if (anchor) anchors_[*anchor] = Anchored{value, height};
    height_ = height;
    return value;
  }

  // The merge key of YAML 1.1: a plain "<<" (a quoted one is an ordinary key).
  static bool is_merge_key(const OptionValue& key) { return key.source && *key.source == "<<"; }

  // A merge value is a mapping or a list of mappings; they are merged in that order.
  static void add_merge_sources(OptionValue item, const yaml_mark_t& mark, std::vector<OptionValue>& merged) {
    // The item is taken by value so its mappings can be moved into `merged` rather than copied.
    if (item.is_map()) {
      merged.push_back(std::move(item));
      return;
    }
    if (item.is_list()) {
      for (auto& source : item.as_list()) {
        if (!source.is_map())
          throw LoadError(fmt::format("expected a mapping for merging, but found a {} at {}",
                                      source.is_list() ? "list" : "scalar", mark_text(mark)));
        merged.push_back(std::move(source));
      }
      return;
    }
    throw LoadError(fmt::format("expected a mapping or a list of mappings for merging at {}", mark_text(mark)));
  }

  // The merged mapping: keys written in the mapping win over merged ones, and of the
  // merged mappings an earlier one wins over a later one.
  static OptionValue apply_merges(const std::vector<OptionValue>& merged, OptionValue explicit_entries) {
    // Example: sources {k: 1} then {k: 2, l: 3} give k 1 from the first and l 3 from the second;
    // written entries are then set on top.
    OptionValue result = OptionValue::map();
    for (const auto& source : merged)
      for (const auto& [key, item] : source.as_map())
        if (!result.contains(key)) result.set(key, item);
    for (auto& [key, item] : explicit_entries.as_map()) result.set(key, std::move(item));
    return result;
  }

  yaml_parser_t parser_{};
  Event event_;
  // A later anchor with the same name replaces the earlier one for aliases that follow it.
  std::map<std::string, Anchored> anchors_;
  std::size_t nodes_ = 0;
  int height_ = 0;  // levels below the node built last
};

}  // namespace

LoadResult load_document(std::string_view text) {
  // On any LoadError the result holds a null document and the message; on success `error` stays
  // empty.
  LoadResult result;
  try {
    Builder builder(text);
    result.document = builder.build();
  } catch (const LoadError& e) {
    result.document = OptionValue();
    result.error = e.what();
  }
  return result;
}

}  // namespace ks::yaml
