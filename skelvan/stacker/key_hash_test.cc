#include "skelvan/stacker/key_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace skelvan::stacker {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fixed values pin the function down: the maps' tables are laid out by it,
// and a change should be a decision, not an accident. Lengths cover the
// byte-read, the half-word and the whole-word paths and their edges.
TEST(KeyHashTest, KnownValues) {
  struct Case {
    std::string_view key;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"", 0xb7a7dbea},
      {"a", 0x8ca26c10},
      {"abc", 0xa325b3c5},
      {"abcd", 0x35c94efb},
      {"abcdefg", 0xffddadbd},
      {"abcdefgh", 0xb3dd6804},
      {"abcdefghi", 0xb6582d93},
      {std::string_view("\0\0\0\x01sword", 10), 0x85cb4507},
      {"The quick brown fox jumps over the lazy dog", 0x65b64b35},
  };
  for (const Case& c : cases) EXPECT_EQ(key_hash(bytes(c.key)), c.hash) << c.key;
}

// Every byte counts wherever it lies, and so does the length: one byte
// changed at each place of keys of 1 to 40 bytes, and zero bytes appended,
// give hashes of their own.
TEST(KeyHashTest, EveryByteAndTheLengthCount) {
  for (size_t n = 1; n <= 40; ++n) {
    std::string key(n, 'x');
    for (size_t i = 0; i < n; ++i) key[i] = static_cast<char>('a' + i % 26);
    const std::uint32_t base = key_hash(bytes(key));
    for (size_t i = 0; i < n; ++i) {
      std::string changed = key;
      changed[i] ^= 0x01;
      EXPECT_NE(key_hash(bytes(changed)), base) << "length " << n << ", byte " << i;
    }
    EXPECT_NE(key_hash(bytes(key + std::string(1, '\0'))), base) << "length " << n;
  }
}

// The table takes the hash's low bits: keys that differ little (a term
// header and a counter, as a field's terms do) spread over the buckets.
TEST(KeyHashTest, LowBitsSpreadSimilarKeys) {
  constexpr size_t kBuckets = 1024;
  std::vector<int> load(kBuckets);
  for (std::uint32_t i = 0; i < 4 * kBuckets; ++i) {
    const std::string key = std::string("\0\0\0\x02s", 5) + std::to_string(i);
    ++load[key_hash(bytes(key)) & (kBuckets - 1)];
  }
  size_t empty = 0;
  int most = 0;
  for (const int l : load) {
    empty += l == 0;
    most = std::max(most, l);
  }
  // A uniform spread of 4 keys a bucket leaves about 2% empty, and none
  // above 15.
  EXPECT_LT(empty, kBuckets / 20);
  EXPECT_LE(most, 15);
}

}  // namespace
}  // namespace skelvan::stacker
