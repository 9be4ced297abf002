#include "search/folded_word_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmo::search {
namespace {

using skelvan::tokenizer::StemKey;
using std::string_view_literals::operator""sv;

TEST(FoldedWordCacheTest, GivesBackWhatWasStoredForTheSameBytesOnly) {
  FoldedWordCache cache;
  EXPECT_FALSE(cache.find(StemKey::of("\u00e9t\u00e9")).has_value());
  cache.put(StemKey::of("\u00c9T\u00c9"), "ete");
  cache.put(StemKey::of("Stra\u00dfe"), "strasse");
  cache.put(StemKey::of("\u00e9\0"sv), "e");
  EXPECT_EQ(cache.find(StemKey::of("\u00c9T\u00c9")), "ete");
  EXPECT_EQ(cache.find(StemKey::of("Stra\u00dfe")), "strasse");
  EXPECT_EQ(cache.find(StemKey::of("\u00e9\0"sv)), "e");
  // Other bytes, other letter case, a shorter word whose padding matches.
  EXPECT_FALSE(cache.find(StemKey::of("\u00e9t\u00e9")).has_value());
  EXPECT_FALSE(cache.find(StemKey::of("\u00e9")).has_value());
  EXPECT_FALSE(cache.find(StemKey::of("\u00c9T")).has_value());

  // A text longer than a slot holds is not kept; one that fits exactly is.
  const std::string longest(FoldedWordCache::kMaxTextBytes, 'x');
  cache.put(StemKey::of("\u00bd\u00bd\u00bd"), longest + "x");
  EXPECT_FALSE(cache.find(StemKey::of("\u00bd\u00bd\u00bd")).has_value());
  cache.put(StemKey::of("\u00bd\u00bd\u00bd"), longest);
  EXPECT_EQ(cache.find(StemKey::of("\u00bd\u00bd\u00bd")), longest);
}

// Words of 16 to 63 bytes: found by every byte and their length, a slot
// taken over by a later word, a text longer than a slot holds not kept.
TEST(FoldedWordCacheTest, KeepsLongerWordsApart) {
  FoldedWordCache cache;
  const std::string shortest(FoldedWordCache::kMaxWordBytes + 1, '\xD0');
  const std::string longest(FoldedWordCache::kMaxLongBytes, '\xD0');
  EXPECT_FALSE(FoldedWordCache::long_cacheable(shortest.substr(1)));
  EXPECT_FALSE(FoldedWordCache::long_cacheable(longest + "x"));
  ASSERT_TRUE(FoldedWordCache::long_cacheable(shortest));
  ASSERT_TRUE(FoldedWordCache::long_cacheable(longest));
  EXPECT_FALSE(cache.find_long(shortest).has_value());
  EXPECT_EQ(cache.mem_usage(), size_t{4} * 1024);  // no table of longer words yet
  cache.put_long(shortest, "short");
  cache.put_long(longest, longest);
  EXPECT_EQ(cache.find_long(shortest), "short");
  EXPECT_EQ(cache.find_long(longest), longest);
  // Other bytes at either end, one byte more or less.
  for (std::string other : {shortest, longest}) {
    other.front() = 'x';
    EXPECT_FALSE(cache.find_long(other).has_value());
    other.front() = '\xD0';
    other.back() = 'x';
    EXPECT_FALSE(cache.find_long(other).has_value());
  }
  EXPECT_FALSE(cache.find_long(shortest + "\xD0").has_value());
  EXPECT_FALSE(cache.find_long(longest.substr(1)).has_value());

  cache.put_long(shortest, longest + "x");  // too long a text: the old one stays
  EXPECT_EQ(cache.find_long(shortest), "short");
  // Each word in turn takes its slot; the last word put is always found.
  for (int i = 0; i < 5000; ++i) {
    const std::string word = shortest + std::to_string(i);
    cache.put_long(word, std::to_string(i));
    ASSERT_EQ(cache.find_long(word), std::to_string(i)) << i;
  }
}

TEST(FoldedWordCacheTest, GrowsWhileItMissesAndStopsAtItsBound) {
  FoldedWordCache cache;
  const size_t first = cache.mem_usage();
  for (int i = 0; i < 100'000; ++i) {
    const std::string word = "\u00e9" + std::to_string(i);
    cache.put(StemKey::of(word), std::to_string(i));
    // The word just stored is always found, growth or not.
    ASSERT_EQ(cache.find(StemKey::of(word)), std::to_string(i)) << i;
  }
  EXPECT_GT(cache.mem_usage(), first);
  EXPECT_EQ(cache.mem_usage(), size_t{128} * 1024);
}

}  // namespace
}  // namespace velmo::search
