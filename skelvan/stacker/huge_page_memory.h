// Zeroed memory for the large, randomly probed structures of an indexing
// worker (arena pages, the term table), asked of the kernel in 2 MiB aligned
// pieces backed by transparent huge pages where the system allows them.
// Indexing touches a few bytes at a random place for every token: with 4 KiB
// pages nearly every touch also misses the TLB, which costs about as much as
// the cache miss itself.
#ifndef SKELVAN_STACKER_HUGE_PAGE_MEMORY_H_
#define SKELVAN_STACKER_HUGE_PAGE_MEMORY_H_

#include <cstddef>
#include <memory>
#include <new>

namespace skelvan::stacker {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// `bytes` zeroed bytes aligned to kHugePageSize, or nullptr when the system
// has no memory left. REQUIRES: bytes is a positive multiple of kHugePageSize.
void* map_huge_pages(std::size_t bytes);

// Returns memory of map_huge_pages or map_ordinary_pages; `bytes` as asked for.
void unmap_huge_pages(void* data, std::size_t bytes);

// `bytes` zeroed bytes in ordinary pages, or nullptr when the system has no
// memory left: for pieces that mostly stay untouched, which cost only the
// pages written, where a huge page would be made resident whole by one
// byte. REQUIRES: bytes is a positive multiple of kHugePageSize.
void* map_ordinary_pages(std::size_t bytes);

// Pieces of map_huge_pages that a thread gives back and takes again: an
// indexing worker writes one segment after another, each needing the same
// few arena chunks and term table, and asking the kernel for them anew each
// time costs a page fault, the kernel's zeroing of a whole huge page and an
// unmap with its TLB flush per piece. A thread keeps at most `limit` bytes;
// what it keeps is unmapped when the thread ends. Each kind of user keeps
// its own spares, so that a kind's promise about the contents holds.
class SpareHugePages {
 public:
  explicit constexpr SpareHugePages(std::size_t limit) : limit_(limit) {}

  // A piece of exactly `bytes` this thread kept, its contents as they were
  // left; nullptr when there is none.
  void* take(std::size_t bytes);

  // Keeps `data` (`bytes` of map_huge_pages) for a later take on this
  // thread, or unmaps it when the thread keeps `limit` bytes already.
  void give(void* data, std::size_t bytes);

 private:
  std::size_t limit_;  // bytes kept per thread at most
};

// Unmaps every piece this thread keeps, of every kind, and has the thread
// keep none from now on: what its arenas and tables give back goes to the
// system at once. For a thread on its last segment, whose spares no later
// segment will take: it would otherwise hold them until it ends, while it
// writes the segment's files and every other worker writes its own.
void stop_keeping_spares();

// Whether this thread keeps what is given back (stop_keeping_spares was not
// called on it and it is not ending).
bool keeps_spares();

// Large pieces for HugePageAllocator: reused ones are not zeroed, as an
// allocator need not give zeroed memory.
void* allocate_huge_pages(std::size_t bytes);
void deallocate_huge_pages(void* data, std::size_t bytes);

// Allocator of containers that may grow large: requests of at least one huge
// page come from map_huge_pages (rounded up), through this thread's spares,
// smaller ones from operator new.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) return std::allocator<T>().allocate(n);
    void* data = allocate_huge_pages(rounded(bytes));
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    deallocate_huge_pages(p, rounded(bytes));
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static std::size_t rounded(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  }
};

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_HUGE_PAGE_MEMORY_H_
