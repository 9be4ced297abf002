/*
 * Checks that BlockKeys returns its keys unchanged and that BlockKeyCache evicts by recency within
 * a byte budget. The cache test is one running sequence: each step relies on the entries and the
 * recency order left by the steps before it.
 */
#include "skelvan/sstable/block_key_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace skelvan::sstable {
namespace {

std::shared_ptr<const BlockKeys> keys_of(std::initializer_list<std::string_view> keys) {
  auto out = std::make_shared<BlockKeys>();
  for (std::string_view k : keys) {
    out->push_back(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
  }
  return out;
}

std::string text(std::span<const uint8_t> key) { return std::string(key.begin(), key.end()); }

TEST(BlockKeysTest, KeysComeBackInOrderWithTheEmptyOnes) {
  const auto keys = keys_of({"", "ab", "abc", ""});
  ASSERT_EQ(keys->size(), 4u);
  EXPECT_EQ(text(keys->key(0)), "");
  EXPECT_EQ(text(keys->key(1)), "ab");
  EXPECT_EQ(text(keys->key(2)), "abc");
  EXPECT_EQ(text(keys->key(3)), "");
  // The keys take 0 + 2 + 3 + 0 = 5 bytes, and even an empty key costs a 4-byte end offset.
  EXPECT_EQ(keys->size_bytes(), 5u + 4 * 4);
}

TEST(BlockKeyCacheTest, EvictsTheLeastRecentlyUsedOverItsBudget) {
  BlockKeyCache cache(20);  // each entry below takes 2 + 4 = 6 bytes
  cache.put(0, keys_of({"aa"}));
  cache.put(100, keys_of({"bb"}));
  cache.put(200, keys_of({"cc"}));
  ASSERT_NE(cache.get(0), nullptr);  // now 100 is the oldest
  cache.put(300, keys_of({"dd"}));   // 24 bytes: 100 goes
  EXPECT_EQ(cache.get(100), nullptr);
  EXPECT_NE(cache.get(0), nullptr);
  EXPECT_EQ(text(cache.get(300)->key(0)), "dd");
  EXPECT_EQ(cache.size_bytes(), 18u);

  cache.put(400, keys_of({std::string(17, 'x')}));  // 21 bytes: over the whole budget
  EXPECT_EQ(cache.get(400), nullptr);
  // The oversized entry is turned away before any eviction, so the three 6-byte entries remain.
  EXPECT_EQ(cache.size_bytes(), 18u);
  cache.put(0, keys_of({"zz"}));  // already there: kept as it was
  // The first value stays: put returns early for a start it already holds and never replaces its
  // keys.
  EXPECT_EQ(text(cache.get(0)->key(0)), "aa");
}

}  // namespace
}  // namespace skelvan::sstable
