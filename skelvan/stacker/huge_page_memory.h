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

// Returns memory of map_huge_pages; `bytes` as asked for.
void unmap_huge_pages(void* data, std::size_t bytes);

// Allocator of containers that may grow large: requests of at least one huge
// page come from map_huge_pages (rounded up), smaller ones from operator new.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) return std::allocator<T>().allocate(n);
    void* data = map_huge_pages(rounded(bytes));
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    unmap_huge_pages(p, rounded(bytes));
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
