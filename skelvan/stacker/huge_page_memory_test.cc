#include "skelvan/stacker/huge_page_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "skelvan/stacker/memory_arena.h"

namespace skelvan::stacker {
namespace {

TEST(HugePageMemoryTest, MapsZeroedAlignedWritableMemory) {
  for (const std::size_t bytes : {kHugePageSize, 3 * kHugePageSize}) {
    auto* data = static_cast<std::uint8_t*>(map_huge_pages(bytes));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHugePageSize, 0u);
    EXPECT_TRUE(std::all_of(data, data + bytes, [](std::uint8_t b) { return b == 0; }));
    data[0] = 1;
    data[bytes - 1] = 2;  // both ends belong to the mapping
    EXPECT_EQ(data[bytes - 1], 2);
    unmap_huge_pages(data, bytes);
  }
}

TEST(HugePageMemoryTest, AllocatorServesSmallAndLargeContainers) {
  // A vector growing across the huge-page threshold moves its elements from
  // the ordinary heap to a mapping and back to the heap when shrunk.
  std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> values;
  for (std::uint64_t i = 0; i < kHugePageSize / sizeof(std::uint64_t) + 10; ++i)
    values.push_back(i);
  EXPECT_EQ(values.back(), kHugePageSize / sizeof(std::uint64_t) + 9);
  EXPECT_EQ(values[12345], 12345u);
  values.resize(3);
  values.shrink_to_fit();
  EXPECT_EQ(values, (std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>>{0, 1, 2}));
}

TEST(HugePageMemoryTest, SparesGoBackToTheirOwnKindAndSize) {
  SpareHugePages small(2 * kHugePageSize);
  SpareHugePages other(2 * kHugePageSize);
  void* a = map_huge_pages(kHugePageSize);
  void* b = map_huge_pages(2 * kHugePageSize);
  static_cast<std::uint8_t*>(a)[7] = 42;
  small.give(a, kHugePageSize);
  small.give(b, 2 * kHugePageSize);  // over the limit with a: unmapped
  EXPECT_EQ(other.take(kHugePageSize), nullptr) << "another kind's spare";
  EXPECT_EQ(small.take(2 * kHugePageSize), nullptr) << "kept beyond the limit";
  void* again = small.take(kHugePageSize);
  ASSERT_EQ(again, a);
  EXPECT_EQ(static_cast<std::uint8_t*>(again)[7], 42) << "a spare keeps its contents";
  EXPECT_EQ(small.take(kHugePageSize), nullptr) << "taken once";
  unmap_huge_pages(again, kHugePageSize);
}

// Whether the page holding `address` is mapped at all: mincore fails with
// ENOMEM on an address outside every mapping.
bool mapped(const void* address) {
  const auto page = reinterpret_cast<std::uintptr_t>(address) &
                    ~static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

// A thread that stops keeping spares gives back what it kept and, from then
// on, everything its arenas and tables release; other threads keep theirs.
TEST(HugePageMemoryTest, AThreadThatStopsKeepingSparesUnmapsWhatItGivesBack) {
  std::thread([] {
    SpareHugePages spares(4 * kHugePageSize);
    void* kept = map_huge_pages(kHugePageSize);
    spares.give(kept, kHugePageSize);
    ASSERT_TRUE(keeps_spares());
    ASSERT_TRUE(mapped(kept));

    std::thread([] {
      SpareHugePages own(kHugePageSize);
      void* piece = map_huge_pages(kHugePageSize);
      own.give(piece, kHugePageSize);
      EXPECT_EQ(own.take(kHugePageSize), piece) << "another thread's spares stay";
      unmap_huge_pages(piece, kHugePageSize);
    }).join();

    MemoryArena arena;
    const std::span<std::uint8_t> written = arena.bytes_at(arena.allocate_space(100), 100);
    std::fill(written.begin(), written.end(), 7);
    const std::uint8_t* arena_byte = written.data();

    stop_keeping_spares();
    EXPECT_FALSE(keeps_spares());
    EXPECT_FALSE(mapped(kept)) << "a kept piece is unmapped";
    EXPECT_EQ(spares.take(kHugePageSize), nullptr);

    arena = MemoryArena();  // the first arena's chunk goes
    EXPECT_FALSE(mapped(arena_byte)) << "an arena's chunk is unmapped when it ends";
    void* later = map_huge_pages(kHugePageSize);
    spares.give(later, kHugePageSize);
    EXPECT_FALSE(mapped(later)) << "a piece given later is unmapped";
    EXPECT_EQ(spares.take(kHugePageSize), nullptr);
  }).join();
}

}  // namespace
}  // namespace skelvan::stacker
