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

}  // namespace
}  // namespace skelvan::stacker
