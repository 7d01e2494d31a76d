// The block pool of CLI values: block origins, the reader's pool and its shelf of large chunks.
#include "MailCLI/block_pool.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#if MAILCLI_POOL_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace mailcli {

namespace detail {

// A shared chunk and its count of references. While a pool cuts from the chunk the count
// holds kPoolShare more than the live blocks: the pool counts the blocks it hands out by
// itself and settles the difference once, when it leaves the chunk, so cutting a block
// costs no atomic operation.
struct PoolChunk {
  std::atomic<std::size_t> references;
  std::size_t bytes;  // the chunk's length, this header included
};

namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
// Blocks above this size are not cut from chunks: a chunk holds many small blocks, and a
// large one would waste the rest of a chunk or keep it alive alone.
constexpr std::size_t kLargestShared = 1024;
// Blocks from this size on are mappings of their own.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// The word before every block tells where it came from: its chunk, or one of these. A
// mapped block has a second word before that, the length of its mapping.
constexpr std::uintptr_t kHeapBlock = 0;
constexpr std::uintptr_t kMappedBlock = 1;
constexpr std::size_t kWord = sizeof(std::uintptr_t);
static_assert(alignof(PoolChunk) >= 2 && sizeof(PoolChunk) % kWord == 0);

std::uintptr_t& origin_of(void* block) { return static_cast<std::uintptr_t*>(block)[-1]; }
std::size_t& mapping_length_of(void* block) { return static_cast<std::size_t*>(block)[-2]; }

// Poisoned bytes left after every block cut from a chunk, so that an overflow past the block
// is reported even where the next block follows.
constexpr std::size_t kRedZone = kPoolPoisoning ? 2 * kWord : 0;

// Free pool memory is poisoned for the address sanitizer (see kPoolPoisoning); other builds
// compile none of it. Poisoning is exact to the byte at a region's end only where the region
// starts 8-aligned, as every block does.
#if MAILCLI_POOL_POISONING
void poison(const void* from, std::size_t bytes) noexcept { ASAN_POISON_MEMORY_REGION(from, bytes); }
void unpoison(const void* from, std::size_t bytes) noexcept { ASAN_UNPOISON_MEMORY_REGION(from, bytes); }
// Where a live block cut from a chunk ends: at its red zone, the first poisoned byte after its
// start.
char* chunk_block_end(void* block) noexcept {
  void* end = __asan_region_is_poisoned(block, kLargestShared + kRedZone);
  return static_cast<char*>(end != nullptr ? end : block);
}
#else
void poison(const void*, std::size_t) noexcept {}
void unpoison(const void*, std::size_t) noexcept {}
char* chunk_block_end(void* block) noexcept { return static_cast<char*>(block); }
#endif

// Unpoisoned first: the sanitizer would otherwise take whatever is mapped there later for
// free memory of the pool.
void unmap(void* base, std::size_t length) noexcept {
  unpoison(base, length);
  munmap(base, length);
}

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Where the build poisons free pool memory, large chunks and mappings given back are not
// shelved for the next large reply, which would hand them out again at once: a read of a
// destroyed value would read the new reply's bytes, and a second release would poison a live
// block. They wait here instead, poisoned and their pages returned to the system, until
// 256 MiB more have come after them (as the sanitizer holds freed heap blocks back), so that
// any touch, a second release included, is reported.
class Quarantine {
 public:
  void keep(void* base, std::size_t length) noexcept {
    poison(base, length);
    madvise(base, length, MADV_DONTNEED);
    std::lock_guard lock(mutex_);
    if (count_ == held_.size()) evict_oldest();
    held_[(first_ + count_++) % held_.size()] = {base, length};
    total_ += length;
    while (total_ > kMaxTotal) evict_oldest();
  }

 private:
  struct Region {
    void* base = nullptr;
    std::size_t length = 0;
  };
  static constexpr std::size_t kMaxTotal = std::size_t{256} << 20;

  void evict_oldest() noexcept {
    const Region gone = std::exchange(held_[first_], Region{});
    first_ = (first_ + 1) % held_.size();
    --count_;
    total_ -= gone.length;
    unmap(gone.base, gone.length);
  }

  std::mutex mutex_;
  std::array<Region, 512> held_{};  // a ring, oldest at first_; each region is 1 MiB or more
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
};

[[maybe_unused]] Quarantine& quarantine() {
  static Quarantine* held = new Quarantine();  // lives to the end of the process
  return *held;
}

std::size_t whole_pages(std::size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

void check_size(std::size_t bytes) {
  if (bytes > SIZE_MAX / 4) throw std::bad_alloc();
}

constexpr std::size_t kPoolShare = std::size_t{1} << 48;

// A pool that has cut this many chunks is reading a large reply: its further chunks are
// larger mappings of their own (see map_large_chunk), kept on a shelf for the next large
// reply when given back.
constexpr std::size_t kSmallChunks = 16;
constexpr std::size_t kLargeChunkBytes = std::size_t{2} << 20;

// Large chunks given back wait here, up to 64 MiB, for the next large reply (as the heap
// keeps freed memory for the next allocations): reading such replies one after another
// then costs no new pages.
class LargeChunkShelf {
 public:
  void* take() {
    std::lock_guard lock(mutex_);
    return count_ > 0 ? chunks_[--count_] : nullptr;
  }
  bool keep(void* chunk) noexcept {
    std::lock_guard lock(mutex_);
    if (count_ == chunks_.size()) return false;
    chunks_[count_++] = chunk;
    return true;
  }

 private:
  std::mutex mutex_;
  std::array<void*, 32> chunks_{};
  std::size_t count_ = 0;
};

LargeChunkShelf& large_chunk_shelf() {
  static LargeChunkShelf* shelf = new LargeChunkShelf();  // lives to the end of the process
  return *shelf;
}

// Set once a large chunk has been given back: the process reads large replies one after
// another, and memory freed recently is still backed by the machine.
std::atomic<bool> large_chunks_given_back{false};

// A fresh large chunk. Until the process has given one back it takes small pages: a fresh
// large page is far slower to fill where the machine backs memory lazily (a virtual machine
// that hands freed memory back to its host), and a first large reply would pay for that.
// From then on the chunks are aligned to and advised for large pages, which the kernel
// fills with a few faults and the processor translates with far fewer misses.
void* map_large_chunk() {
  if (void* kept = large_chunk_shelf().take()) return kept;
  if (!large_chunks_given_back.load(std::memory_order_relaxed)) {
    void* chunk = mmap(nullptr, kLargeChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) return nullptr;
    // The pool fills the chunk from front to back: its pages cost less mapped in one call
    // than faulted in one by one.
    madvise(chunk, kLargeChunkBytes, MADV_POPULATE_WRITE);
    return chunk;
  }
  // Twice the length, so an aligned stretch lies inside; the rest is given back.
  const std::size_t mapped = 2 * kLargeChunkBytes;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = (start + kLargeChunkBytes - 1) & ~(kLargeChunkBytes - 1);
  if (aligned > start) munmap(base, aligned - start);
  if (start + mapped > aligned + kLargeChunkBytes) {
    munmap(reinterpret_cast<void*>(aligned + kLargeChunkBytes), start + mapped - aligned - kLargeChunkBytes);
  }
  void* chunk = reinterpret_cast<void*>(aligned);
  madvise(chunk, kLargeChunkBytes, MADV_HUGEPAGE);
  return chunk;
}

thread_local BlockPool* active_pool = nullptr;

std::atomic<std::size_t> live_chunks{0};

// The open release batches of this thread, and the chunk whose blocks they hold back.
struct PendingRelease {
  unsigned depth = 0;
  PoolChunk* chunk = nullptr;
  std::size_t blocks = 0;
};
thread_local PendingRelease pending_release;

void release(PoolChunk* chunk, std::size_t references = 1) noexcept {
  if (chunk->references.fetch_sub(references, std::memory_order_acq_rel) == references) {
    live_chunks.fetch_sub(1, std::memory_order_relaxed);
    const std::size_t bytes = chunk->bytes;
    chunk->~PoolChunk();
    if (bytes == kChunkBytes) {
      std::free(chunk);
    } else {
      large_chunks_given_back.store(true, std::memory_order_relaxed);
      if constexpr (kPoolPoisoning) {
        quarantine().keep(chunk, bytes);
        return;
      }
      // Poisoned before it is on the shelf, where another thread may take it at once.
      poison(chunk, bytes);
      if (!large_chunk_shelf().keep(chunk)) unmap(chunk, bytes);
    }
  }
}

// Mappings of large blocks given back wait here, up to 8 of them and 256 MiB, for the next
// large reply: its lists, dictionaries and receive buffer then reuse pages already filled
// instead of taking fresh ones (each a fault, and on a virtual machine often one of the
// host as well). While they wait, the kernel may take their pages back when it needs them.
class MappingShelf {
 public:
  struct Mapping {
    void* base = nullptr;
    std::size_t length = 0;
  };

  // A kept mapping of at least `length` bytes (at most four times as long), or none.
  Mapping take(std::size_t length) {
    std::lock_guard lock(mutex_);
    std::size_t best = kSlots;
    for (std::size_t i = 0; i < kSlots; ++i) {
      const std::size_t held = mappings_[i].length;
      if (held >= length && held / 4 <= length && (best == kSlots || held < mappings_[best].length)) best = i;
    }
    if (best == kSlots) return {};
    total_ -= mappings_[best].length;
    return std::exchange(mappings_[best], Mapping{});
  }
  // Keeps `mapping`, making room by giving back kept ones that are longer: a shorter one
  // is more often taken again (a long one serves only requests of a quarter its length
  // or more), and a shelf full of long ones would send every shorter block back to the
  // kernel. False when it cannot be kept.
  bool keep(Mapping mapping) noexcept {
    std::array<Mapping, kSlots> evicted{};
    bool kept = false;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t n = 0;; ++n) {
        Mapping* free_slot = nullptr;
        Mapping* longest = nullptr;
        for (Mapping& slot : mappings_) {
          if (slot.base == nullptr) {
            free_slot = &slot;
          } else if (longest == nullptr || slot.length > longest->length) {
            longest = &slot;
          }
        }
        if (free_slot != nullptr && total_ + mapping.length <= kMaxTotal) {
          madvise(mapping.base, mapping.length, MADV_FREE);
          poison(mapping.base, mapping.length);
          *free_slot = mapping;
          total_ += mapping.length;
          kept = true;
          break;
        }
        if (longest == nullptr || longest->length <= mapping.length) break;
        total_ -= longest->length;
        evicted[n] = std::exchange(*longest, Mapping{});
      }
    }
    for (const Mapping& gone : evicted) {
      if (gone.base != nullptr) unmap(gone.base, gone.length);
    }
    return kept;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kMaxTotal = std::size_t{256} << 20;
  std::mutex mutex_;
  std::array<Mapping, kSlots> mappings_{};
  std::size_t total_ = 0;
};

MappingShelf& mapping_shelf() {
  static MappingShelf* shelf = new MappingShelf();  // lives to the end of the process
  return *shelf;
}

// Makes the words before the block and its `bytes` usable, the rest of the mapping not.
void* mark_mapped(void* base, std::size_t length, std::size_t bytes) noexcept {
  char* block = static_cast<char*>(base) + 2 * kWord;
  unpoison(base, 2 * kWord + bytes);
  poison(block + bytes, length - 2 * kWord - bytes);
  return block;
}

// The length of the mapping for a block of `bytes`: whole pages for the words before it and
// its bytes, and where the build poisons free pool memory one page more, so that bytes past
// the block are poisoned also when the block ends on a page boundary.
std::size_t mapping_length(std::size_t bytes) {
  return whole_pages(bytes + 2 * kWord) + (kPoolPoisoning ? page_bytes() : 0);
}

void* finish_mapped(void* base, std::size_t length, std::size_t bytes) {
  if (base == MAP_FAILED) throw std::bad_alloc();
  void* block = mark_mapped(base, length, bytes);
  mapping_length_of(block) = length;
  origin_of(block) = kMappedBlock;
  return block;
}

}  // namespace

void* pool_allocate(std::size_t bytes) {
  check_size(bytes);
  if (active_pool != nullptr && bytes + kWord <= kLargestShared) {
    void* block = active_pool->take(bytes);
    if (block != nullptr) return block;
  }
  if (bytes + 2 * kWord >= kMappedFrom) {
    const std::size_t length = mapping_length(bytes);
    if (MappingShelf::Mapping kept = mapping_shelf().take(length); kept.base != nullptr) {
      return finish_mapped(kept.base, kept.length, bytes);
    }
    return finish_mapped(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), length,
                         bytes);
  }
  void* base = std::malloc(bytes + kWord);
  if (base == nullptr) throw std::bad_alloc();
  void* block = static_cast<char*>(base) + kWord;
  origin_of(block) = kHeapBlock;
  return block;
}

void* pool_reallocate(void* block, std::size_t used, std::size_t bytes) {
  check_size(bytes);
  const std::uintptr_t origin = origin_of(block);
  if (origin == kMappedBlock && bytes + 2 * kWord >= kMappedFrom) {
    // The kernel moves the pages: nothing is copied, nothing touched again. A mapping taken
    // from the shelf may already be long enough.
    const std::size_t length = mapping_length(bytes);
    void* base = static_cast<char*>(block) - 2 * kWord;
    if (length <= mapping_length_of(block) && length >= mapping_length_of(block) / 2) {
      return mark_mapped(base, mapping_length_of(block), bytes);
    }
    // A build that poisons free pool memory moves the block as any other (below): its old
    // place is then held back poisoned, where moving the pages would leave it to the next
    // mapping.
    if constexpr (!kPoolPoisoning) {
      return finish_mapped(mremap(base, mapping_length_of(block), length, MREMAP_MAYMOVE), length, bytes);
    }
  }
  if (origin == kHeapBlock && bytes + 2 * kWord < kMappedFrom) {
    void* base = std::realloc(static_cast<char*>(block) - kWord, bytes + kWord);
    if (base == nullptr) throw std::bad_alloc();
    return static_cast<char*>(base) + kWord;
  }
  void* fresh = pool_allocate(bytes);
  std::memcpy(fresh, block, std::min(used, bytes));
  pool_deallocate(block);
  return fresh;
}

void pool_deallocate(void* block) noexcept {
  const std::uintptr_t origin = origin_of(block);
  if (origin == kHeapBlock) {
    std::free(static_cast<char*>(block) - kWord);
  } else if (origin == kMappedBlock) {
    void* base = static_cast<char*>(block) - 2 * kWord;
    const std::size_t length = mapping_length_of(block);
    if constexpr (kPoolPoisoning) {
      quarantine().keep(base, length);
    } else if (!mapping_shelf().keep({base, length})) {
      unmap(base, length);
    }
  } else {
    auto* chunk = reinterpret_cast<PoolChunk*>(origin);
    // Poisoned before it is settled, which may free the chunk.
    char* header = static_cast<char*>(block) - kWord;
    poison(header, static_cast<std::size_t>(chunk_block_end(block) - header));
    PendingRelease& pending = pending_release;
    if (pending.depth == 0) {
      release(chunk);
    } else if (chunk == pending.chunk) {
      ++pending.blocks;
    } else {
      if (pending.chunk != nullptr) release(pending.chunk, pending.blocks);
      pending.chunk = chunk;
      pending.blocks = 1;
    }
  }
}

ReleaseBatch::ReleaseBatch() noexcept { ++pending_release.depth; }

ReleaseBatch::~ReleaseBatch() {
  PendingRelease& pending = pending_release;
  if (--pending.depth == 0 && pending.chunk != nullptr) {
    release(std::exchange(pending.chunk, nullptr), std::exchange(pending.blocks, 0));
  }
}

void pool_fill_step(void* block, std::size_t bytes, void* step) noexcept {
  if (bytes + 2 * kWord < kMappedFrom || origin_of(block) != kMappedBlock) return;
  const std::uintptr_t page = page_bytes();
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(step) & ~(page - 1);
  const std::uintptr_t end = std::min(from + kFillStep, reinterpret_cast<std::uintptr_t>(block) + bytes);
  if (end > from) madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE);
}

BlockPool::BlockPool() : previous_(active_pool) { active_pool = this; }

BlockPool::~BlockPool() {
  active_pool = previous_;
  leave_chunk();
}

void BlockPool::leave_chunk() noexcept {
  if (chunk_ != nullptr) release(chunk_, kPoolShare - handed_out_);
  chunk_ = nullptr;
}

void* BlockPool::take(std::size_t bytes) {
  const std::size_t total = (bytes + 2 * kWord - 1) / kWord * kWord;  // the origin word included
  if (total > kLargestShared) return nullptr;
  if (chunk_ == nullptr || used_ + total + kRedZone > chunk_->bytes) {
    const bool large = chunks_cut_ >= kSmallChunks;
    const std::size_t chunk_bytes = large ? kLargeChunkBytes : kChunkBytes;
    void* memory = large ? map_large_chunk() : std::malloc(chunk_bytes);
    if (memory == nullptr) throw std::bad_alloc();
    leave_chunk();
    ++chunks_cut_;
    unpoison(memory, sizeof(PoolChunk));
    poison(static_cast<char*>(memory) + sizeof(PoolChunk), chunk_bytes - sizeof(PoolChunk));
    chunk_ = new (memory) PoolChunk{{kPoolShare}, chunk_bytes};
    live_chunks.fetch_add(1, std::memory_order_relaxed);
    used_ = sizeof(PoolChunk);
    handed_out_ = 0;
  }
  char* block = reinterpret_cast<char*>(chunk_) + used_ + kWord;
  used_ += total + kRedZone;
  ++handed_out_;
  unpoison(block - kWord, kWord + bytes);
  origin_of(block) = reinterpret_cast<std::uintptr_t>(chunk_);
  return block;
}

std::size_t pool_live_chunks() noexcept { return live_chunks.load(std::memory_order_relaxed); }

std::size_t pool_release_pages(void* block, std::size_t from, std::size_t to) noexcept {
  if (origin_of(block) != kMappedBlock) return from;
  const std::uintptr_t page = page_bytes();
  // The first page holds the words before the block; the mapping ends the block's bytes.
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = std::max((at + from + page - 1) / page * page, base + page);
  const std::uintptr_t last = std::min((at + to) / page * page, base + mapping_length_of(block));
  if (first >= last) return from;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return last - at;
}

}  // namespace detail

}  // namespace mailcli
