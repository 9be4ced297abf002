#include "skelvan/stacker/murmurhash2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace skelvan::stacker {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct HashCase {
  std::string_view key;
  std::uint32_t with_map_seed;  // seed 0xC13F64AF
  std::uint32_t with_seed_0;
};

// Expected values computed with a separate implementation of the published
// algorithm; the lengths cover 0 to 3 trailing bytes and several blocks.
TEST(MurmurHash2Test, KnownValues) {
  const HashCase cases[] = {
      {"", 0xd883a4e0, 0x00000000},
      {"a", 0x1b292f1d, 0x92685f5e},
      {"ab", 0x91eaec4a, 0x1aa14063},
      {"abc", 0x7b292b52, 0x13577c9b},
      {"abcd", 0x9a4a761a, 0x26873021},
      {"abcde", 0xb223e56e, 0x5f09a8de},
      {"hello world", 0x6c171617, 0x44a81419},
      {"The quick brown fox jumps over the lazy dog", 0xf2768273, 0x212729d0},
  };
  for (const HashCase& c : cases) {
    EXPECT_EQ(murmurhash2(bytes(c.key)), c.with_map_seed) << c.key;
    EXPECT_EQ(murmurhash2(bytes(c.key), 0), c.with_seed_0) << c.key;
  }
}

TEST(MurmurHash2Test, AllByteValues) {
  std::vector<std::uint8_t> key(256);
  for (int i = 0; i < 256; ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(murmurhash2(key), 0xa8acaafcu);
  EXPECT_EQ(murmurhash2(key, 0), 0x8d730996u);
}

}  // namespace
}  // namespace skelvan::stacker
