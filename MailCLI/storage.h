// Storage for the CLI values: blocks that remember where they came from (a reader's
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

namespace mailcli {
namespace detail {

struct PoolChunk;

// Storage for texts, lists and dictionaries. Every block records where it came from, so
// any block is given back correctly on any thread: small blocks asked for while a
// BlockPool is active on the calling thread are cut from that pool's shared chunks,
// large ones are mapped pages of their own (they grow by moving pages, never bytes), the
// rest come from the heap. Blocks are aligned for 8-byte types.
void* pool_allocate(std::size_t bytes);
void pool_deallocate(void* block) noexcept;
// `block` with room for `bytes`, its first `used` bytes kept; may move it.
void* pool_reallocate(void* block, std::size_t used, std::size_t bytes);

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

// A vector in 16 bytes, the storage pointer and 32-bit size and capacity, for types that
// are Relocatable (checked where the elements move): growing moves the bytes, and large
// storage grows without copying at all. With `kSideWord` the storage also holds one word
// for its owner ahead of the elements (0 in fresh storage), which moves with them: a
// dictionary keeps its index there and so stays 16 bytes.
template <class T, bool kSideWord = false>
class CompactVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  CompactVector() = default;
  CompactVector(std::initializer_list<T> items) : CompactVector(items.begin(), items.end()) {}
  // Delegates to the empty vector first, so the elements made before a failing copy are
  // destroyed and the storage given back.
  template <class Iterator>
  CompactVector(Iterator first, Iterator last) : CompactVector() {
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) construct_back(*first);
  }
  CompactVector(const CompactVector& other) : CompactVector(other.begin(), other.end()) {}
  CompactVector(CompactVector&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) *this = CompactVector(other);
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      destroy();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~CompactVector() { destroy(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // The owner's word; only while the vector has storage (capacity() > 0).
  std::uintptr_t side_word() const
    requires kSideWord
  {
    return reinterpret_cast<const std::uintptr_t*>(data_)[-1];
  }
  void set_side_word(std::uintptr_t word)
    requires kSideWord
  {
    reinterpret_cast<std::uintptr_t*>(data_)[-1] = word;
  }
  // Where the owner's word lies, for an owner that fills it in from const code (through
  // an atomic reference); only while the vector has storage.
  std::uintptr_t* side_word_address() const
    requires kSideWord
  {
    return reinterpret_cast<std::uintptr_t*>(const_cast<T*>(data_)) - 1;
  }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // Made before the storage moves: the arguments may refer into it.
      T made(std::forward<Args>(args)...);
      reserve(capacity_ == 0 ? 4 : std::size_t{capacity_} * 2);
      return construct_back(std::move(made));
    }
    return construct_back(std::forward<Args>(args)...);
  }

  void reserve(std::size_t capacity) {
    if (capacity > capacity_) move_storage(capacity);
  }
  // Shrinks to `size` elements, or grows with default elements.
  void resize(std::size_t size) {
    while (size_ > size) data_[--size_].~T();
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
      std::swap(taken.data_, data_);
      std::swap(taken.size_, size_);
      std::swap(taken.capacity_, capacity_);
      if (taken.capacity_ > taken.size_) taken.move_storage(taken.size_);
      return taken;
    }
    taken.reserve(size_ - first);
    std::memcpy(static_cast<void*>(taken.data_), static_cast<const void*>(data_ + first), (size_ - first) * sizeof(T));
    taken.size_ = static_cast<std::uint32_t>(size_ - first);
    size_ = static_cast<std::uint32_t>(first);
    return taken;
  }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Counted only once made: an item whose constructor throws is never destroyed.
  template <class... Args>
  T& construct_back(Args&&... args) {
    if ((reinterpret_cast<std::uintptr_t>(data_ + size_) & (kFillStep - 1)) < sizeof(T) &&
        std::size_t{capacity_} * sizeof(T) >= kFillStep) {
      pool_fill_step(reinterpret_cast<char*>(data_) - kFront, kFront + std::size_t{capacity_} * sizeof(T), data_ + size_);
    }
    T* made = new (data_ + size_) T(std::forward<Args>(args)...);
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
    char* block;
    if (data_ == nullptr) {
      block = static_cast<char*>(pool_allocate(kFront + capacity * sizeof(T)));
      if constexpr (kSideWord) *reinterpret_cast<std::uintptr_t*>(block) = 0;
    } else {
      block = static_cast<char*>(pool_reallocate(reinterpret_cast<char*>(data_) - kFront, kFront + size_ * sizeof(T),
                                                 kFront + capacity * sizeof(T)));
    }
    data_ = reinterpret_cast<T*>(block + kFront);
    capacity_ = static_cast<std::uint32_t>(capacity);
  }
  void destroy() noexcept {
    if (data_ == nullptr) return;
    for (std::uint32_t i = 0; i < size_; ++i) data_[i].~T();
    pool_deallocate(reinterpret_cast<char*>(data_) - kFront);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  static constexpr std::size_t kFront = kSideWord ? sizeof(std::uintptr_t) : 0;

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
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

  // A block of `total` bytes (header included) from the current chunk, or nullptr when
  // it is too large to share a chunk.
  void* take(std::size_t total);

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

}  // namespace detail

}  // namespace mailcli
