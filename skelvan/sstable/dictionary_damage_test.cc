// Damaged tables: every cut, flipped or overwritten variant of a sound table
// opens to an error or reads to some end, through lookups by ordinal, index
// lookups and streams, in each index form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/sstable/test_util.h"

namespace skelvan::sstable {
namespace {

using testing::Bytes;

// Reads everything the table at `bytes` holds; errors are fine, crashes and
// endless loops are not.
template <class S>
void read_all(std::span<const uint8_t> bytes, const std::vector<std::string>& probes) {
  auto dictionary = Dictionary<S>::from_bytes(OwnedBytes::copy_from(bytes));
  if (!dictionary) return;
  // Ordinals spread over the table and past its end; the footer's key count
  // may itself be damaged.
  std::vector<uint8_t> key;
  const uint64_t n = dictionary->num_terms();
  for (const uint64_t ord : {uint64_t{0}, uint64_t{1}, n / 3, n / 2, n - 1, n, n + 1, ~uint64_t{0}}) {
    (void)dictionary->ord_to_term(ord, key);
  }
  for (const std::string& probe : probes) {
    (void)dictionary->sstable_index().get_block_with_key(fst::key_bytes(probe));
  }
  auto drain = [](IoResult<Streamer<S>> stream) {
    if (!stream) return;
    while (stream->advance()) {
      (void)stream->key();
      (void)stream->value();
    }
  };
  drain(dictionary->stream());
  for (const std::string& probe : probes) {
    drain(dictionary->range().gt(probe).le(probe + "zz").into_stream());
  }
  drain(dictionary->range().ge(probes[1]).into_stream());
}

// Fewer variants of the larger tables keep the test quick under the
// sanitizers, where each damaged zstd frame costs a large buffer.
template <class S>
void damage(const Bytes& good, uint64_t seed, const std::vector<std::string>& probes) {
  ASSERT_TRUE((Dictionary<S>::from_bytes(OwnedBytes::copy_from(good))));
  const bool large = good.size() > 1000;
  skelvan::testing::DamagePlan plan;
  plan.seed = seed;
  plan.truncations = large ? 150 : 300;
  plan.flips = large ? 300 : 600;
  plan.overwrites = large ? 150 : 300;
  skelvan::testing::for_each_damage(good, plan, [&](std::span<const uint8_t> bytes,
                                                    const std::string& what) {
    SCOPED_TRACE(what);
    read_all<S>(bytes, probes);
  });
}

TEST(DictionaryDamageTest, DamagedTablesAreErrorsOrResults) {
  // Enough keys for several blocks, some compressed, and a version-3 index.
  const std::vector<std::string> words = testing::sorted_words(700);
  const std::vector<std::string> probes = {"", words[5], words[600], "linkz", "zzz"};
  {
    SCOPED_TRACE("void table, indexed");
    damage<VoidSSTable>(testing::build_void(words), 1, probes);
  }
  {
    SCOPED_TRACE("range table, indexed");
    damage<RangeSSTable>(testing::build_range(words), 2, probes);
  }
  {
    SCOPED_TRACE("one block, no index");
    damage<RangeSSTable>(testing::build_range({"a", "ab", "b", "cat"}), 3, {"", "ab", "c"});
  }
  {
    SCOPED_TRACE("version 2");
    damage<VoidSSTable>(testing::version2_table(), 4, {"", "b", "c", "e"});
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
    const Bytes table = testing::concat(
        {data, Bytes(4, 0), Bytes(8, 0), testing::footer(index_offset, rng.below(40), 3)});
    SCOPED_TRACE(round);
    read_all<VoidSSTable>(table, probes);
    read_all<RangeSSTable>(table, probes);
  }
}

}  // namespace
}  // namespace skelvan::sstable
