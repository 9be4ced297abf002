// The short-token cache: keys that tell every text of up to 7 bytes apart,
// fields kept apart, and sets that hold the texts stored in them last.
#include "skelvan/postings/short_token_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

// Texts that differ in one byte only, wherever it is, or only in their
// field id, fall on sets spread enough that 256 of them stay found: a set
// chosen without that byte or id would keep four of them.
TEST(ShortTokenCacheTest, EveryByteAndTheFieldIdSpreadTextsOverTheSets) {
  struct Case {
    const char* name;
    size_t length;  // of the texts
    size_t varied;  // the byte that differs; the field id when past the text
  };
  const Case cases[] = {
      {"the only byte", 1, 0},      {"the first of four", 4, 0}, {"the last of four", 4, 3},
      {"the first of seven", 7, 0}, {"the last of seven", 7, 6}, {"the field id", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortTokenCache cache;
    const auto field_and_key = [&](uint32_t n) {
      std::string text(c.length, 'e');
      uint32_t field = 3;
      if (c.varied < c.length) {
        text[c.varied] = static_cast<char>(n);
      } else {
        field = 1000 + n;
      }
      return std::pair(field, *key_of(text));
    };
    for (uint32_t n = 0; n < 256; ++n) {
      const auto [field, key] = field_and_key(n);
      cache.insert(field, key, n);
    }
    size_t found = 0;
    for (uint32_t n = 0; n < 256; ++n) {
      const auto [field, key] = field_and_key(n);
      const stacker::Addr* recorder = cache.find(field, key);
      if (recorder == nullptr) continue;
      EXPECT_EQ(*recorder, n);
      ++found;
    }
    // 256 texts over 8,192 sets of four: a fifth text on a set is rare.
    EXPECT_GE(found, 250u);
  }
}

}  // namespace
}  // namespace skelvan::postings
