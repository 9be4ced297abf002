// Damaged tables: every cut, flipped or overwritten variant of a sound table
// opens to an error or reads to some end, through lookups by ordinal, index
// lookups and streams, in each index form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/sstable/test_util.h"

namespace skelvan::sstable {
namespace {

using testing::Bytes;

bool is_corruption(const IoError& error) {
  return error.kind() == IoErrorKind::kInvalidData && error.text() == "SSTable corruption";
}

// Drains `stream` and gives how many keys it yielded.
template <class S>
uint64_t drain(Streamer<S>& stream) {
  uint64_t keys = 0;
  while (stream.advance()) {
    (void)stream.key();
    (void)stream.value();
    ++keys;
  }
  return keys;
}

// Reads everything the table at `bytes` holds, made from `num_keys` keys:
// a stream of every key gives them all or ends with an error, and while the
// footer still counts them, every ordinal gives its key or an error, never
// "no such key".
template <class S>
void read_all(std::span<const uint8_t> bytes, const std::vector<std::string>& probes,
              uint64_t num_keys) {
  auto dictionary = Dictionary<S>::from_bytes(OwnedBytes::copy_from(bytes));
  if (!dictionary) return;
  if (auto whole = dictionary->stream()) {
    const uint64_t keys = drain(*whole);
    EXPECT_TRUE(whole->error().has_value() || keys == num_keys) << keys << " of " << num_keys;
  }
  // Ordinals spread over the table and past its end; the footer's key count
  // may itself be damaged.
  std::vector<uint8_t> key;
  const uint64_t n = dictionary->num_terms();
  for (const uint64_t ord :
       {uint64_t{0}, uint64_t{1}, n / 3, n / 2, n - 1, n, n + 1, ~uint64_t{0}}) {
    const IoResult<bool> found = dictionary->ord_to_term(ord, key);
    if (n == num_keys && ord < n) {
      EXPECT_TRUE(!found || *found) << "ordinal " << ord;
    }
  }
  for (const std::string& probe : probes) {
    (void)dictionary->sstable_index().get_block_with_key(fst::key_bytes(probe));
  }
  for (const std::string& probe : probes) {
    if (auto stream = dictionary->range().gt(probe).le(probe + "zz").into_stream()) drain(*stream);
  }
  if (auto stream = dictionary->range().ge(probes[1]).into_stream()) drain(*stream);
}

// Fewer variants of the larger tables keep the test quick under the
// sanitizers, where each damaged zstd frame costs a large buffer.
template <class S>
void damage(const Bytes& good, uint64_t seed, const std::vector<std::string>& probes,
            uint64_t num_keys) {
  ASSERT_TRUE((Dictionary<S>::from_bytes(OwnedBytes::copy_from(good))));
  const bool large = good.size() > 1000;
  skelvan::testing::DamagePlan plan;
  plan.seed = seed;
  plan.truncations = large ? 150 : 300;
  plan.flips = large ? 300 : 600;
  plan.overwrites = large ? 150 : 300;
  skelvan::testing::for_each_damage(good, plan,
                                    [&](std::span<const uint8_t> bytes, const std::string& what) {
                                      SCOPED_TRACE(what);
                                      read_all<S>(bytes, probes, num_keys);
                                    });
}

TEST(DictionaryDamageTest, DamagedTablesAreErrorsOrResults) {
  // Enough keys for several blocks, some compressed, and a version-3 index.
  const std::vector<std::string> words = testing::sorted_words(700);
  const std::vector<std::string> probes = {"", words[5], words[600], "linkz", "zzz"};
  {
    SCOPED_TRACE("void table, indexed");
    damage<VoidSSTable>(testing::build_void(words), 1, probes, words.size());
  }
  {
    SCOPED_TRACE("range table, indexed");
    damage<RangeSSTable>(testing::build_range(words), 2, probes, words.size());
  }
  {
    SCOPED_TRACE("one block, no index");
    damage<RangeSSTable>(testing::build_range({"a", "ab", "b", "cat"}), 3, {"", "ab", "c"}, 4);
  }
  {
    SCOPED_TRACE("version 2");
    damage<VoidSSTable>(testing::version2_table(), 4, {"", "b", "c", "e"}, 4);
  }
}

// Tables of one or two stored blocks of random payload (value block and key
// deltas of any shape) behind sound framing, a single-block index and a
// sound footer.
TEST(DictionaryDamageTest, RandomBlockPayloadsAreErrorsOrResults) {
  skelvan::testing::DamageRng rng(5);
  const std::vector<std::string> probes = {"", "a", "m"};
  for (int round = 0; round < 1500; ++round) {
    Bytes data;
    const size_t blocks = 1 + rng.below(2);
    for (size_t b = 0; b < blocks; ++b) {
      Bytes payload(rng.below(60));
      for (uint8_t& byte : payload) {
        byte = rng.below(2) == 0 ? static_cast<uint8_t>(rng.below(0x40)) : rng.byte();
      }
      const Bytes framing = {static_cast<uint8_t>(payload.size() + 1), 0, 0, 0, 0};
      data = testing::concat({data, framing, payload});
    }
    const uint64_t index_offset = data.size() + 4;
    const uint64_t num_keys = rng.below(40);
    const Bytes table = testing::concat(
        {data, Bytes(4, 0), Bytes(8, 0), testing::footer(index_offset, num_keys, 3)});
    SCOPED_TRACE(round);
    read_all<VoidSSTable>(table, probes, num_keys);
    read_all<RangeSSTable>(table, probes, num_keys);
  }
}

// A block length of 0 after the first block reads as the end of the
// blocks: the keys from there on would be lost without a word.
TEST(DictionaryDamageTest, EndMarkerBeforeTheLastBlockIsCorruption) {
  const std::vector<std::string> words = testing::sorted_words(3000);
  Bytes table = testing::build_void(words);
  const std::optional<BlockAddr> block =
      testing::open_dictionary<VoidSSTable>(table).sstable_index().get_block(2);
  ASSERT_TRUE(block.has_value());
  std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(block->range.start), 4, 0);
  const auto dictionary = testing::open_dictionary<VoidSSTable>(table);

  auto stream = dictionary.stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(drain(*stream), block->first_ordinal);
  ASSERT_TRUE(stream->error().has_value());
  EXPECT_TRUE(is_corruption(*stream->error())) << stream->error()->debug_string();

  std::vector<uint8_t> key;
  EXPECT_EQ(dictionary.ord_to_term(block->first_ordinal - 1, key), true);
  const IoResult<bool> lost = dictionary.ord_to_term(block->first_ordinal, key);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(is_corruption(lost.error())) << lost.error().debug_string();
}

// The footer's key count against the keys the blocks hold, for a table with
// an index and for one of a single block.
TEST(DictionaryDamageTest, KeysShortOfOrBeyondTheFooterCountAreCorruption) {
  const std::vector<std::vector<std::string>> tables = {testing::sorted_words(700),
                                                        {"a", "ab", "b"}};
  for (const std::vector<std::string>& words : tables) {
    const uint64_t n = words.size();
    for (const uint64_t count : {n + 1, n - 1}) {
      SCOPED_TRACE(::testing::Message() << n << " keys, footer " << count);
      Bytes table = testing::build_void(words);
      common::store_le(count, table.data() + table.size() - 12);
      const auto dictionary = testing::open_dictionary<VoidSSTable>(table);
      auto stream = dictionary.stream();
      ASSERT_TRUE(stream.has_value());
      EXPECT_EQ(drain(*stream), std::min(n, count));
      ASSERT_TRUE(stream->error().has_value());
      EXPECT_TRUE(is_corruption(*stream->error())) << stream->error()->debug_string();
      std::vector<uint8_t> key;
      const IoResult<bool> found = dictionary.ord_to_term(count - 1, key);
      if (count > n) {
        ASSERT_FALSE(found.has_value());
        EXPECT_TRUE(is_corruption(found.error())) << found.error().debug_string();
      }
    }
  }
}

}  // namespace
}  // namespace skelvan::sstable
