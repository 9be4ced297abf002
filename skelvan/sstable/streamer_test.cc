/*
 * Checks streams over tables built in memory: which keys the bounds let through, the ordinals and
 * values that come with them, and how a stream behaves before its first key and after its end.
 * Most checks drain the stream with collect, which also fails the test if the stream ended on an
 * error, so a truncated result cannot pass as a short range.
 */
#include "skelvan/sstable/streamer.h"

#include <gtest/gtest.h>

#include "skelvan/sstable/dictionary.h"
#include "skelvan/sstable/test_util.h"

namespace skelvan::sstable {
namespace {

using testing::build_void;
using testing::collect;
using testing::open_dictionary;
using Items = std::vector<std::pair<std::string, uint64_t>>;

TEST(StreamerTest, BoundsWithinOneBlock) {
  const auto dictionary = open_dictionary<VoidSSTable>(build_void({"a", "b", "c", "d"}));
  const struct {
    const char* name;
    StreamerBuilder<VoidSSTable> builder;
    Items expected;
  } cases[] = {
      {"ge b, lt d", dictionary.range().ge("b").lt("d"), {{"b", 1}, {"c", 2}}},
      {"gt b, le d", dictionary.range().gt("b").le("d"), {{"c", 2}, {"d", 3}}},
      {"ge bb", dictionary.range().ge("bb"), {{"c", 2}, {"d", 3}}},
      {"lt a", dictionary.range().lt("a"), {}},
      {"le a", dictionary.range().le("a"), {{"a", 0}}},
      {"ge e: past every key", dictionary.range().ge("e"), {}},
      {"ge c, lt b: an empty range", dictionary.range().ge("c").lt("b"), {}},
      {"unbounded", dictionary.range(), {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}},
  };
  for (const auto& c : cases) {
    auto stream = c.builder.into_stream();
    ASSERT_TRUE(stream.has_value()) << c.name;
    EXPECT_EQ(collect(*stream), c.expected) << c.name;
  }
}

TEST(StreamerTest, StreamsAcrossBlocks) {
  // Long keys make blocks of a few keys each.
  std::vector<std::string> keys;
  // Zero padding makes the text order match the numeric order, so the keys are inserted sorted and
  // key i has ordinal i.
  for (int i = 0; i < 400; ++i) keys.push_back(fmt::format("{:04d}{}", i, std::string(180, 'v')));
  const auto dictionary = open_dictionary<VoidSSTable>(build_void(keys));
  // Block numbers start at 0, so finding block 10 proves at least 11 blocks; with a single block
  // the test would not cross any boundary.
  ASSERT_TRUE(dictionary.sstable_index().get_block(10).has_value()) << "several blocks";

  auto all = dictionary.stream();
  ASSERT_TRUE(all.has_value());
  const Items items = collect(*all);
  ASSERT_EQ(items.size(), keys.size());
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i], std::make_pair(keys[i], uint64_t{i}));

  // Lower bound in one block, upper bound in a later one.
  auto middle = dictionary.range().ge("0100").lt("0300").into_stream();
  ASSERT_TRUE(middle.has_value());
  const Items part = collect(*middle);
  // Both bounds are proper prefixes of real keys and sort just before them. Key 100 is therefore
  // included and key 300 is not, which leaves 100 to 299.
  ASSERT_EQ(part.size(), 200u);
  EXPECT_EQ(part.front(), std::make_pair(keys[100], uint64_t{100}));
  EXPECT_EQ(part.back(), std::make_pair(keys[299], uint64_t{299}));

  // An ended stream stays ended.
  EXPECT_FALSE(middle->advance());
  EXPECT_FALSE(middle->error().has_value());
}

TEST(StreamerTest, RangeTableValues) {
  const auto dictionary =
      open_dictionary<RangeSSTable>(testing::build_range({"col.a", "col.b", "other"}));
  // '/' is the byte right after '.', so this range holds exactly the keys that start with "col."
  // and leaves out "other".
  auto stream = dictionary.range().ge("col.").lt("col/").into_stream();
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(stream->value(), (ByteRange{0, 10}));
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(testing::text_of(stream->key()), "col.b");
  EXPECT_EQ(stream->value(), (ByteRange{10, 20}));
  EXPECT_FALSE(stream->advance());
}

TEST(StreamerTest, OrdinalIsZeroBeforeTheFirstKey) {
  const auto dictionary = open_dictionary<VoidSSTable>(build_void({"a", "b"}));
  auto stream = dictionary.range().ge("b").into_stream();
  ASSERT_TRUE(stream.has_value());
  // The 0 here is only the value given before any advance; the first key in range is "b", whose
  // ordinal counts the skipped "a".
  EXPECT_EQ(stream->term_ord(), 0u);
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(stream->term_ord(), 1u);
}

}  // namespace
}  // namespace skelvan::sstable
