// Damaged transducers: every cut, flipped or overwritten variant of a sound
// one opens to an error or reads to some end, through lookups and streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/fst/map.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::Bytes;

// Keys that make every node encoding: one-transition nodes with common and
// other inputs, small any-transition nodes, and one with more than 32
// transitions (a version-2 index); outputs of one to eight bytes.
std::vector<std::pair<std::string, std::uint64_t>> sample_entries() {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  entries.emplace_back("", 7);
  for (int c = 0; c < 40; ++c) {
    entries.emplace_back(std::string("a") + static_cast<char>('0' + c), std::uint64_t{1} << c);
  }
  for (const char* word : {"cat", "cats", "dog", "dogs", "door", "zebra"}) {
    entries.emplace_back(word, 3);
  }
  entries.emplace_back(std::string("\x80\x81\xfe", 3), 0xFFFFFFFFFFFFull);
  entries.emplace_back(std::string("\xff\x00\x01", 3), 1);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Reads everything a transducer holds: each sample key, every key of a full
// stream, and a bounded stream; stops a stream after far more items than the
// transducer was built with, since damage may join paths into many more.
void read_all(const Fst& fst, const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  for (const auto& [key, value] : entries) {
    (void)fst.get(key);
    (void)fst.contains_key(testing::span_of(key));
  }
  (void)fst.get("a5x");
  (void)fst.empty_final_output();
  const Map map(fst);
  constexpr int kMaxItems = 100000;
  {
    auto stream = map.stream();
    int items = 0;
    while (stream.next() && ++items < kMaxItems) {
    }
  }
  {
    auto stream = map.range().ge("a3").lt("dog").into_stream();
    int items = 0;
    while (stream.next() && ++items < kMaxItems) {
    }
  }
  {
    auto stream = map.range().gt("cat").le("zz").into_stream();
    int items = 0;
    while (stream.next() && ++items < kMaxItems) {
    }
  }
}

TEST(FstDamageTest, DamagedBytesAreErrorsOrResults) {
  const auto entries = sample_entries();
  for (const std::uint8_t version : {2, 1}) {
    Bytes good = testing::build(entries);
    good[0] = version;
    ASSERT_TRUE(Fst::open(good));
    skelvan::testing::DamagePlan plan;
    plan.seed = version;
    plan.flips = 1500;
    plan.overwrites = 500;
    skelvan::testing::for_each_damage(good, plan, [&](std::span<const std::uint8_t> bytes,
                                                      const std::string& what) {
      SCOPED_TRACE(what);
      auto fst = Fst::open(Bytes(bytes.begin(), bytes.end()));
      if (fst) read_all(*fst, entries);
    });
  }
}

// Transducers whose node area is random bytes: a sound header and footer,
// the root anywhere in or near the bytes. Reaches node encodings that
// damage to a sound transducer rarely makes.
TEST(FstDamageTest, RandomNodeBytesAreErrorsOrResults) {
  const auto entries = sample_entries();
  skelvan::testing::DamageRng rng(3);
  for (int round = 0; round < 3000; ++round) {
    Bytes nodes(rng.below(400));
    for (std::uint8_t& b : nodes) b = rng.byte();
    const std::uint64_t size = 32 + nodes.size();
    const std::uint64_t root = rng.below(size + 8);
    Bytes bytes = testing::assemble(nodes, rng.below(100), root, 1 + rng.below(2));
    SCOPED_TRACE(round);
    auto fst = Fst::open(std::move(bytes));
    if (fst) read_all(*fst, entries);
  }
}

}  // namespace
}  // namespace skelvan::fst
