#include "skelvan/stacker/huge_page_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace skelvan::stacker {

void* map_huge_pages(std::size_t bytes) {
  // Mapping one huge page more than asked and trimming both ends leaves an
  // aligned piece: the kernel backs only aligned 2 MiB ranges by huge pages.
  const std::size_t mapped = bytes + kHugePageSize;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = mapped - head - bytes;
  if (head > 0) munmap(raw, head);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* data = reinterpret_cast<void*>(aligned);
  // Only a hint: where huge pages are off or exhausted the range stays in
  // ordinary pages and works the same.
  madvise(data, bytes, MADV_HUGEPAGE);
  return data;
}

void unmap_huge_pages(void* data, std::size_t bytes) {
  if (data != nullptr) munmap(data, bytes);
}

}  // namespace skelvan::stacker
