// The block pool of the CLI values: blocks that remember where they came from (a reader's
// pool, the heap, or pages of their own), the pool that cuts a reply's small blocks from
// shared chunks, and the compact vector that lists and dictionaries keep their items in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Set when the build runs the address sanitizer (gcc says so with __SANITIZE_ADDRESS__,
// clang with the feature test): the pool then poisons its free memory for the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define MAILCLI_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAILCLI_POOL_POISONING 1
#endif
#endif
#ifndef MAILCLI_POOL_POISONING
#define MAILCLI_POOL_POISONING 0
#endif

namespace mailcli {
namespace detail {

struct PoolChunk;

// Whether free pool memory is poisoned in this build: the blocks of a chunk not yet handed
// out or already given back, a red zone after each of them, the bytes of a mapped block's
// pages past its size and one page more, and the large chunks and mappings given back, which
// such a build holds back from reuse instead of shelving them. Reading or writing any of them
// (a second release reads the block's origin) is then reported by the sanitizer, as a use
// after free or an overflow of a heap block is.
inline constexpr bool kPoolPoisoning = MAILCLI_POOL_POISONING != 0;

// Storage for texts, lists and dictionaries. Every block records where it came from, so
// any block is given back correctly on any thread: small blocks asked for while a
// BlockPool is active on the calling thread are cut from that pool's shared chunks,
// large ones are mapped pages of their own (they grow by moving pages, never bytes), the
// rest come from the heap. Blocks are aligned for 8-byte types.
void* pool_allocate(std::size_t bytes);
void pool_deallocate(void* block) noexcept;

// `block` with room for `bytes`, its first `used` bytes kept; may move it.
void* pool_reallocate(void* block, std::size_t used, std::size_t bytes);

// While one lives on a thread, the blocks that thread gives back to a shared chunk settle
// the chunk's count once per run of blocks from that chunk, not with an atomic operation
// each: a tree gives its blocks back in about the order they were cut, so freeing a reply
// of many small containers then costs a few atomic operations per chunk. Batches nest; the
// outermost settles what is left when it ends. A chunk only lives longer meanwhile.
class ReleaseBatch {
 public:
  ReleaseBatch() noexcept;
  ~ReleaseBatch();
  ReleaseBatch(const ReleaseBatch&) = delete;
  ReleaseBatch& operator=(const ReleaseBatch&) = delete;
};

// Storage that is filled from front to back in steps of kFillStep bytes asks for the
// pages of the next step at once when it reaches a step's start: mapping them in one call
// costs far less than faulting them in one by one. `step` lies inside a block of `bytes`
// bytes starting at `block`; does nothing for blocks below the mapped size.
inline constexpr std::size_t kFillStep = std::size_t{256} << 10;
void pool_fill_step(void* block, std::size_t bytes, void* step) noexcept;

// Whether a T may move to another address as plain bytes, the old place then forgotten
// without its destructor: true of the value types of this library, none of which holds
// a pointer into itself (each says so where it is declared).
template <class T>
struct Relocatable : std::false_type {};
template <class A, class B>
struct Relocatable<std::pair<A, B>> : std::bool_constant<Relocatable<A>::value && Relocatable<B>::value> {};

// A vector in 12 bytes, the storage pointer and the 32-bit size, for types that are
// Relocatable (checked where the elements move): growing moves the bytes, and large storage
// grows without copying at all. The 32-bit capacity is kept at the front of the storage.
// With `kSideWord` the storage also holds one word for its owner just ahead of the
// elements (0 in fresh storage), which moves with them: a dictionary keeps its index there.
//
// The vector is aligned to 4 bytes and has no padding, so no initialisation, copy or
// assignment of it writes beyond its 12 bytes: an owner may keep bytes of its own right
// after it (a value keeps its kind there).
template <class T, bool kSideWord = false>
class CompactVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  CompactVector() noexcept {}
  CompactVector(std::initializer_list<T> items) : CompactVector(items.begin(), items.end()) {}
  // Delegates to the empty vector first, so the elements made before a failing copy are
  // destroyed and the storage given back.
  template <class Iterator>
  CompactVector(Iterator first, Iterator last) : CompactVector() {
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) construct_back(*first);
  }
  CompactVector(const CompactVector& other) : CompactVector(other.begin(), other.end()) {}
  CompactVector(CompactVector&& other) noexcept { take(other); }
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) *this = CompactVector(other);
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      destroy();
      take(other);
    }
    return *this;
  }
  ~CompactVector() { destroy(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return data() != nullptr ? stored_capacity() : 0; }
  bool empty() const { return size_ == 0; }
  T* data() { return pointer(); }
  const T* data() const { return pointer(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }

  // The owner's word; only while the vector has storage (capacity() > 0).
  std::uintptr_t side_word() const
    requires kSideWord
  {
    return reinterpret_cast<const std::uintptr_t*>(data())[-1];
  }
  void set_side_word(std::uintptr_t word)
    requires kSideWord
  {
    reinterpret_cast<std::uintptr_t*>(data())[-1] = word;
  }
  // Where the owner's word lies, for an owner that fills it in from const code (through
  // an atomic reference); only while the vector has storage.
  std::uintptr_t* side_word_address() const
    requires kSideWord
  {
    return reinterpret_cast<std::uintptr_t*>(pointer()) - 1;
  }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    const std::size_t capacity = this->capacity();
    if (size_ == capacity) {
      // Made before the storage moves: the arguments may refer into it.
      T made(std::forward<Args>(args)...);
      reserve(capacity == 0 ? 4 : capacity * 2);
      return construct_back(std::move(made));
    }
    return construct_back(std::forward<Args>(args)...);
  }

  void reserve(std::size_t capacity) {
    if (capacity > this->capacity()) move_storage(capacity);
  }
  // Shrinks to `size` elements, or grows with default elements.
  void resize(std::size_t size) {
    while (size_ > size) data()[--size_].~T();
    reserve(size);
    while (size_ < size) construct_back();
  }
  void clear() { resize(0); }

  // The elements from position `first` on, moved into a vector of their own; this one
  // keeps those before. Taking all of a vector hands over its storage, trimmed.
  CompactVector split_off(std::size_t first) {
    static_assert(Relocatable<T>::value);
    CompactVector taken;
    if (first >= size_) return taken;
    if (first == 0) {
      taken.take(*this);
      if (taken.capacity() > taken.size_) taken.move_storage(taken.size_);
      return taken;
    }
    taken.reserve(size_ - first);
    std::memcpy(static_cast<void*>(taken.data()), static_cast<const void*>(data() + first),
                (size_ - first) * sizeof(T));
    taken.size_ = static_cast<std::uint32_t>(size_ - first);
    size_ = static_cast<std::uint32_t>(first);
    return taken;
  }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The storage block: the capacity, then the owner's word when there is one, then the
  // elements (kept at 8-byte alignment).
  static constexpr std::size_t kFront = kSideWord ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);

  T* pointer() const {
    T* items;
    std::memcpy(&items, data_, sizeof items);
    return items;
  }
  void set_pointer(T* items) { std::memcpy(data_, &items, sizeof items); }
  char* block() const { return reinterpret_cast<char*>(pointer()) - kFront; }
  std::uint32_t stored_capacity() const { return *reinterpret_cast<const std::uint32_t*>(block()); }

  // Takes other's storage and leaves it empty.
  void take(CompactVector& other) noexcept {
    set_pointer(other.pointer());
    size_ = std::exchange(other.size_, 0);
    other.set_pointer(nullptr);
  }
  // Counted only once made: an item whose constructor throws is never destroyed.
  template <class... Args>
  T& construct_back(Args&&... args) {
    T* items = data();
    if ((reinterpret_cast<std::uintptr_t>(items + size_) & (kFillStep - 1)) < sizeof(T) &&
        std::size_t{stored_capacity()} * sizeof(T) >= kFillStep) {
      pool_fill_step(block(), kFront + std::size_t{stored_capacity()} * sizeof(T), items + size_);
    }
    T* made = new (items + size_) T(std::forward<Args>(args)...);
    ++size_;
    return *made;
  }
  // New storage for `capacity` (at least size_) elements; the elements move as bytes.
  void move_storage(std::size_t capacity) {
    static_assert(Relocatable<T>::value);
    if (capacity > UINT32_MAX) throw std::length_error("more than 2^32 - 1 elements");
    if (capacity == 0) {
      destroy();
      return;
    }
    char* fresh;
    if (data() == nullptr) {
      fresh = static_cast<char*>(pool_allocate(kFront + capacity * sizeof(T)));
      if constexpr (kSideWord) reinterpret_cast<std::uintptr_t*>(fresh)[1] = 0;
    } else {
      fresh = static_cast<char*>(pool_reallocate(block(), kFront + size_ * sizeof(T), kFront + capacity * sizeof(T)));
    }
    *reinterpret_cast<std::uint32_t*>(fresh) = static_cast<std::uint32_t>(capacity);
    set_pointer(reinterpret_cast<T*>(fresh + kFront));
  }
  void destroy() noexcept {
    T* items = data();
    if (items == nullptr) return;
    ReleaseBatch batch;
    for (std::uint32_t i = 0; i < size_; ++i) items[i].~T();
    pool_deallocate(block());
    set_pointer(nullptr);
    size_ = 0;
  }

  // The storage pointer (nullptr when there is none) as bytes at 4-byte alignment: see above.
  alignas(std::uint32_t) char data_[sizeof(T*)] = {};
  std::uint32_t size_ = 0;
};

// While alive, the small blocks of texts, lists and dictionaries built on this thread are
// cut from shared 64 KiB chunks instead of one heap block each: a reply's many small
// containers then cost the allocator almost nothing to make and free. A chunk lives until
// its last block is given back (from any thread), so values outlive the pool safely.
// Scopes nest on one thread; each restores the one before it.
class BlockPool {
 public:
  BlockPool();
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of `bytes` bytes from the current chunk, or nullptr when it is too large to
  // share a chunk.
  void* take(std::size_t bytes);

 private:
  void leave_chunk() noexcept;

  PoolChunk* chunk_ = nullptr;
  std::size_t used_ = 0;
  std::size_t handed_out_ = 0;  // blocks cut from chunk_
  std::size_t chunks_cut_ = 0;
  BlockPool* previous_;
};

// Gives the whole pages of `block`'s bytes [from, to) back to the system when the block is
// pages of its own (nothing happens to other blocks); they read as zeros afterwards. The page
// holding the block's start stays. Returns where the pages given back end, or `from` when
// there were none: passed as the next `from`, it makes each page go once.
std::size_t pool_release_pages(void* block, std::size_t from, std::size_t to) noexcept;

// The shared chunks alive in the process: cut by a pool and not yet settled by the last of
// their blocks. For tests.
std::size_t pool_live_chunks() noexcept;

}  // namespace detail

}  // namespace mailcli
