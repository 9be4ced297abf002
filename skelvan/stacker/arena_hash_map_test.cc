/*
 * Exercises the map through the arena it owns: bucket counts, growth, memory figures, iteration
 * and raw byte keys. Entries go in through mutate_or_create, whose callback gives the value to
 * store, and come back by key through get or by address through iter and read. The two memory
 * tests insert the same 2,000 keys, one counting whole pages and the other only the bytes handed
 * out.
 */
#include "skelvan/stacker/arena_hash_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace skelvan::stacker {
namespace {

TEST(ArenaHashMapTest, WithCapacityRoundsDownToAPowerOfTwo) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, 1}, {2, 2}, {3, 2}, {1000, 512}, {1024, 1024}, {1025, 1024}, {524'288, 524'288}};
  for (const auto& [asked, buckets] : cases) {
    EXPECT_EQ(ArenaHashMap::with_capacity(asked).capacity(), buckets) << asked;
  }
  EXPECT_EQ(ArenaHashMap().capacity(), 4u);
}

TEST(ArenaHashMapDeathTest, ZeroCapacityAborts) {
  EXPECT_DEATH(ArenaHashMap::with_capacity(0), "capacity must be above 0");
}

TEST(ArenaHashMapTest, OneBucketGrowsToEight) {
  auto map = ArenaHashMap::with_capacity(1);
  map.mutate_or_create<std::uint32_t>("a", [](auto) { return 1u; });
  EXPECT_EQ(map.capacity(), 8u);  // "a" filled the one bucket
  map.mutate_or_create<std::uint32_t>("b", [](auto) { return 2u; });
  EXPECT_EQ(map.capacity(), 8u);
  EXPECT_EQ(map.get<std::uint32_t>("a"), 1u);
  EXPECT_EQ(map.get<std::uint32_t>("b"), 2u);
}

TEST(ArenaHashMapTest, MemoryUseCountsPagesAndBuckets) {
  auto map = ArenaHashMap::with_capacity(1024);
  // A fresh map already counts one whole page of 1,048,576 bytes, plus 1024 buckets of 8 bytes,
  // before any entry.
  EXPECT_EQ(map.mem_usage(), 1'048'576u + 1024 * 8);
  // 2,000 keys of about 1 KiB: the table doubles twice and the arena takes two pages.
  for (int i = 0; i < 2000; ++i) {
    std::string key(1000, 'k');
    key += std::to_string(i);
    map.mutate_or_create<std::uint32_t>(key, [](auto) { return 0u; });
  }
  EXPECT_EQ(map.capacity(), 4096u);
  // An entry takes 1007 to 1010 bytes, so one page holds a little over 1,000 and 2,000 need a
  // second.
  EXPECT_EQ(map.arena().num_pages(), 2u);
  EXPECT_EQ(map.mem_usage(), 2 * 1'048'576u + 4096 * 8);
  EXPECT_EQ(map.map().mem_usage(), 4096u * 8);
}

TEST(ArenaHashMapTest, BytesHeldFollowsTheEntriesWritten) {
  auto map = ArenaHashMap::with_capacity(1024);
  EXPECT_EQ(map.bytes_held(), 1024u * 8);
  // Each entry: a 2-byte length, the key and the 4-byte value.
  std::size_t entries = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string key(1000, 'k');
    key += std::to_string(i);
    map.mutate_or_create<std::uint32_t>(key, [](auto) { return 0u; });
    entries += 2 + key.size() + 4;
  }
  // The entries fill most of two pages; the end of the first stays unused.
  EXPECT_EQ(map.bytes_held(), entries + 4096 * 8);
  // Both figures include the same 32,768 bucket bytes, so the test compares 2,018,890 entry bytes
  // with 2,097,152 page bytes.
  EXPECT_LT(map.bytes_held(), map.mem_usage());
  // A key met again writes nothing more.
  map.mutate_or_create<std::uint32_t>(std::string(1000, 'k') + "7", [](auto) { return 1u; });
  EXPECT_EQ(map.bytes_held(), entries + 4096 * 8);
}

TEST(ArenaHashMapTest, IterYieldsValueAddresses) {
  ArenaHashMap map;
  const std::string keys[] = {"zeta", "alpha", "mu"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    map.mutate_or_create<std::uint32_t>(keys[i], [&](auto) { return i * 10; });
  }
  // The ordered map makes the comparison independent of the table order in which iter visits
  // entries.
  std::map<std::string, std::uint32_t> seen;
  for (const auto& e : map.iter()) {
    seen[std::string(e.key.begin(), e.key.end())] = map.read<std::uint32_t>(e.value_addr);
  }
  EXPECT_EQ(seen, (std::map<std::string, std::uint32_t>{{"zeta", 0}, {"alpha", 10}, {"mu", 20}}));
}

TEST(ArenaHashMapTest, ByteKeys) {
  ArenaHashMap map;
  // Zero bytes inside and at the end belong to the key, so it goes in as a span with its own
  // length; a C string would stop at the first byte.
  const std::vector<std::uint8_t> key = {0, 0, 0, 1, 's', 0xff, 0x00};
  map.mutate_or_create<std::uint16_t>(std::span<const std::uint8_t>(key),
                                      [](auto) { return std::uint16_t{7}; });
  EXPECT_EQ(map.get<std::uint16_t>(std::span<const std::uint8_t>(key)), 7u);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_FALSE(map.is_empty());
}

}  // namespace
}  // namespace skelvan::stacker
