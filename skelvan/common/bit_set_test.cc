/*
 * Checks both bit sets against each other and against literal bytes. A BitSet is filled,
 * serialized into memory and opened again as a ReadOnlyBitSet, whose ids, counts and words are
 * then compared with the source set or with a plain list. Damaged bodies are built by hand, since
 * a BitSet keeps the bits above max_value clear. Random fills use fixed seeds, so a failing case
 * comes back on the next run.
 */
#include "skelvan/common/bit_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "skelvan/common/buf_writer.h"

namespace skelvan::common {
namespace {

using Bytes = std::vector<uint8_t>;
using ownedbytes::OwnedBytes;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so fit
// only void functions.
Bytes serialized(const BitSet& set) {
  VecWriter out;
  EXPECT_TRUE(set.serialize(out).has_value());
  return out.take();
}

// Goes through the real byte format, so each test using it also covers serialize and open. The
// result reads from the serialized bytes, not from `set`, which may therefore be a temporary.
ReadOnlyBitSet read_only(const BitSet& set) {
  auto opened = ReadOnlyBitSet::open(OwnedBytes::from_vec(serialized(set)));
  EXPECT_TRUE(opened.has_value());
  return std::move(opened).value();
}

std::vector<uint32_t> ids_of(const ReadOnlyBitSet& set) {
  std::vector<uint32_t> ids;
  for (uint32_t id : set.iter()) ids.push_back(id);
  return ids;
}

TEST(BitSet, WordCounts) {
  EXPECT_EQ(BitSet::with_max_value(0).num_buckets(), 0u);
  EXPECT_EQ(BitSet::with_max_value(64).num_buckets(), 1u);
  EXPECT_EQ(BitSet::with_max_value(65).num_buckets(), 2u);
  EXPECT_EQ(BitSet::with_max_value(65).len(), 0u);
}

TEST(BitSet, FullSetsClearTheBitsAboveMaxValue) {
  const BitSet full70 = BitSet::with_max_value_and_full(70);
  ASSERT_EQ(full70.num_buckets(), 2u);
  // 70 % 64 is 6, so the last word is masked to (1 << 6) - 1 = 0x3f. For 128 the remainder is 0
  // and the last word must stay whole.
  EXPECT_EQ(full70.tinyset(0), ~uint64_t{0});
  EXPECT_EQ(full70.tinyset(1), 0x3fu);
  EXPECT_EQ(full70.len(), 70u);
  const BitSet full128 = BitSet::with_max_value_and_full(128);
  EXPECT_EQ(full128.tinyset(0), ~uint64_t{0});
  EXPECT_EQ(full128.tinyset(1), ~uint64_t{0});
  EXPECT_EQ(full128.len(), 128u);
  EXPECT_EQ(BitSet::with_max_value_and_full(0).len(), 0u);
}

TEST(BitSet, InsertAndRemoveKeepTheCount) {
  BitSet set = BitSet::with_max_value(200);
  set.insert(5);
  // A repeated insert finds the bit already set and adds 0 to the count; removing the absent id 6
  // likewise subtracts 0.
  set.insert(5);
  EXPECT_EQ(set.len(), 1u);
  set.remove(6);
  EXPECT_EQ(set.len(), 1u);
  set.insert(199);
  set.insert(64);
  EXPECT_TRUE(set.contains(199));
  EXPECT_TRUE(set.contains(64));
  EXPECT_FALSE(set.contains(63));
  EXPECT_EQ(set.len(), 3u);
  set.remove(5);
  EXPECT_FALSE(set.contains(5));
  EXPECT_EQ(set.len(), 2u);
  // Id 64 is bit 0 of word 1, and 199 lies in word 3, so word 1 holds exactly the value 1.
  EXPECT_EQ(set.tinyset(1), 1u);
}

// Sets of 0 to 9 words, so that every remainder of the count's four-word
// steps is met, each filled at random: from_words counts what inserting
// the same ids one by one counts.
TEST(BitSet, FromWordsCountsEverySetBit) {
  std::mt19937_64 random(17);
  // Steps of 23 are shorter than a word, so no word count from 0 to 9 is skipped; the last
  // max_value reached is 575, which takes 9 words.
  for (uint32_t max_value = 0; max_value <= 9 * 64; max_value += 23) {
    std::vector<uint64_t> words(num_bit_set_words(max_value));
    BitSet inserted = BitSet::with_max_value(max_value);
    for (uint32_t id = 0; id < max_value; ++id) {
      if (random() % 3 != 0) continue;
      words[id / 64] |= uint64_t{1} << (id % 64);
      inserted.insert(id);
    }
    const BitSet counted = BitSet::from_words(std::move(words), max_value);
    EXPECT_EQ(counted.len(), inserted.len()) << "max_value " << max_value;
  }
  const BitSet full = BitSet::from_words(std::vector<uint64_t>(9, ~uint64_t{0}), 9 * 64);
  EXPECT_EQ(full.len(), 9u * 64u);
}

// A set made from words is counted when first sized: ids inserted and
// removed before that are counted with the others, and after it they keep
// the count as on any set.
TEST(BitSet, FromWordsCountsWhatChangedBeforeTheFirstCount) {
  // Each call returns a fresh set that is still uncounted, so the changes below run before any
  // count exists.
  const auto made = [] {
    std::vector<uint64_t> words(3, 0);
    words[0] = 0b1011;       // ids 0, 1, 3
    words[2] = uint64_t{1};  // id 128
    return BitSet::from_words(std::move(words), 150);
  };
  BitSet changed = made();
  changed.insert(2);
  changed.insert(3);  // already set
  changed.remove(128);
  changed.remove(100);  // never set
  // is_empty() asks len(), which triggers the one count here: ids 0, 1, 2 and 3. From then on
  // insert and remove adjust the stored number, so adding 149 and removing 0 leaves it at 4.
  EXPECT_FALSE(changed.is_empty());
  EXPECT_EQ(changed.len(), 4u);
  changed.insert(149);
  changed.remove(0);
  EXPECT_EQ(changed.len(), 4u);

  BitSet emptied = made();
  for (const uint32_t id : {0u, 1u, 3u, 128u}) emptied.remove(id);
  EXPECT_TRUE(emptied.is_empty());
  EXPECT_TRUE(BitSet::from_words(std::vector<uint64_t>(3, 0), 150).is_empty());
}

TEST(BitSet, FirstNonEmptyBucket) {
  BitSet set = BitSet::with_max_value(64 * 5);
  set.insert(64 * 3 + 7);
  EXPECT_EQ(set.first_non_empty_bucket(0), 3u);
  EXPECT_EQ(set.first_non_empty_bucket(3), 3u);
  EXPECT_EQ(set.first_non_empty_bucket(4), std::nullopt);
  // A start equal to the word count is allowed and finds nothing, so a caller may step one past
  // the last bucket it found; 6 would abort.
  EXPECT_EQ(set.first_non_empty_bucket(5), std::nullopt);  // at the number of words
}

TEST(BitSet, TheDeletesFileBody) {
  // max_value 70, every id alive: the header, a word of ones, then 0x3f.
  const Bytes want = {0x46, 0x00, 0x00, 0x00,                           // 70
                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,   // ids 0-63
                      0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // ids 64-69
  EXPECT_EQ(serialized(BitSet::with_max_value_and_full(70)), want);

  BitSet some = BitSet::with_max_value(70);
  some.insert(0);
  some.insert(9);
  some.insert(65);
  // Id 0 is bit 0 of the first word byte (0x01), id 9 is bit 1 of the second (0x02), and id 65 is
  // bit 1 of word 1, whose lowest byte sits at offset 12.
  const Bytes want_some = {0x46, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(serialized(some), want_some);
  EXPECT_EQ(serialized(BitSet::with_max_value(0)), (Bytes{0, 0, 0, 0}));
}

TEST(BitSet, SerializeFlushesThroughTheBuffer) {
  VecWriter file;
  BufWriter<VecWriter*> buffered(&file);
  // 100,000 ids take 1563 words, written as three chunks of 4096 bytes and one of 216. With the
  // default 8192-byte buffer the last 216 bytes are still waiting when the loop ends, so only the
  // final flush brings the file to its full size.
  ASSERT_TRUE(BitSet::with_max_value_and_full(100'000).serialize(buffered).has_value());
  EXPECT_EQ(buffered.buffered(), 0u);
  EXPECT_EQ(file.bytes().size(), 4 + 8 * num_bit_set_words(100'000));
}

TEST(ReadOnlyBitSet, ReadsWhatBitSetWrote) {
  std::mt19937 rng(3);
  for (uint32_t max_value : {0u, 1u, 63u, 64u, 65u, 1000u, 4097u}) {
    BitSet set = BitSet::with_max_value(max_value);
    std::set<uint32_t> want;
    // The max_value > 0 test must come first: it keeps the modulo below from dividing by zero.
    // Draws may repeat, which is why the expected length is want.size() and not the number of
    // draws.
    for (uint32_t i = 0; max_value > 0 && i < max_value / 3 + 1; ++i) {
      const uint32_t id = rng() % max_value;
      set.insert(id);
      want.insert(id);
    }
    const ReadOnlyBitSet ro = read_only(set);
    EXPECT_EQ(ro.max_value(), max_value);
    EXPECT_EQ(ro.len(), want.size());
    EXPECT_EQ(ids_of(ro), std::vector<uint32_t>(want.begin(), want.end()));
    for (uint32_t id = 0; id < max_value; ++id) EXPECT_EQ(ro.contains(id), want.contains(id));
    size_t words = 0;
    for (uint64_t word : ro.iter_tinysets()) EXPECT_EQ(word, set.tinyset(words++));
    EXPECT_EQ(words, set.num_buckets());
  }
}

TEST(ReadOnlyBitSet, FullSetOf70YieldsZeroTo69) {
  const ReadOnlyBitSet ro = read_only(BitSet::with_max_value_and_full(70));
  std::vector<uint32_t> want(70);
  for (uint32_t i = 0; i < 70; ++i) want[i] = i;
  EXPECT_EQ(ids_of(ro), want);
  EXPECT_EQ(ro.len(), 70u);
}

TEST(ReadOnlyBitSet, DamagedBodies) {
  // Too short for the header, or words that are not whole.
  for (Bytes bytes : {Bytes{}, Bytes{0x46, 0, 0}, Bytes{0x46, 0, 0, 0, 0xff}}) {
    // The first two inputs fail the header check; the third passes it but leaves one byte, which
    // is not a multiple of 8.
    auto opened = ReadOnlyBitSet::open(OwnedBytes::from_vec(bytes));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), IoErrorKind::kInvalidData);
  }
  // Only a header: no words, whatever max_value says.
  auto headless = ReadOnlyBitSet::open(OwnedBytes::from_vec({0x46, 0, 0, 0}));
  ASSERT_TRUE(headless.has_value());
  EXPECT_EQ(headless->num_words(), 0u);
  EXPECT_EQ(headless->len(), 0u);
  // Id 3 is below max_value 70, so it is the check against the word count that answers false here.
  EXPECT_FALSE(headless->contains(3));
  EXPECT_TRUE(ids_of(*headless).empty());

  // max_value 70 but every bit of both words set: nothing at or above 70
  // is yielded or counted.
  Bytes bytes = {0x46, 0, 0, 0};
  bytes.resize(4 + 16 + 8, 0xff);  // and a third word beyond max_value
  auto over = ReadOnlyBitSet::open(OwnedBytes::from_vec(bytes));
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(ids_of(*over).size(), 70u);
  EXPECT_EQ(ids_of(*over).back(), 69u);
  EXPECT_EQ(over->len(), 70u);
  EXPECT_FALSE(over->contains(70));
  // Id 150 falls in the third word, which is present with its bit set, so only the comparison with
  // max_value rejects it.
  EXPECT_FALSE(over->contains(150));
}

TEST(ReadOnlyBitSet, Intersections) {
  BitSet only3 = BitSet::with_max_value(70);
  only3.insert(3);
  const ReadOnlyBitSet ro3 = read_only(only3);

  BitSet full = BitSet::with_max_value_and_full(70);
  full.intersect_update(ro3);
  EXPECT_EQ(full.len(), 1u);
  EXPECT_TRUE(full.contains(3));
  EXPECT_FALSE(full.contains(4));

  const ReadOnlyBitSet both =
      intersect_bitsets(read_only(BitSet::with_max_value_and_full(70)), ro3);
  EXPECT_EQ(both.max_value(), 70u);
  EXPECT_EQ(ids_of(both), (std::vector<uint32_t>{3}));
  EXPECT_EQ(both.len(), 1u);

  // A shorter other set: the extra words stay and are counted.
  BitSet wide = BitSet::with_max_value_and_full(200);
  wide.intersect_update(ro3);
  // 200 ids take 4 words and ro3 has 2. The first two are ANDed down to id 3, while words 2 and 3
  // keep ids 128 to 199, giving 1 + 72 = 73.
  EXPECT_EQ(wide.len(), 1u + (200 - 128));
}

TEST(ReadOnlyBitSet, SharesTheFileBytes) {
  OwnedBytes file = OwnedBytes::from_vec(serialized(BitSet::with_max_value_and_full(640)));
  auto ro = ReadOnlyBitSet::open(file);
  ASSERT_TRUE(ro.has_value());
  // Equal addresses show that opening copies no words: they start right after the 4-byte header of
  // the same buffer.
  EXPECT_EQ(ro->word_bytes().data(), file.data() + 4);
}

static_assert(std::input_iterator<ReadOnlyBitSet::Iter>);

using BitSetDeathTest = ::testing::Test;

TEST_F(BitSetDeathTest, CallerFaultsStopTheProgram) {
  BitSet set = BitSet::with_max_value(70);
  EXPECT_DEATH(set.insert(70), "id out of range");
  EXPECT_DEATH(set.remove(128), "id out of range");
  // contains() checks only the word index, so with two words ids 70 to 127 return false and 128 is
  // the first to abort, whereas insert() already stops at 70.
  EXPECT_DEATH(set.contains(128), "id out of range");
  EXPECT_DEATH(set.first_non_empty_bucket(3), "bucket out of range");
  const ReadOnlyBitSet a = read_only(BitSet::with_max_value(70));
  const ReadOnlyBitSet b = read_only(BitSet::with_max_value(64));
  // The sets differ in word count too (2 and 1), but max_value is compared first, so its message
  // is the one expected.
  EXPECT_DEATH(intersect_bitsets(a, b), "max_value 70 != 64");
}

}  // namespace
}  // namespace skelvan::common
