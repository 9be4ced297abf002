#include "skelvan/stacker/huge_page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <vector>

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

void* map_ordinary_pages(std::size_t bytes) {
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : data;
}

void unmap_huge_pages(void* data, std::size_t bytes) {
  if (data != nullptr) munmap(data, bytes);
}

namespace {

struct Piece {
  void* data;
  std::size_t bytes;
};

// Set once this thread's spares are gone (the thread is ending, or keeps no
// more spares): what a later destructor gives back is unmapped at once.
// Trivially destructible, so it lives as long as the thread.
thread_local bool spares_gone = false;

// One thread's kept pieces of every SpareHugePages, unmapped when it ends.
struct ThreadSpares {
  struct Kept {
    const SpareHugePages* owner;
    Piece piece;
  };
  std::vector<Kept> kept;

  ThreadSpares() = default;
  ThreadSpares(const ThreadSpares&) = delete;
  ThreadSpares& operator=(const ThreadSpares&) = delete;
  ~ThreadSpares() {
    for (const Kept& k : kept) unmap_huge_pages(k.piece.data, k.piece.bytes);
    spares_gone = true;
  }

  std::size_t bytes_of(const SpareHugePages* owner) const {
    std::size_t total = 0;
    for (const Kept& k : kept) {
      if (k.owner == owner) total += k.piece.bytes;
    }
    return total;
  }
};

ThreadSpares& thread_spares() {
  thread_local ThreadSpares spares;
  return spares;
}

// The table's spares: a worker's term table, and the tables it doubles into.
SpareHugePages table_spares(std::size_t{16} << 20);

}  // namespace

void* SpareHugePages::take(std::size_t bytes) {
  if (spares_gone) return nullptr;
  auto& kept = thread_spares().kept;
  // The most recently kept first: its pages are the likeliest in cache.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it->owner == this && it->piece.bytes == bytes) {
      void* data = it->piece.data;
      kept.erase(std::next(it).base());
      return data;
    }
  }
  return nullptr;
}

void SpareHugePages::give(void* data, std::size_t bytes) {
  if (data == nullptr) return;
  if (spares_gone) {
    unmap_huge_pages(data, bytes);
    return;
  }
  ThreadSpares& spares = thread_spares();
  if (spares.bytes_of(this) + bytes > limit_) {
    unmap_huge_pages(data, bytes);
    return;
  }
  spares.kept.push_back({this, Piece{data, bytes}});
}

void stop_keeping_spares() {
  if (spares_gone) return;
  ThreadSpares& spares = thread_spares();
  for (const ThreadSpares::Kept& k : spares.kept) unmap_huge_pages(k.piece.data, k.piece.bytes);
  spares.kept.clear();
  spares_gone = true;
}

bool keeps_spares() { return !spares_gone; }

void* allocate_huge_pages(std::size_t bytes) {
  if (void* kept = table_spares.take(bytes)) return kept;
  return map_huge_pages(bytes);
}

void deallocate_huge_pages(void* data, std::size_t bytes) { table_spares.give(data, bytes); }

}  // namespace skelvan::stacker
