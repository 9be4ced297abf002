#include "skelvan/sstable/sstable_index.h"

#include <gtest/gtest.h>

#include "skelvan/common/write.h"
#include "skelvan/fst/test_util.h"
#include "skelvan/sstable/test_util.h"

namespace skelvan::sstable {
namespace {

using testing::Bytes;
using testing::bytes_of;

TEST(SeparatorTest, ShortensTheLastKeyAgainstTheNextBlocksFirstKey) {
  const struct {
    std::string left;
    std::string right;
    std::string separator;
  } cases[] = {
      {"abcdef", "abz", "abce"},
      {"ab", "abc", "ab"},              // a prefix of the next key stays
      {"abc", "abd", "abc"},            // nothing after the first difference
      {"a\xff\xff", "b", "a\xff\xff"},  // every later byte is 0xFF
      {"a\xff\x10q", "b", "a\xff\x11"},
      {"", "a", ""},
  };
  for (const auto& c : cases) {
    SSTableIndexBuilder builder;
    builder.add_block(bytes_of(c.left), {0, 10}, 0);
    builder.shorten_last_block_key_given_next_key(bytes_of(c.right));
    EXPECT_EQ(testing::text_of(builder.blocks().back().last_key_or_greater), c.separator)
        << c.left << " / " << c.right;
  }
  SSTableIndexBuilder empty;
  empty.shorten_last_block_key_given_next_key(bytes_of("a"));  // nothing to shorten
  EXPECT_TRUE(empty.blocks().empty());
}

TEST(SeparatorDeathTest, TheNextKeyMustSortAfter) {
  SSTableIndexBuilder builder;
  builder.add_block(bytes_of("abc"), {0, 10}, 0);
  EXPECT_DEATH(builder.shorten_last_block_key_given_next_key(bytes_of("abc")),
               "must sort before the first key of the next block");
  EXPECT_DEATH(builder.shorten_last_block_key_given_next_key(bytes_of("ab")),
               "must sort before the first key of the next block");
}

// The index section of `blocks` (separator keys with consecutive ranges)
// and its fst length.
std::pair<Bytes, uint64_t> serialize(const std::vector<std::string>& keys) {
  SSTableIndexBuilder builder;
  uint64_t start = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    builder.add_block(bytes_of(keys[i]), {start, start + 100 + i}, i * 7);
    start += 100 + i;
  }
  common::VecWriter out;
  auto fst_len = builder.serialize(out);
  EXPECT_TRUE(fst_len.has_value());
  return {out.take(), *fst_len};
}

TEST(SSTableIndexV3Test, FewerThanTwoBlocksWriteNothing) {
  EXPECT_EQ(serialize({}), std::make_pair(Bytes{}, uint64_t{0}));
  EXPECT_EQ(serialize({"a"}), std::make_pair(Bytes{}, uint64_t{0}));
}

TEST(SSTableIndexV3Test, LookupsByKeyNumberAndOrdinal) {
  const std::vector<std::string> keys = {"b", "d", "f", "h"};
  const auto [section, fst_len] = serialize(keys);
  ASSERT_GT(fst_len, 0u);
  // The section ends with the metadata length and one 36-byte record.
  const uint64_t metadata_len = common::load_le<uint64_t>(section.data() + fst_len);
  EXPECT_EQ(metadata_len, 36u);

  auto index = SSTableIndexV3::load(OwnedBytes::copy_from(section), fst_len);
  ASSERT_TRUE(index.has_value());
  const struct {
    const char* key;
    std::optional<uint64_t> block;
  } by_key[] = {{"", 0}, {"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}, {"g", 3}, {"h", 3}, {"i", {}}};
  for (const auto& c : by_key) {
    EXPECT_EQ(index->locate_with_key(bytes_of(c.key)).value(), c.block) << c.key;
  }
  EXPECT_EQ(index->get_block(2), (BlockAddr{{201, 303}, 14}));
  EXPECT_EQ(index->get_block(4), std::nullopt);
  EXPECT_EQ(index->get_block_with_key(bytes_of("e")).value(), (BlockAddr{{201, 303}, 14}));
  EXPECT_EQ(index->get_block_with_key(bytes_of("z")).value(), std::nullopt);
  EXPECT_EQ(index->get_block_with_ord(0).first_ordinal, 0u);
  EXPECT_EQ(index->get_block_with_ord(13).first_ordinal, 7u);
  EXPECT_EQ(index->get_block_with_ord(14).first_ordinal, 14u);
  EXPECT_EQ(index->get_block_with_ord(1000).first_ordinal, 21u);  // past the end: the last
}

TEST(SSTableIndexV3Test, DamagedSectionsAreCorruption) {
  const auto [section, fst_len] = serialize({"b", "d", "f"});
  const auto refused = [](const Bytes& bytes, uint64_t len) {
    auto index = SSTableIndexV3::load(OwnedBytes::copy_from(bytes), len);
    return !index.has_value() && index.error().text() == "SSTable corruption";
  };
  EXPECT_FALSE(refused(section, fst_len));
  EXPECT_TRUE(refused(section, section.size() + 1));  // fst length beyond the section
  EXPECT_TRUE(refused(section, section.size() - 4));  // no room for the metadata length
  EXPECT_TRUE(refused(section, 10));                  // not an fst
  Bytes long_metadata = section;
  long_metadata[fst_len] = 0xFF;  // a metadata length beyond the section
  EXPECT_TRUE(refused(long_metadata, fst_len));
  // A store whose block count differs from the fst's key count.
  const auto [four, four_len] = serialize({"b", "d", "f", "h"});
  Bytes mixed(section.begin(), section.begin() + static_cast<ptrdiff_t>(fst_len));
  mixed.insert(mixed.end(), four.begin() + static_cast<ptrdiff_t>(four_len), four.end());
  EXPECT_TRUE(refused(mixed, fst_len));
}

// A block index whose transducer is 48 levels of two-way nodes ending in a
// dead end, 2^48 paths in a few hundred bytes: a lookup by key ends with
// corruption instead of visiting every path.
TEST(SSTableIndexV3Test, JoinedPathsInTheTransducerAreCorruption) {
  const auto [section, fst_len] = serialize({"b", "d"});
  Bytes joined = fst::testing::two_way_chain(48, true, 2);
  const uint64_t joined_len = joined.size();
  joined.insert(joined.end(), section.begin() + static_cast<ptrdiff_t>(fst_len), section.end());
  auto index = SSTableIndexV3::load(OwnedBytes::copy_from(joined), joined_len);
  ASSERT_TRUE(index.has_value());
  for (const char* key : {"", "a", "ab", "b"}) {
    SCOPED_TRACE(key);
    auto block = index->get_block_with_key(fst::key_bytes(key));
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().text(), "SSTable corruption");
  }
}

TEST(SSTableIndexTest, SingleBlockForm) {
  const SSTableIndex index(SSTableIndex::SingleBlock{{{0, 4}, 0}});
  EXPECT_EQ(index.locate_with_key(bytes_of("anything")).value(), std::optional<uint64_t>(0));
  EXPECT_EQ(index.get_block(0), (BlockAddr{{0, 4}, 0}));
  EXPECT_EQ(index.get_block(1), std::nullopt);
  EXPECT_EQ(index.get_block_with_ord(99), (BlockAddr{{0, 4}, 0}));
}

}  // namespace
}  // namespace skelvan::sstable
