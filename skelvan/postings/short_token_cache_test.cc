// The short-token cache: keys that tell every text of up to 7 bytes apart,
// fields kept apart, and sets that hold the texts stored in them last.
#include "skelvan/postings/short_token_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "skelvan/tokenizer/token_block.h"

namespace skelvan::postings {
namespace {

// The key of `text` through a token block's inline form.
std::optional<uint64_t> key_of(const std::string& text) {
  tokenizer::TokenBlock block;
  block.push(text, 0, 1);
  if (!block.is_inline(0)) return std::nullopt;
  return ShortTokenCache::key_of_inline_form(block.inline_form(0));
}

TEST(ShortTokenCacheTest, KeysHoldTheTextAndItsLength) {
  struct Case {
    std::string text;
    std::optional<uint64_t> key;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0x61 | uint64_t{1} << 56},
      {"abc", 0x636261 | uint64_t{3} << 56},
      {"abcdefg", 0x67666564636261 | uint64_t{7} << 56},
      {std::string("a\0", 2), 0x61 | uint64_t{2} << 56},
      {"abcdefgh", std::nullopt},
      {"abcdefghijklmno", std::nullopt},
      {std::string(40, 'l'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.text), c.key) << c.text;

  // One byte changed at each place, and zero bytes appended, give keys of
  // their own.
  std::set<uint64_t> seen;
  size_t texts = 0;
  for (size_t n = 0; n <= ShortTokenCache::kMaxTextLen; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      std::string text(n, 'x');
      if (at < n) text[at] = 'y';
      seen.insert(*key_of(text));
      ++texts;
    }
    if (n > 0) {
      seen.insert(*key_of(std::string(n, '\0')));
      ++texts;
    }
  }
  EXPECT_EQ(seen.size(), texts);
}

TEST(ShortTokenCacheTest, FindsWhatWasStoredLastForItsFieldUntilCleared) {
  ShortTokenCache cache;
  const uint64_t ab = *key_of("ab");
  EXPECT_EQ(cache.find(3, ab), nullptr);
  cache.insert(3, ab, 17);
  ASSERT_NE(cache.find(3, ab), nullptr);
  EXPECT_EQ(*cache.find(3, ab), 17u);
  EXPECT_EQ(cache.find(4, ab), nullptr);  // another field's term
  EXPECT_EQ(cache.find(3, *key_of("ba")), nullptr);
  // Field 0 and the empty text are not an empty slot's.
  EXPECT_EQ(cache.find(0, 0), nullptr);
  cache.insert(0, 0, 5);
  ASSERT_NE(cache.find(0, 0), nullptr);
  EXPECT_EQ(*cache.find(0, 0), 5u);

  // Far more texts than slots: no more are held than the slots, and the
  // four stored last are held whatever their sets.
  for (uint32_t i = 0; i < 100'000; ++i) cache.insert(i % 3, i, i);
  size_t held = 0;
  for (uint32_t i = 0; i < 100'000; ++i) {
    const stacker::Addr* found = cache.find(i % 3, i);
    if (found == nullptr) continue;
    EXPECT_EQ(*found, i);
    ++held;
  }
  EXPECT_LE(held, cache.mem_usage() / 16);
  EXPECT_GT(held, 0u);
  for (uint32_t i = 100'000 - ShortTokenCache::kWays; i < 100'000; ++i) {
    EXPECT_NE(cache.find(i % 3, i), nullptr) << i;
  }

  cache.clear();
  EXPECT_EQ(cache.find(3, ab), nullptr);
  EXPECT_EQ(cache.find(99'999 % 3, 99'999), nullptr);
}

}  // namespace
}  // namespace skelvan::postings
