// The term pair cache: keys that tell every text of up to 15 bytes apart,
// and sets that hold the two texts stored in them last.
#include "skelvan/postings/term_pair_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "skelvan/tokenizer/token_block.h"

namespace skelvan::postings {
namespace {

using Key = TermPairCache::Key;

std::pair<uint64_t, uint64_t> words(const Key& key) { return {key.low, key.high}; }

// The key's bytes are the text's, zero-padded, with its length last.
TEST(TermPairCacheTest, KeysHoldTheTextAndItsLength) {
  struct Case {
    std::string text;
    uint64_t low;
    uint64_t high;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", 0x61, uint64_t{1} << 56},
      {"abc", 0x636261, uint64_t{3} << 56},
      {"abcde", 0x6564636261, uint64_t{5} << 56},
      {"abcdefgh", 0x6867666564636261, uint64_t{8} << 56},
      {"abcdefghi", 0x6867666564636261, 0x69 | uint64_t{9} << 56},
      {"abcdefghijklmno", 0x6867666564636261, 0x6f6e6d6c6b6a69 | uint64_t{15} << 56},
      {std::string("a\0", 2), 0x61, uint64_t{2} << 56},
  };
  for (const Case& c : cases) {
    const std::optional<Key> key = TermPairCache::key_of(c.text);
    ASSERT_TRUE(key.has_value()) << c.text;
    EXPECT_EQ(words(*key), std::make_pair(c.low, c.high)) << c.text;
    // A token block's inline form of the text is the same key.
    tokenizer::TokenBlock block;
    block.push(c.text, 0, 1);
    ASSERT_TRUE(block.is_inline(0)) << c.text;
    EXPECT_EQ(words(TermPairCache::key_of_inline_form(block.inline_form(0))),
              std::make_pair(c.low, c.high))
        << c.text;
  }
  EXPECT_FALSE(TermPairCache::key_of(std::string(16, 'a')).has_value());
  EXPECT_FALSE(TermPairCache::key_of("internationalization").has_value());
}

// One byte changed at each place of texts of every length, and zero bytes
// appended, give keys of their own.
TEST(TermPairCacheTest, EveryByteAndTheLengthCount) {
  std::set<std::pair<uint64_t, uint64_t>> seen;
  size_t texts = 0;
  for (size_t n = 0; n <= TermPairCache::kMaxTextLen; ++n) {
    std::string text(n, 'x');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i);
    seen.insert(words(*TermPairCache::key_of(text)));
    ++texts;
    for (size_t i = 0; i < n; ++i) {
      for (const char c : {'\0', 'Z', '\xff'}) {
        std::string changed = text;
        changed[i] = c;
        seen.insert(words(*TermPairCache::key_of(changed)));
        ++texts;
      }
    }
    if (n < TermPairCache::kMaxTextLen) {
      seen.insert(words(*TermPairCache::key_of(text + std::string(1, '\0'))));
      ++texts;
    }
  }
  // Each appended-zero text is also a changed text of the next length.
  EXPECT_EQ(seen.size(), texts - TermPairCache::kMaxTextLen);
}

TEST(TermPairCacheTest, FindsWhatWasStoredForTheSameTextAndFields) {
  TermPairCache cache;
  const Key walk = *TermPairCache::key_of("walking");
  const Key run = *TermPairCache::key_of("running");
  const TermPairCache::Fields body{3, 7};
  const TermPairCache::Fields title{2, 6};
  EXPECT_EQ(cache.find(body, walk), nullptr);
  cache.insert(body, walk, {10, 20});
  cache.insert(title, walk, {30, 40});
  const TermPairCache::Recorders* found = cache.find(body, walk);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::make_pair(found->first, found->second), std::make_pair(10u, 20u));
  found = cache.find(title, walk);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::make_pair(found->first, found->second), std::make_pair(30u, 40u));
  EXPECT_EQ(cache.find(body, run), nullptr);
  EXPECT_EQ(cache.find({7, 3}, walk), nullptr);
  // The empty text's key is all zeros, as an empty slot's is.
  EXPECT_EQ(cache.find(body, *TermPairCache::key_of("")), nullptr);

  cache.clear();
  EXPECT_EQ(cache.find(body, walk), nullptr);
  EXPECT_EQ(cache.find(title, walk), nullptr);
}

// Texts that fall on one set: it keeps the two stored last, and a text it
// lost is no longer found (never another's recorders).
TEST(TermPairCacheTest, ASetKeepsTheTwoTextsStoredLast) {
  TermPairCache cache;
  const TermPairCache::Fields fields{3, 7};
  // Stores texts named `prefix` and a number until `kept` is lost; returns
  // the text whose storing lost it, and that text's number.
  const auto store_until_lost = [&](Key kept, const std::string& prefix) {
    for (uint32_t i = 1; i < 1'000'000; ++i) {
      const Key candidate = *TermPairCache::key_of(prefix + std::to_string(i));
      cache.insert(fields, candidate, {100 + i, 200 + i});
      if (cache.find(fields, kept) == nullptr) return std::optional(std::pair(candidate, i));
    }
    return std::optional<std::pair<Key, uint32_t>>();
  };
  const Key first = *TermPairCache::key_of("w0");
  cache.insert(fields, first, {1, 2});
  const auto rival = store_until_lost(first, "w");
  ASSERT_TRUE(rival.has_value()) << "no three texts of a million shared a set";
  const TermPairCache::Recorders* found = cache.find(fields, rival->first);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->first, 100 + rival->second);

  // Stored again, the first text takes the place of the set's older text,
  // not of the rival; the next text of the set takes the rival's.
  cache.insert(fields, first, {1, 2});
  ASSERT_NE(cache.find(fields, rival->first), nullptr);
  const auto next = store_until_lost(rival->first, "v");
  ASSERT_TRUE(next.has_value());
  ASSERT_NE(cache.find(fields, first), nullptr);
  EXPECT_EQ(cache.find(fields, first)->second, 2u);
  EXPECT_EQ(cache.find(fields, next->first)->second, 200 + next->second);
}

// Texts that differ in one byte only, wherever it is, or only in one of
// the two field ids, fall on sets spread enough that 256 of them stay
// found: a set chosen without that byte or id would keep two of them.
TEST(TermPairCacheTest, EveryByteAndFieldIdSpreadsTextsOverTheSets) {
  struct Case {
    const char* name;
    size_t length;  // of the texts
    size_t varied;  // the byte that differs, or the length for a field id
    bool first_id;  // which id differs, when `varied` is the length
  };
  const Case cases[] = {
      {"the only byte", 1, 0, false},         {"the first of eight", 8, 0, false},
      {"the last of eight", 8, 7, false},     {"the ninth", 9, 8, false},
      {"the first of fifteen", 15, 0, false}, {"the last of fifteen", 15, 14, false},
      {"the first field's id", 5, 5, true},   {"the second field's id", 5, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermPairCache cache;
    const auto text_and_fields = [&](uint32_t n) {
      std::string text(c.length, 'e');
      TermPairCache::Fields fields{3, 7};
      if (c.varied < c.length) {
        text[c.varied] = static_cast<char>(n);
      } else if (c.first_id) {
        fields.first = 1000 + n;
      } else {
        fields.second = 1000 + n;
      }
      return std::pair(*TermPairCache::key_of(text), fields);
    };
    for (uint32_t n = 0; n < 256; ++n) {
      const auto [key, fields] = text_and_fields(n);
      cache.insert(fields, key, {n, n});
    }
    size_t found = 0;
    for (uint32_t n = 0; n < 256; ++n) {
      const auto [key, fields] = text_and_fields(n);
      const TermPairCache::Recorders* recorders = cache.find(fields, key);
      if (recorders == nullptr) continue;
      EXPECT_EQ(recorders->first, n);
      ++found;
    }
    // 256 texts over 16,384 sets of two: a third text on a set is rare.
    EXPECT_GE(found, 250u);
  }
}

}  // namespace
}  // namespace skelvan::postings
