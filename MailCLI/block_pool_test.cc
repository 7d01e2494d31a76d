// The block pool of the CLI values on its own: blocks keep their bytes whatever storage they
// move through, free pool memory is seen by the sanitizer, and the compact vector keeps its
// items whole as it grows, splits and copies.
#include "MailCLI/block_pool.h"
#include "MailCLI/value.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mailcli {

// An item owning a small block that holds its number: an item moved or freed wrongly shows
// as a wrong number, or as a leak or double free under the sanitizers.
class Tracked {
 public:
  explicit Tracked(std::uint64_t number = 0)
      : block_(static_cast<std::uint64_t*>(detail::pool_allocate(sizeof number))) {
    *block_ = number;
  }
  Tracked(const Tracked& other) : Tracked(other.number()) {
    if (other.number() == fail_copy_of) throw std::bad_alloc();
  }
  Tracked& operator=(const Tracked& other) {
    *block_ = other.number();
    return *this;
  }
  ~Tracked() { detail::pool_deallocate(block_); }

  std::uint64_t number() const { return *block_; }
  friend bool operator==(const Tracked& a, const Tracked& b) { return a.number() == b.number(); }

  static inline std::uint64_t fail_copy_of = UINT64_MAX;

 private:
  std::uint64_t* block_;
};

namespace detail {
template <>
struct Relocatable<Tracked> : std::true_type {};
}  // namespace detail

namespace {

using Items = detail::CompactVector<Tracked>;

// The storage pointer and the size, without padding: the capacity lies in the storage.
static_assert(sizeof(Items) == 12 && alignof(Items) == 4);
static_assert(sizeof(detail::CompactVector<Tracked, true>) == 12);

void expect_numbers(const Items& items, std::uint64_t first, std::size_t count) {
  ASSERT_EQ(items.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(items[i].number(), first + i) << i;
}

// From a pool's chunk through a heap block to pages of its own, whose growth moves no
// bytes: every item stays whole and in order; split, resized, copied and freed on another
// thread after the pool is gone.
TEST(CompactVectorTest, GrowsThroughEveryKindOfStorage) {
  constexpr std::size_t kCount = 300000;  // 2.4 MB of items: past the mapped-block size
  Items items;
  {
    detail::BlockPool pool;
    for (std::size_t i = 0; i < kCount; ++i) {
      items.emplace_back(i);
      if (i == 10 || i == 1000 || i == kCount - 1) expect_numbers(items, 0, i + 1);
    }
  }
  const std::size_t grown = items.capacity();
  EXPECT_GE(grown, kCount);
  Items copy = items;
  EXPECT_EQ(copy.capacity(), kCount);
  Items tail = items.split_off(200000);
  expect_numbers(items, 0, 200000);
  expect_numbers(tail, 200000, 100000);
  items.resize(5);
  expect_numbers(items, 0, 5);
  items.resize(7);
  EXPECT_EQ(items[6].number(), 0u);
  items.clear();
  items.reserve(3);
  EXPECT_EQ(items.capacity(), grown);  // split, shrunk and cleared, the storage kept
  Items whole = copy.split_off(0);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.capacity(), 0u);
  std::thread([moved = std::move(whole)] { expect_numbers(moved, 0, kCount); }).join();
}

// The owner's side word reads 0 in fresh storage and stays with the items as their storage
// grows through every kind and is handed over whole; copies start without it.
TEST(CompactVectorTest, SideWordMovesWithTheStorage) {
  detail::CompactVector<Tracked, true> items;
  items.emplace_back(0);
  EXPECT_EQ(items.side_word(), 0u);
  items.set_side_word(0xABCD);
  {
    detail::BlockPool pool;
    for (std::uint64_t i = 1; i < 300000; ++i) items.emplace_back(i);
  }
  EXPECT_EQ(items.side_word(), 0xABCDu);
  detail::CompactVector<Tracked, true> copy = items;
  EXPECT_EQ(copy.side_word(), 0u);
  detail::CompactVector<Tracked, true> whole = items.split_off(0);
  EXPECT_EQ(whole.side_word(), 0xABCDu);
  EXPECT_EQ(whole.size(), 300000u);
  EXPECT_EQ(whole.back().number(), 299999u);
}

// A copy that fails part-way gives back the items already copied and their storage (the
// leak checker of the test build sees any that are not).
TEST(CompactVectorTest, CopyFailingPartWayKeepsNothing) {
  const Items items = {Tracked(1), Tracked(2), Tracked(3), Tracked(4)};
  Tracked::fail_copy_of = 3;
  EXPECT_THROW(Items{items}, std::bad_alloc);
  Tracked::fail_copy_of = UINT64_MAX;
  expect_numbers(items, 1, 4);
}

// A block keeps its bytes as it moves between every origin: a pool's chunk, the heap,
// pages of its own (grown and shrunk), and back; the last one given back on another thread.
TEST(PoolBlockTest, ReallocationKeepsBytesAcrossEveryOrigin) {
  const auto fill = [](void* block, std::size_t bytes) {
    auto* p = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  };
  const auto holds = [](const void* block, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i) {
      if (p[i] != static_cast<unsigned char>(i * 7 + i / 4096)) return false;
    }
    return true;
  };
  void* block;
  {
    detail::BlockPool pool;
    block = detail::pool_allocate(100);
    fill(block, 100);
    const std::size_t sizes[] = {800, 5000, 3 << 20, 9 << 20, 2 << 20, 4000, 50};
    std::size_t used = 100;
    for (std::size_t bytes : sizes) {
      SCOPED_TRACE(bytes);
      block = detail::pool_reallocate(block, used, bytes);
      ASSERT_TRUE(holds(block, std::min(used, bytes)));
      fill(block, bytes);
      used = bytes;
    }
  }
  std::thread([block, &holds] {
    EXPECT_TRUE(holds(block, 50));
    detail::pool_deallocate(block);
  }).join();
}

// Blocks given back inside a batch settle each chunk once the run of its blocks ends, and
// what is left when the outermost batch ends: blocks of two pools' chunks given back in
// turn, some inside a nested batch and some after their pool is gone, some on another
// thread, leave no chunk behind (the count of live chunks comes back) and none freed early
// (the sanitizers see that).
TEST(PoolBlockTest, BatchedReleasesSettleEveryChunk) {
  const std::size_t live_before = detail::pool_live_chunks();
  std::vector<void*> blocks;
  std::optional<detail::BlockPool> first(std::in_place), second(std::in_place);
  for (int i = 0; i < 3000; ++i) {
    // The inner pool is the active one while it lives: the two alternate by turns of three.
    if (i % 6 == 3) second.reset();
    if (i % 6 == 0) second.emplace();
    blocks.push_back(detail::pool_allocate(40 + i % 200));
    std::memset(blocks.back(), i & 0xFF, 40);
  }
  std::vector<void*> later(blocks.begin() + 2000, blocks.end());
  blocks.resize(2000);
  {
    detail::ReleaseBatch outer;
    for (std::size_t i = 0; i < 1000; ++i) detail::pool_deallocate(blocks[i]);
    {
      detail::ReleaseBatch inner;
      for (std::size_t i = 1000; i < 1500; i += 2) detail::pool_deallocate(blocks[i]);
    }
    second.reset();
    first.reset();
    for (std::size_t i = 1001; i < 1500; i += 2) detail::pool_deallocate(blocks[i]);
  }
  EXPECT_GT(detail::pool_live_chunks(), live_before);
  for (std::size_t i = 1500; i < 2000; ++i) detail::pool_deallocate(blocks[i]);
  EXPECT_GT(detail::pool_live_chunks(), live_before);
  std::thread([&later] {
    detail::ReleaseBatch batch;
    for (void* block : later) detail::pool_deallocate(block);
  }).join();
  EXPECT_EQ(detail::pool_live_chunks(), live_before);
}

// Large blocks given back are kept for later ones: a block that takes a longer kept mapping
// grows inside it and then beyond it, keeping its bytes, and holds none of the old ones'
// contents that it has not written.
TEST(PoolBlockTest, KeptMappingsServeLaterBlocksWhole) {
  void* first = detail::pool_allocate(std::size_t{8} << 20);
  std::memset(first, 0x5A, std::size_t{8} << 20);
  detail::pool_deallocate(first);
  std::size_t used = std::size_t{3} << 20;
  auto* block = static_cast<unsigned char*>(detail::pool_allocate(used));
  for (std::size_t i = 0; i < used; ++i) block[i] = static_cast<unsigned char>(i % 251);
  for (std::size_t bytes : {std::size_t{6} << 20, std::size_t{20} << 20}) {
    SCOPED_TRACE(bytes);
    block = static_cast<unsigned char*>(detail::pool_reallocate(block, used, bytes));
    for (std::size_t i = 0; i < used; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i % 251)) << i;
    for (std::size_t i = used; i < bytes; ++i) block[i] = static_cast<unsigned char>(i % 251);
    used = bytes;
  }
  detail::pool_deallocate(block);
}

// Giving back a stretch of a block's bytes frees exactly the whole pages inside it, never
// the page where the block starts, and each page once; a block that is no mapping of its
// own keeps its bytes.
TEST(PoolBlockTest, GivesBackOnlyWholePagesInsideTheStretch) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = std::size_t{2} << 20;
  auto* block = static_cast<char*>(detail::pool_allocate(size));
  std::memset(block, 'x', size);
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t first_page = (address + page - 1) / page * page - address;
  const std::size_t to = 5 * page + 100;
  const std::size_t end = (address + to) / page * page - address;

  EXPECT_EQ(detail::pool_release_pages(block, 0, first_page - 1), 0u);
  EXPECT_EQ(detail::pool_release_pages(block, 0, to), end);
  EXPECT_EQ(detail::pool_release_pages(block, end, end + page - 1), end);
  for (std::size_t i = 0; i < size; ++i) {
    ASSERT_EQ(block[i], i >= first_page && i < end ? '\0' : 'x') << i;
  }
  detail::pool_deallocate(block);

  auto* small = static_cast<char*>(detail::pool_allocate(3 * page));
  std::memset(small, 'x', 3 * page);
  EXPECT_EQ(detail::pool_release_pages(small, 0, 3 * page), 0u);
  EXPECT_EQ(std::string(small, 3 * page), std::string(3 * page, 'x'));
  detail::pool_deallocate(small);
}

// Where the build poisons free pool memory, touching it is reported as the sanitizer reports a
// heap block's: a block given back while its chunk lives on, the byte past a block that another
// one follows, a large block's mapping given back, the byte past a large block inside its last
// page and past one that ends on a page boundary; and in the large paths also once the next
// large reply has come, which must not take over what the destroyed one held: a read of a
// large text or of a block cut from a large chunk, and a second release.
TEST(PoolBlockDeathTest, TouchingFreePoolMemoryIsReported) {
  if (!detail::kPoolPoisoning) GTEST_SKIP() << "this build does not poison free pool memory";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto touch = [](const void* byte) { *const_cast<volatile char*>(static_cast<const char*>(byte)) = 'x'; };
  constexpr std::size_t kLarge = (std::size_t{2} << 20) + 100;
  // With the two words ahead of it, such a block fills whole pages.
  constexpr std::size_t kPageFilling = (std::size_t{2} << 20) - 16;
  // Blocks cut by a pool that reads a large reply: past its first chunks, from large ones.
  const auto large_reply = [] {
    std::vector<void*> blocks;
    for (int i = 0; i < 2000; ++i) blocks.push_back(detail::pool_allocate(1000));
    return blocks;
  };
  const auto release_all = [](const std::vector<void*>& blocks) {
    for (void* block : blocks) detail::pool_deallocate(block);
  };
  const struct {
    const char* name;
    std::function<void()> probe;
  } cases[] = {
      {"a block given back, its chunk alive",
       [&] {
         detail::BlockPool pool;
         void* kept = detail::pool_allocate(40);
         auto* released = static_cast<char*>(detail::pool_allocate(40));
         detail::pool_deallocate(released);
         touch(released + 8);
         detail::pool_deallocate(kept);
       }},
      {"one byte past a block another one follows",
       [&] {
         detail::BlockPool pool;
         auto* block = static_cast<char*>(detail::pool_allocate(13));
         void* next = detail::pool_allocate(40);
         touch(block + 13);
         detail::pool_deallocate(next);
         detail::pool_deallocate(block);
       }},
      {"a large block given back, its mapping kept",
       [&] {
         auto* released = static_cast<char*>(detail::pool_allocate(kLarge));
         detail::pool_deallocate(released);
         touch(released + 100);
       }},
      {"one byte past a large block",
       [&] {
         auto* block = static_cast<char*>(detail::pool_allocate(kLarge));
         touch(block + kLarge);
         detail::pool_deallocate(block);
       }},
      {"one byte past a 2 MiB - 16 byte text",
       [&] {
         const Text text(std::string(kPageFilling, 't'));
         touch(text.data() + text.size());
       }},
      {"a large text read after a second reply",
       [&] {
         const char* stale;
         {
           const Text first(std::string(kLarge, 'a'));
           stale = first.data();
         }
         const Text second(std::string(kLarge, 'b'));
         touch(stale + 100);
       }},
      {"a large text's block released again after a second reply",
       [&] {
         void* block = detail::pool_allocate(kLarge);
         detail::pool_deallocate(block);
         const Text second(std::string(kLarge, 'b'));
         detail::pool_deallocate(block);
         // Reported at the second release or not at all: the second text is never given back.
         std::_Exit(0);
       }},
      {"a block of a large chunk read after a second reply",
       [&] {
         std::vector<void*> first;
         {
           detail::BlockPool pool;
           first = large_reply();
         }
         const char* stale = static_cast<const char*>(first.back());
         release_all(first);
         detail::BlockPool pool;
         const std::vector<void*> second = large_reply();
         touch(stale);
         release_all(second);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.probe(), "use-after-poison");
  }
}

}  // namespace
}  // namespace mailcli
