#include "skelvan/stacker/huge_page_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace skelvan::stacker
