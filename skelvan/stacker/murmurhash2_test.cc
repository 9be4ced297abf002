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

TEST(MurmurHash2Test, AFirstBlockMixedOnceGivesTheSameHash) {
  // Keys of one to several blocks after the shared first, with 0 to 3
  // trailing bytes; and a first block with bytes from 0x80 up.
  const std::string_view text = "\x00\x00\x00\x07sthe quick brown fox jumps";
  for (std::size_t len = 4; len <= text.size(); ++len) {
    const MurmurHash2FirstBlock first(bytes(text));
    EXPECT_EQ(murmurhash2_after_first_block(first, bytes(text.substr(0, len))),
              murmurhash2(bytes(text.substr(0, len))))
        << len;
  }
  const std::string_view high = "\xff\x80\x91\xc3\xa9t\xc3\xa9";
  EXPECT_EQ(murmurhash2_after_first_block(MurmurHash2FirstBlock(bytes(high)), bytes(high)),
            murmurhash2(bytes(high)));
}

}  // namespace
}  // namespace skelvan::stacker
