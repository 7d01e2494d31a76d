// The CLI value: which constructor a literal picks, kind checks, copies and moves, text
// and list storage, and the ordered dictionary's key rules.
#include "MailCLI/value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MailCLI/errors.h"

namespace mailcli {
namespace {

TEST(ValueTest, LiteralsPickTheirKind) {
  Value text = "abc";
  EXPECT_TRUE(text.is_text());
  EXPECT_EQ(text.as_text(), "abc");
  EXPECT_TRUE(Value(true).is_boolean());
  EXPECT_TRUE(Value(5).is_integer());
  EXPECT_TRUE(Value(5u).is_integer());
  EXPECT_TRUE(Value(nullptr).is_null());
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value(INT64_MIN).as_integer(), INT64_MIN);
  EXPECT_THROW(Value(std::uint64_t{1} << 63), ValueError);
}

// Every kind survives copying, moving and assignment over another kind; a moved-from
// value is null.
TEST(ValueTest, CopiesAndMovesKeepEveryKind) {
  Dict indexed;
  for (int i = 0; i < 20; ++i) indexed.set("k" + std::to_string(i), std::string(30, static_cast<char>('a' + i)));
  XmlElement xml{"a", {{"b", "1"}}, "text", {}, ""};
  const std::vector<Value> samples = {Value(),
                                      Value(true),
                                      Value(false),
                                      Value(-7),
                                      Value(INT64_MIN),
                                      Value("short"),
                                      Value(std::string(15, 'f')),
                                      Value(std::string(16, 's')),
                                      Value(std::string(100, 'x')),
                                      Value(DateTime(2021, 3, 5, 7, 8, 9)),
                                      Value(IP("10.0.0.1", std::string("25"))),
                                      Value(xml),
                                      Value(List{}),
                                      Value(List{1, "two", List{3}}),
                                      Value(Dict{}),
                                      Value(indexed)};
  for (const Value& sample : samples) {
    SCOPED_TRACE(dump(sample));
    Value copy = sample;
    EXPECT_EQ(copy, sample);
    Value moved = std::move(copy);
    EXPECT_EQ(moved, sample);
    EXPECT_TRUE(copy.is_null());
    for (const Value& other : samples) {
      Value target = other;
      target = sample;
      EXPECT_EQ(target, sample);
      target = Value(other);
      EXPECT_EQ(target, other);
    }
    const Value& same = moved;
    moved = same;
    EXPECT_EQ(moved, sample);
  }
  EXPECT_EQ(samples.back().as_dict().at("k19").as_text(), std::string(30, 't'));
}

// A value is 16 bytes: a dictionary entry, key and value, is 32.
static_assert(sizeof(Value) == 16 && sizeof(Dict::Entry) == 32);

// A list or dictionary shares its value's 16 bytes with the kind: whatever is done to it
// through the accessors (replacing it whole, emptied, grown through every kind of
// storage, swapped, split), the value stays of its kind and holds what was done.
TEST(ValueTest, ContainersChangedInPlaceKeepTheirKind) {
  Value list = List{1, 2};
  Value other_list = List{"x"};
  list.as_list() = List();
  EXPECT_TRUE(list.is_list());
  list.as_list() = List{"a", List{}, Dict{{"k", 1}}};
  EXPECT_EQ(list.kind(), Value::Kind::kList);
  list.as_list().clear();
  EXPECT_TRUE(list.is_list());
  for (int i = 0; i < 300000; ++i) list.as_list().emplace_back(i);
  EXPECT_TRUE(list.is_list());
  std::swap(list.as_list(), other_list.as_list());
  EXPECT_TRUE(list.is_list() && other_list.is_list());
  EXPECT_EQ(list, Value(List{"x"}));
  List tail = other_list.as_list().split_off(100);
  other_list.as_list() = std::move(tail);
  other_list.as_list().resize(5);
  EXPECT_EQ(other_list, Value(List{100, 101, 102, 103, 104}));
  List& in_place = list.as_list();
  in_place.~List();
  new (&in_place) List();  // value-initialised in place: nothing zeroed past the list
  EXPECT_EQ(list, Value(List{}));

  Value dict = Dict{{"a", 1}};
  dict.as_dict() = Dict();
  EXPECT_TRUE(dict.is_dict());
  for (int i = 0; i < 1000; ++i) dict.as_dict().set("k" + std::to_string(i), i);
  EXPECT_EQ(dict.kind(), Value::Kind::kDict);
  Value other_dict = Dict{{"b", "c"}};
  std::swap(dict.as_dict(), other_dict.as_dict());
  EXPECT_TRUE(dict.is_dict() && other_dict.is_dict());
  EXPECT_EQ(dict.as_dict().at("b").as_text(), "c");
  EXPECT_EQ(other_dict.as_dict().at("k999").as_integer(), 999);
  other_dict.as_dict() = dict.as_dict();
  EXPECT_EQ(other_dict, dict);
  dict.as_dict() = Dict::from_entries(Dict::Entries{{"d", List{}}});
  EXPECT_TRUE(dict.is_dict());
  EXPECT_TRUE(dict.as_dict().at("d").is_list());
}

// A text of up to 15 bytes lies inside its value; replaced through as_text() by a longer
// or shorter one, the value stays a text.
TEST(ValueTest, ShortTextLiesInsideTheValue) {
  for (size_t length : {0, 14, 15, 16}) {
    SCOPED_TRACE(length);
    const std::string bytes(length, 'q');
    Value value = bytes;
    ASSERT_TRUE(value.is_text());
    EXPECT_EQ(value.as_text(), bytes);
    const auto* inside = reinterpret_cast<const char*>(&value);
    const char* data = value.as_text().data();
    EXPECT_EQ(data >= inside && data < inside + sizeof(Value), length <= 15);
    value.as_text() = Text(std::string(40, 'r'));
    EXPECT_EQ(value.kind(), Value::Kind::kText);
    value.as_text() = Text(bytes);
    EXPECT_EQ(value.kind(), Value::Kind::kText);
    EXPECT_EQ(value, Value(bytes));
    Text taken = std::move(value.as_text());
    EXPECT_EQ(taken, bytes);
    EXPECT_TRUE(value.is_text());
    EXPECT_TRUE(value.as_text().empty());
  }
}

// Texts of up to 15 bytes are held inline, longer ones in a block; bytes (a NUL too) are
// kept exactly on both sides of the boundary, with and without a pool.
TEST(TextTest, KeepsEveryByteOnBothSidesOfTheInlineRoom) {
  for (bool pooled : {false, true}) {
    std::optional<detail::BlockPool> pool;
    if (pooled) pool.emplace();
    for (size_t length : {0, 1, 14, 15, 16, 1000, 5000}) {
      SCOPED_TRACE(length);
      std::string bytes(length, 'a');
      if (length > 1) bytes[length / 2] = '\0';
      Text text(bytes);
      EXPECT_EQ(text.size(), length);
      EXPECT_EQ(text.view(), bytes);
      Text copy = text;
      Text moved = std::move(text);
      EXPECT_TRUE(text.empty());
      EXPECT_EQ(moved, bytes);
      EXPECT_EQ(copy, moved.view());
      text = copy;
      EXPECT_EQ(text.str(), bytes);
    }
  }
}

// Texts compare by their bytes alone, whatever an inline text's room holds beyond its
// length (a shorter text assigned over a longer one leaves the longer one's bytes there).
TEST(TextTest, EqualityLooksAtTheTextsBytesOnly) {
  const std::string longest = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (size_t length : {0, 1, 7, 8, 9, 14, 15, 16, 30}) {
    SCOPED_TRACE(length);
    const std::string bytes = longest.substr(0, length);
    Text stale(longest.substr(0, 15));
    stale = Text(bytes);  // inline: the old bytes stay beyond the new length
    EXPECT_TRUE(stale == Text(bytes));
    EXPECT_FALSE(stale == Text(bytes + "!"));
    for (size_t at = 0; at < length; ++at) {
      std::string other = bytes;
      other[at] ^= 0x01;
      EXPECT_FALSE(Text(bytes) == Text(other)) << at;
      EXPECT_TRUE(Text(bytes) != Text(other)) << at;
    }
  }
}

// A list grows from a pool's chunk through a heap block to pages of its own, whose growth
// moves no bytes; every item stays in place and in order, and the items taken off its end
// arrive whole.
TEST(ListTest, GrowsThroughEveryKindOfStorage) {
  const auto item = [](int i) {
    switch (i % 3) {
      case 0: return Value(i);
      case 1: return Value("item " + std::to_string(i) + std::string(20, '.'));
      default: return Value(Dict{{"n", i}});
    }
  };
  List list;
  {
    detail::BlockPool pool;
    for (int i = 0; i < 100000; ++i) list.push_back(item(i));
  }
  ASSERT_EQ(list.size(), 100000u);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(list[i], item(i)) << i;
  List copy = list;
  List tail = list.split_off(60000);
  EXPECT_EQ(list.size(), 60000u);
  ASSERT_EQ(tail.size(), 40000u);
  EXPECT_EQ(tail[0], item(60000));
  EXPECT_EQ(tail.back(), item(99999));
  list.resize(10);
  EXPECT_EQ(list.back(), item(9));
  List whole = copy.split_off(0);
  EXPECT_TRUE(copy.empty());
  std::thread([moved = std::move(whole), &item] {
    EXPECT_EQ(moved[77777], item(77777));
  }).join();
}

// A copy that fails part-way leaves nothing behind: the items already copied and their
// storage are given back (the leak checker of the test build sees any that are not).
TEST(ListTest, CopyFailingPartWayKeepsNothing) {
  struct Failing {
    const std::vector<Value>* items;
    std::size_t at;
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;
    const Value& operator*() const {
      if (at == 3) throw std::bad_alloc();
      return (*items)[at];
    }
    Failing& operator++() { return ++at, *this; }
    bool operator==(const Failing&) const = default;
  };
  const std::vector<Value> items = {Value(std::string(100, 'a')), Value(List{"b", std::string(50, 'c')}),
                                    Value(Dict{{"d", std::string(40, 'e')}}), Value(1), Value(2)};
  EXPECT_THROW(List(Failing{&items, 0}, Failing{&items, items.size()}), std::bad_alloc);
}

TEST(ValueTest, WrongKindAccessNamesBothKinds) {
  try {
    (void)Value(List{}).as_text();
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "CLI value is a list, not a text");
  }
}

TEST(ValueTest, DateTimeRefusesMomentsThatDoNotExist) {
  EXPECT_NO_THROW(DateTime(2000, 2, 29));
  EXPECT_NO_THROW(DateTime(9999, 12, 31, 23, 59, 59));
  EXPECT_THROW(DateTime(1900, 2, 29), ValueError);
  EXPECT_THROW(DateTime(0, 1, 1), ValueError);
  EXPECT_THROW(DateTime(10000, 1, 1), ValueError);
  EXPECT_THROW(DateTime(2021, 1, 1, 0, 60, 0), ValueError);
}

TEST(DictTest, RepeatedKeyKeepsFirstPlaceAndTakesLastValue) {
  Dict dict;
  dict.set("a", 1);
  dict.set("b", 2);
  dict.set("a", 3);
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.entry(0).first, "a");
  EXPECT_EQ(dict.at("a").as_integer(), 3);
  EXPECT_EQ(dict.entry(1).first, "b");
  EXPECT_EQ(dict.find("c"), nullptr);
  EXPECT_THROW((void)dict.at("c"), std::out_of_range);
}

// Built in one pass, as set() one after another would build it, for small and large sizes.
TEST(DictTest, FromEntriesMatchesRepeatedSet) {
  for (int count : {0, 3, 8, 9, 40, 3000}) {
    SCOPED_TRACE(count);
    Dict::Entries entries;
    Dict expected;
    for (int i = 0; i < count; ++i) {
      std::string key = "k" + std::to_string(i % 7 == 3 ? i / 2 : i);
      entries.emplace_back(key, i);
      expected.set(key, i);
    }
    Dict built = Dict::from_entries(std::move(entries));
    EXPECT_EQ(built, expected);
    for (const auto& [key, value] : expected) EXPECT_EQ(built.at(key), value) << key.view();
    EXPECT_FALSE(built.contains("absent"));
    built.set("k1", "x");
    expected.set("k1", "x");
    EXPECT_EQ(built, expected);
  }
}

// Many distinct keys, with repeats only far apart (one key three times): the entries that
// the filter takes for possible repeats are mostly not repeats, and must be kept as they
// are. Below and above the size from which a dictionary folds its repeats without an index.
TEST(DictTest, FromEntriesKeepsDistinctKeysAndFoldsFarRepeats) {
  for (const int count : {200000, (1 << 20) + 3000}) {
    SCOPED_TRACE(count);
    const int middle = count / 2 + 7;
    Dict::Entries entries;
    for (int i = 0; i < count; ++i) entries.emplace_back("user" + std::to_string(i), i);
    for (int i : {0, middle, count - 1, middle}) entries.emplace_back("user" + std::to_string(i), -i - 1);
    entries[count + 1].second = -2;  // the middle key's first repeat, overwritten by its second
    Dict dict = Dict::from_entries(std::move(entries));
    ASSERT_EQ(dict.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(dict.entry(i).first, "user" + std::to_string(i));
      const int expected = i == 0 || i == middle || i == count - 1 ? -i - 1 : i;
      ASSERT_EQ(dict.entry(i).second.as_integer(), expected) << i;
    }
    EXPECT_EQ(dict.at("user" + std::to_string(middle)).as_integer(), -middle - 1);
    EXPECT_EQ(dict.at("user12345").as_integer(), 12345);
    EXPECT_FALSE(dict.contains("user" + std::to_string(count)));
  }
}

// A parsed dictionary gets its index on the first lookup; lookups from several threads at
// once on a fresh one all see the same entries, and exactly one index is kept.
TEST(DictTest, FirstLookupsFromSeveralThreadsShareOneIndex) {
  for (int round = 0; round < 20; ++round) {
    Dict::Entries entries;
    for (int i = 0; i < 5000; ++i) entries.emplace_back("k" + std::to_string(i), i);
    const Dict dict = Dict::from_entries(std::move(entries));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&dict, &wrong, t] {
        for (int i = t; i < 5000; i += 7) {
          const Value* value = dict.find("k" + std::to_string(i));
          if (value == nullptr || value->as_integer() != i) ++wrong;
        }
        if (dict.contains("absent")) ++wrong;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// Past the size where the index takes over, order, replacement and lookups still hold.
TEST(DictTest, LargeDictionaryKeepsOrderAndFindsEveryKey) {
  Dict dict;
  const int count = 50000;
  for (int i = 0; i < count; ++i) dict.set("k" + std::to_string(i), i);
  for (int i = 0; i < count; i += 2) dict.set("k" + std::to_string(i), -i);
  ASSERT_EQ(dict.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(dict.entry(i).first, "k" + std::to_string(i));
    ASSERT_EQ(dict.at("k" + std::to_string(i)).as_integer(), i % 2 == 0 ? -i : i);
  }
  Dict copy = dict;
  copy.set("new", 1);
  EXPECT_EQ(copy.size(), dict.size() + 1);
  EXPECT_TRUE(copy.contains("k49999"));
  EXPECT_FALSE(dict.contains("new"));
}

// Dictionaries built while a pool is active share its chunks; each must stay whole after
// the pool is gone, wherever it is moved, copied, grown or destroyed (the sanitizers see
// any block given back twice or too early, and any chunk never given back).
TEST(DictTest, PooledDictionariesOutliveTheirPoolOnAnyThread) {
  const auto small = [](int i) {
    return Dict::from_entries(Dict::Entries{
        {"a", i}, {"b", "x"}, {"c", List{i, i + 1}}, {"a key longer than the inline room", std::string(40, 'y')}});
  };
  std::vector<Dict> dicts;
  {
    detail::BlockPool pool;
    for (int i = 0; i < 2000; ++i) {
      detail::BlockPool nested;  // scopes nest and restore the outer one
      dicts.push_back(small(i));
    }
    for (int i = 0; i < 2000; ++i) dicts.push_back(small(i));
  }
  std::vector<Dict> elsewhere(std::make_move_iterator(dicts.begin() + 3000), std::make_move_iterator(dicts.end()));
  dicts.resize(3000);
  std::thread([moved = std::move(elsewhere), &small]() mutable {
    for (size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(moved[i], small(static_cast<int>(i % 2000) + 1000));
    moved.clear();
  }).join();
  Dict copy = dicts[7];
  for (int i = 0; i < 20; ++i) dicts[7].set("k" + std::to_string(i), i);  // grows out of its chunk
  EXPECT_EQ(copy, small(7));
  EXPECT_EQ(dicts[7].size(), 24u);
  EXPECT_EQ(dicts[7].at("b").as_text(), "x");
  for (int i = 0; i < 3000; i += 2) dicts[i] = Dict();
  for (int i = 1; i < 3000; i += 2) {
    if (i == 7) continue;
    EXPECT_EQ(dicts[i], small(i % 2000));
  }
}

// A pool that cuts more than a few megabytes moves on to large chunks; those given back
// serve the next large reply. Two generations alive at once, one freed on another thread,
// each keep every byte.
TEST(BlockPoolTest, LargeRepliesShareLargeChunksSafely) {
  const auto item = [](int i, int round) {
    return Value("item " + std::to_string(i) + " of round " + std::to_string(round) + std::string(i % 40, '.'));
  };
  const int count = 200000;
  const auto build = [&](int round) {
    List list;
    detail::BlockPool pool;
    for (int i = 0; i < count; ++i) list.push_back(item(i, round));
    return list;
  };
  List first = build(1);
  List second = build(2);
  std::thread([moved = std::move(first), &item] {
    for (int i = 0; i < count; ++i) ASSERT_EQ(moved[i], item(i, 1)) << i;
  }).join();
  List third = build(3);  // cut from the chunks the first one gave back
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(second[i], item(i, 2)) << i;
    ASSERT_EQ(third[i], item(i, 3)) << i;
  }
}

}  // namespace
}  // namespace mailcli
