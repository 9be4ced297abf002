/*
 * Exercises Dictionary from opening a table, through lookup by ordinal, to bounded streams, over
 * tables built in memory, some with bytes altered by hand. Small tables pin exact addresses, keys
 * and errors, while the fixture's 60,000-word tables are compared with the sorted word list they
 * were built from. In these cases damage to the footer or index is reported on opening, but damage
 * to a data block shows up when that block is read. A stream's advance() returns false both at its
 * end and on an error, so the tests look at error() afterwards.
 */
#include "skelvan/sstable/dictionary.h"

#include <gtest/gtest.h>

#include <random>

#include "skelvan/common/little_endian.h"
#include "skelvan/sstable/test_util.h"

namespace skelvan::sstable {
namespace {

using testing::build_range;
using testing::build_void;
using testing::Bytes;
using testing::bytes_of;
using testing::collect;
using testing::concat;
using testing::footer;
using testing::open_dictionary;
using testing::text_of;
using testing::version2_table;

using VoidDictionary = Dictionary<VoidSSTable>;

// If the table opens after all, the test is marked failed and an error with the text "opened"
// comes back, so callers can go on comparing without reading an error that is not there.
IoError open_error(const Bytes& table) {
  auto dictionary = VoidDictionary::from_bytes(OwnedBytes::copy_from(table));
  EXPECT_FALSE(dictionary.has_value());
  return dictionary ? IoError::other("opened") : dictionary.error();
}

// A read error and an absent ordinal both come back as nullopt, but the error also fails the test,
// so an expected nullopt still means that the ordinal is absent.
std::optional<std::string> term(const VoidDictionary& dictionary, uint64_t ord) {
  Bytes key;
  auto found = dictionary.ord_to_term(ord, key);
  // The message is evaluated only when the check fails, so error() is not called on a result that
  // holds a value.
  EXPECT_TRUE(found.has_value()) << found.error().debug_string();
  if (!found || !*found) return std::nullopt;
  return text_of(key);
}

TEST(DictionaryTest, EmptyTable) {
  // Without blocks the table begins with the 4-byte end marker and has no index section, so the
  // index takes its single-block form. Lookups and streams must take the marker as the end of
  // data.
  const VoidDictionary dictionary = open_dictionary<VoidSSTable>(build_void({}));
  EXPECT_EQ(dictionary.num_terms(), 0u);
  EXPECT_EQ(term(dictionary, 0), std::nullopt);
  auto stream = dictionary.stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_TRUE(collect(*stream).empty());
  auto bounded = dictionary.range().ge("a").into_stream();
  ASSERT_TRUE(bounded.has_value());
  EXPECT_TRUE(collect(*bounded).empty());
}

TEST(DictionaryTest, OrdToTermReplacesTheByteList) {
  const VoidDictionary dictionary = open_dictionary<VoidSSTable>(build_void({"ab", "b", "ba"}));
  EXPECT_EQ(dictionary.num_terms(), 3u);
  // The buffer starts filled and is then reused for a smaller ordinal, so a lookup that appended,
  // or kept bytes of the previous key, would be noticed.
  Bytes key = bytes_of("leftover bytes");
  ASSERT_EQ(dictionary.ord_to_term(2, key), true);
  EXPECT_EQ(text_of(key), "ba");
  ASSERT_EQ(dictionary.ord_to_term(0, key), true);
  EXPECT_EQ(text_of(key), "ab");
  EXPECT_EQ(dictionary.ord_to_term(3, key), false);
}

TEST(DictionaryTest, UnknownVersionsAreRefused) {
  for (const uint32_t version : {0u, 1u, 4u}) {
    Bytes table = build_void({"a"});
    // The version is the last field of the footer, so only these 4 bytes change and the rest of
    // the table stays valid.
    common::store_le(version, table.data() + table.size() - 4);
    const IoError error = open_error(table);
    EXPECT_EQ(error.kind(), IoErrorKind::kOther);
    EXPECT_EQ(error.text(),
              fmt::format("Unsuported sstable version, expected one of [2, 3], found {}", version));
  }
}

TEST(DictionaryTest, DamagedFramesAreRefusedWhenOpened) {
  const Bytes one_key = build_void({"a"});  // 11 bytes of blocks, then fst length and footer
  const Bytes big = build_void(testing::sorted_words(3000));
  // The fst length lies 28 bytes from the end, 20 for the footer and 8 for itself. If it were 0
  // there would be no index section, and the damaged fst case below would have nothing to damage.
  ASSERT_GT(common::load_le<uint64_t>(big.data() + big.size() - 28), 0u) << "needs an index";

  // One byte less than the 20-byte footer, so this is a short read and not corruption.
  EXPECT_EQ(open_error(Bytes(19, 0)).kind(), IoErrorKind::kUnexpectedEof);

  // Every footer here is complete and names a supported version, so opening gets as far as the
  // offsets and the index, which are what is damaged.
  const struct {
    const char* name;
    Bytes table;
  } corrupt[] = {
      {"index offset past the footer", concat({Bytes(12, 0), footer(13, 0, 3)})},
      {"version 3 without room for the fst length", concat({Bytes(4, 0), footer(0, 0, 3)})},
      {"fst length past the index",
       [&] {
         Bytes t = one_key;
         // This table is 39 bytes long, so the write hits byte 11, the low byte of the fst length.
         // The index section there is empty, so even a length of 1 runs past it.
         t[t.size() - 28] = 1;
         return t;
       }()},
      {"damaged fst",
       [&] {
         Bytes t = big;
         const uint64_t index_offset = common::load_le<uint64_t>(t.data() + t.size() - 20);
         for (size_t i = 0; i < 8; ++i) t[index_offset + i] = 0xEE;  // the fst's version
         return t;
       }()},
      {"damaged version-2 index", concat({Bytes(4, 0), {0x09, 0, 0, 0, 0, 0x05}, footer(4, 0, 2)})},
  };
  for (const auto& c : corrupt) {
    const IoError error = open_error(c.table);
    EXPECT_EQ(error.kind(), IoErrorKind::kInvalidData) << c.name;
    EXPECT_EQ(error.text(), "SSTable corruption") << c.name;
  }
}

TEST(DictionaryTest, VersionTwoTablesOpen) {
  const VoidDictionary dictionary = open_dictionary<VoidSSTable>(version2_table());
  EXPECT_EQ(dictionary.num_terms(), 4u);
  for (uint64_t ord = 0; ord < 4; ++ord) {
    EXPECT_EQ(term(dictionary, ord), std::string(1, static_cast<char>('a' + ord)));
  }
  EXPECT_EQ(term(dictionary, 4), std::nullopt);
  // Ordinal 3 lies in the second block, which starts at ordinal 2: a and b are in the first block,
  // c and d in the second.
  EXPECT_EQ(dictionary.sstable_index().get_block_with_ord(3), (BlockAddr{{9, 18}, 2}));

  using Items = std::vector<std::pair<std::string, uint64_t>>;
  auto all = dictionary.stream();
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(collect(*all), (Items{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}));
  // The bound c is the first key of the second block, so this range and the one below it begin and
  // end exactly on a block boundary.
  auto upper = dictionary.range().ge("c").into_stream();
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(collect(*upper), (Items{{"c", 2}, {"d", 3}}));
  auto lower = dictionary.range().lt("c").into_stream();
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(collect(*lower), (Items{{"a", 0}, {"b", 1}}));
  auto none = dictionary.range().gt("d").into_stream();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(collect(*none).empty());
}

TEST(DictionaryTest, VersionTwoIndexWithoutEntries) {
  // The index offset 4 is also where the footer starts, so the version-2 index is empty and has no
  // block to give, not even for ordinal 0.
  const VoidDictionary dictionary =
      open_dictionary<VoidSSTable>(concat({Bytes(4, 0), footer(4, 0, 2)}));
  EXPECT_EQ(term(dictionary, 0), std::nullopt);
  auto stream = dictionary.stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_TRUE(collect(*stream).empty());
}

// The error a stream over the whole table ends with, after `keys` keys.
std::optional<IoError> stream_error(const VoidDictionary& dictionary, size_t* keys) {
  auto stream = dictionary.stream();
  EXPECT_TRUE(stream.has_value());
  *keys = 0;
  while (stream->advance()) ++*keys;
  EXPECT_FALSE(stream->advance()) << "an ended stream stays ended";
  // Read after advance() has returned false, because only error() tells a damaged table from one
  // that simply ended.
  return stream->error();
}

TEST(DictionaryTest, DamagedBlocksAreErrorsNotShortStreams) {
  size_t keys = 0;
  {
    // The one-key table with its block marked compressed and 63 bytes long.
    Bytes table = build_void({"a"});
    // The length counts the flag byte at offset 4, so 0x40 = 64 leaves 63 bytes of content. The
    // blocks end at offset 11, only 6 bytes after the flag, so reading the content runs out of
    // data.
    table[0] = 0x40;
    table[4] = 0x01;
    const VoidDictionary dictionary = open_dictionary<VoidSSTable>(table);
    Bytes key;
    const auto found = dictionary.ord_to_term(0, key);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), IoErrorKind::kUnexpectedEof);
    EXPECT_EQ(found.error().text(), "failed to read block content");
    const auto error = stream_error(dictionary, &keys);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(), "failed to read block content");
    EXPECT_EQ(keys, 0u);
  }
  {
    // Two stray bytes between the last block and the index offset.
    const Bytes table = concat({{0x03, 0, 0, 0, 0x00, 0x10, 'a', 0x00, 0x00},
                                Bytes(8, 0),  // fst length
                                footer(9, 1, 3)});
    // The block takes 7 bytes and the index offset is 9, so 2 bytes remain where a 4-byte block
    // length is expected. The key before them is still found, and only a stream that reads on
    // meets the error.
    const VoidDictionary dictionary = open_dictionary<VoidSSTable>(table);
    EXPECT_EQ(term(dictionary, 0), "a");
    const auto error = stream_error(dictionary, &keys);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), IoErrorKind::kUnexpectedEof);
    EXPECT_EQ(error->text(), "failed to read block_len");
    EXPECT_EQ(keys, 1u);
  }
  {
    // A compressed block in the middle of a large table whose frame is damaged.
    const auto words = testing::sorted_words(3000);
    Bytes table = build_void(words);
    const VoidDictionary intact = open_dictionary<VoidSSTable>(table);
    // Blocks are numbered from 0, so two intact blocks come before this one. The address is taken
    // from the undamaged table.
    const BlockAddr block = *intact.sstable_index().get_block(2);
    ASSERT_EQ(table[block.range.start + 4], 1) << "compressed";
    // The frame starts after the 4-byte length and the flag byte. Both stay intact, so the block
    // is still found and the failure comes from its content.
    table[block.range.start + 5] ^= 0xFF;  // the frame's magic number
    const VoidDictionary dictionary = open_dictionary<VoidSSTable>(table);
    Bytes key;
    for (int attempt = 0; attempt < 2; ++attempt) {  // a damaged block is never cached
      ASSERT_FALSE(dictionary.ord_to_term(block.first_ordinal, key).has_value());
    }
    const auto error = stream_error(dictionary, &keys);
    ASSERT_TRUE(error.has_value());
    // The first ordinal of a block equals the number of keys before it, so the stream must deliver
    // all of those and none of the damaged block.
    EXPECT_EQ(keys, block.first_ordinal);
    EXPECT_EQ(term(dictionary, block.first_ordinal - 1), words[block.first_ordinal - 1]);
  }
}

// The number of blocks of `table` and how many are compressed, read from the framing.
std::pair<size_t, size_t> count_blocks(const Bytes& table) {
  size_t blocks = 0;
  size_t compressed = 0;
  // Each step skips the 4-byte length and the bytes it counts, flag included: a block of length 3
  // at 0 puts the next at 7. Only the zero end marker stops the walk, so the table must be well
  // formed.
  for (size_t pos = 0;;) {
    const uint32_t len = common::load_le<uint32_t>(table.data() + pos);
    if (len == 0) break;
    ++blocks;
    compressed += table[pos + 4] == 1;
    pos += 4 + len;
  }
  return {blocks, compressed};
}

// Builds the word list and both tables once for the suite, since 60,000 keys are costly to rebuild
// per test. The tests share them and must not modify them; each opens its own dictionary.
class LargeTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    words_ = new std::vector<std::string>(testing::sorted_words(60'000));
    void_table_ = new Bytes(build_void(*words_));
    range_table_ = new Bytes(build_range(*words_));
  }
  static void TearDownTestSuite() {
    delete words_;
    delete void_table_;
    delete range_table_;
  }

  // The reference answer of a bounded stream: indexes [first, last).
  static std::pair<size_t, size_t> reference(const Bound& lower, const Bound& upper) {
    const auto& w = *words_;
    // std::string compares its characters as unsigned bytes, the same order as the table's keys,
    // and the iterator pair keeps NUL bytes inside a key.
    const auto text = [](const Bound& b) { return std::string(b.key.begin(), b.key.end()); };
    size_t first = 0;
    if (lower.kind == Bound::Kind::kIncluded) {
      // lower_bound finds the first word not less than the key and upper_bound the first one
      // greater. With words b and d, a lower bound of b starts at 0 when included and at 1 when
      // excluded.
      first = std::lower_bound(w.begin(), w.end(), text(lower)) - w.begin();
    } else if (lower.kind == Bound::Kind::kExcluded) {
      first = std::upper_bound(w.begin(), w.end(), text(lower)) - w.begin();
    }
    size_t last = w.size();
    if (upper.kind == Bound::Kind::kIncluded) {
      last = std::upper_bound(w.begin(), w.end(), text(upper)) - w.begin();
    } else if (upper.kind == Bound::Kind::kExcluded) {
      last = std::lower_bound(w.begin(), w.end(), text(upper)) - w.begin();
    }
    // Crossed bounds, such as a lower bound of m with an upper bound of c, put last before first;
    // raising it to first makes the range empty.
    return {first, std::max(first, last)};
  }

  static std::vector<std::string>* words_;
  static Bytes* void_table_;
  static Bytes* range_table_;
};

std::vector<std::string>* LargeTableTest::words_ = nullptr;
Bytes* LargeTableTest::void_table_ = nullptr;
Bytes* LargeTableTest::range_table_ = nullptr;

TEST_F(LargeTableTest, HasManyCompressedBlocksAndTwoIndexGroups) {
  ASSERT_EQ(words_->size(), 60'000u);
  const auto [blocks, compressed] = count_blocks(*void_table_);
  // More than 128 blocks are needed for the index to have a second group, which the lookups around
  // blocks 127 and 128 depend on.
  EXPECT_GT(blocks, 128u);
  EXPECT_GT(compressed, blocks / 2);
  const VoidDictionary dictionary = open_dictionary<VoidSSTable>(*void_table_);
  EXPECT_EQ(dictionary.num_terms(), words_->size());
  // The index must agree with the count taken from the framing: the last block number exists and
  // the one after it does not.
  EXPECT_TRUE(dictionary.sstable_index().get_block(blocks - 1).has_value());
  EXPECT_FALSE(dictionary.sstable_index().get_block(blocks).has_value());
}

TEST_F(LargeTableTest, OrdToTermAgreesWithTheReference) {
  const VoidDictionary dictionary = open_dictionary<VoidSSTable>(*void_table_);
  const uint64_t n = words_->size();
  for (uint64_t ord = 0; ord < n; ord += 31) EXPECT_EQ(term(dictionary, ord), (*words_)[ord]);
  EXPECT_EQ(term(dictionary, n - 1), words_->back());
  // The index answers ordinals past the end with the last block, so the dictionary itself must
  // still report them as absent.
  EXPECT_EQ(term(dictionary, n), std::nullopt);
  EXPECT_EQ(term(dictionary, n + 1000), std::nullopt);
  // Every key of two whole blocks, the first and the last of a group included.
  for (const uint64_t block_id : {127u, 128u}) {
    const BlockAddr block = *dictionary.sstable_index().get_block(block_id);
    // The next block's first ordinal marks where this block ends, so block_id + 1 has to exist as
    // well.
    const BlockAddr next = *dictionary.sstable_index().get_block(block_id + 1);
    for (uint64_t ord = block.first_ordinal; ord < next.first_ordinal; ++ord) {
      EXPECT_EQ(term(dictionary, ord), (*words_)[ord]);
    }
  }
}

TEST_F(LargeTableTest, UnboundedStreamYieldsEveryKeyAndValue) {
  const auto dictionary = open_dictionary<RangeSSTable>(*range_table_);
  auto stream = dictionary.stream();
  ASSERT_TRUE(stream.has_value());
  uint64_t count = 0;
  while (stream->advance()) {
    ASSERT_EQ(stream->term_ord(), count);
    ASSERT_EQ(text_of(stream->key()), (*words_)[count]);
    // The key with ordinal i carries the range [10i, 10i + 10), so a value paired with the wrong
    // key is noticed.
    ASSERT_EQ(stream->value(), (ByteRange{10 * count, 10 * count + 10}));
    ++count;
  }
  EXPECT_FALSE(stream->error().has_value());
  EXPECT_EQ(count, words_->size());
}

TEST_F(LargeTableTest, BoundedStreamsAgreeWithTheReference) {
  const auto dictionary = open_dictionary<RangeSSTable>(*range_table_);
  // A fixed seed gives the same rounds on every run, so a failing round number can be reproduced.
  std::mt19937 rng(11);
  const auto& w = *words_;
  // Bound keys: present keys, keys between two present ones, and keys
  // outside the table; most ranges span up to a few thousand keys, some
  // are anywhere.
  const auto near = [&](size_t i) -> std::string {
    // The index may lie past the end: 59,999 plus an offset of up to 2,999 is clamped to the last
    // word.
    const std::string& k = w[std::min(i, w.size() - 1)];
    switch (rng() % 4) {
      case 0:
        // Appending a NUL gives the smallest string greater than k, so no other key can lie
        // between the two.
        return k + '\0';
      case 1:
        // The prefix has from 1 to k.size() bytes, so it may be the whole key, and k must not be
        // empty.
        return k.substr(0, 1 + rng() % k.size());
      case 2:
        return rng() % 2 ? std::string("") : std::string("zzz");
      default:
        return k;
    }
  };
  const Bound::Kind kinds[] = {Bound::Kind::kUnbounded, Bound::Kind::kIncluded,
                               Bound::Kind::kExcluded};
  for (int round = 0; round < 40; ++round) {
    const size_t at = rng() % w.size();
    const std::string lo = near(at);
    // Every fourth round picks the upper key anywhere, possibly below the lower one, which also
    // tests crossed bounds. The other rounds start from a word at most 2,999 places further on.
    const std::string hi = near(round % 4 == 0 ? rng() % w.size() : at + rng() % 3000);
    Bound lower;
    lower.kind = kinds[rng() % 3];
    if (lower.kind != Bound::Kind::kUnbounded) lower.key = bytes_of(lo);
    Bound upper;
    upper.kind = kinds[rng() % 3];
    if (upper.kind != Bound::Kind::kUnbounded) upper.key = bytes_of(hi);

    // A side that is unbounded gets no call at all, and the calls change the builder in place, so
    // their results are not needed.
    StreamerBuilder<RangeSSTable> builder = dictionary.range();
    if (lower.kind == Bound::Kind::kIncluded) builder.ge(lo);
    if (lower.kind == Bound::Kind::kExcluded) builder.gt(lo);
    if (upper.kind == Bound::Kind::kIncluded) builder.le(hi);
    if (upper.kind == Bound::Kind::kExcluded) builder.lt(hi);
    auto stream = builder.into_stream();
    ASSERT_TRUE(stream.has_value());
    const auto [first, last] = reference(lower, upper);
    size_t i = first;
    while (stream->advance()) {
      // Checked before w[i] is read: last is at most w.size(), so a stream that yields too many
      // keys fails here instead of indexing past the words.
      ASSERT_LT(i, last) << "round " << round;
      ASSERT_EQ(text_of(stream->key()), w[i]) << "round " << round;
      // The ordinal counts from the start of the table, not from the start of the range.
      ASSERT_EQ(stream->term_ord(), i);
      ASSERT_EQ(stream->value(), (ByteRange{10 * i, 10 * i + 10}));
      ++i;
    }
    EXPECT_FALSE(stream->error().has_value());
    // The loop alone would accept a stream that stops early; this check requires it to reach the
    // end of the reference range.
    EXPECT_EQ(i, last) << "round " << round << ": [" << lo << ", " << hi << ")";
  }
}

TEST_F(LargeTableTest, LookupsFindEachKeyWithItsOrdinal) {
  const VoidDictionary dictionary = open_dictionary<VoidSSTable>(*void_table_);
  for (size_t i = 0; i < words_->size(); i += 97) {
    const std::string& key = (*words_)[i];
    // Equal inclusive bounds make the stream a lookup of one key: it yields that key once, with
    // its ordinal in the whole table, and then ends.
    auto stream = dictionary.range().ge(key).le(key).into_stream();
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(stream->advance()) << key;
    EXPECT_EQ(text_of(stream->key()), key);
    EXPECT_EQ(stream->term_ord(), i);
    EXPECT_FALSE(stream->advance());
    // A key just after it is absent: its range is empty.
    auto absent = dictionary.range().ge(key + '\0').le(key + '\0').into_stream();
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->advance());
    EXPECT_FALSE(absent->error().has_value());
  }
}

TEST(DictionaryTest, OpensFromAFileSliceWithinALargerFile) {
  // A table inside a column file: bytes before and after it are not its own.
  const Bytes table = build_void({"x", "y"});
  // The filler is not zero, so reading it as part of the footer or a block would show. Offsets in
  // the footer count from the start of the table, not of the file.
  const Bytes file = concat({Bytes(5, 0xAB), table, Bytes(3, 0xCD)});
  // The arguments are start and end offsets, not a start and a length.
  const common::FileSlice slice =
      common::FileSlice(OwnedBytes::copy_from(file)).slice(5, 5 + table.size());
  auto dictionary = VoidDictionary::open(slice);
  ASSERT_TRUE(dictionary.has_value());
  EXPECT_EQ(term(*dictionary, 1), "y");
}

}  // namespace
}  // namespace skelvan::sstable
