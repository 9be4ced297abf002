// Damaged transducers: every cut, flipped or overwritten variant of a sound
// one opens to an error or reads to some end, through lookups and streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/fst/frontier_walk.h"
#include "skelvan/fst/map.h"
#include "skelvan/fst/test_util.h"
#include "skelvan/fst/union.h"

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

// Drains `stream` and gives how many keys it yielded; every stream ends,
// whatever the damage, and none yields more keys than the footer counts.
template <class S>
std::uint64_t drain(S&& stream, const Fst& fst) {
  std::uint64_t items = 0;
  while (stream.next()) ++items;
  EXPECT_LE(items, fst.len());
  return items;
}

// Reads everything a transducer holds: each sample key, every key of a full
// stream (all the footer counts, or an error), bounded streams and a union.
void read_all(const Fst& fst, const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  for (const auto& [key, value] : entries) {
    (void)fst.get(key);
    (void)fst.contains_key(testing::span_of(key));
  }
  (void)fst.get("a5x");
  (void)fst.empty_final_output();
  const Map map(fst);
  {
    auto stream = map.stream();
    const std::uint64_t items = drain(stream, fst);
    EXPECT_TRUE(stream.error().has_value() || items == fst.len()) << items << " of " << fst.len();
  }
  drain(map.range().ge("a3").lt("dog").into_stream(), fst);
  drain(map.range().gt("cat").le("zz").into_stream(), fst);
  Union u = OpBuilder().push(map.stream()).push(map.range().ge("d").into_stream()).into_union();
  while (u.next()) {
  }
  for (const char* prefix : {"", "a", "do"}) {
    std::uint64_t found = 0;
    const auto walked = walk_frontier(fst, AlwaysMatch{}, testing::span_of(prefix),
                                      [&](std::uint64_t) { return ++found <= fst.len(); });
    EXPECT_LE(found, fst.len());
    (void)walked;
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
    skelvan::testing::for_each_damage(
        good, plan, [&](std::span<const std::uint8_t> bytes, const std::string& what) {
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

TEST(FstDamageTest, WholeStreamShortOfTheFooterCountIsDamage) {
  Bytes bytes = testing::build({{"cat", 5}, {"cats", 8}, {"dog", 2}});
  bytes[bytes.size() - 16] = 4;  // the footer counts a key the nodes lack
  const Map map = testing::open_map(bytes);
  auto whole = map.stream();
  EXPECT_EQ(drain(whole, map.as_fst()), 3u);
  ASSERT_TRUE(whole.error().has_value());
  EXPECT_EQ(whole.error()->fst().kind(), raw::Error::Kind::kDamaged);
  // A bounded stream cannot know how many keys lie outside its bounds.
  auto bounded = map.range().ge("c").into_stream();
  EXPECT_EQ(testing::collect(bounded).size(), 3u);
}

// Accepts nothing but never gives up on a path: a stream under it visits
// every path of the transducer.
struct MatchesNothing {
  using State = int;
  State start() const { return 0; }
  State accept(State s, std::uint8_t) const { return s; }
  bool is_match(State) const { return false; }
  bool may_match(State) const { return true; }
};

TEST(FstDamageTest, SoundChainStreamsEveryKey) {
  constexpr int kLevels = 16;
  const Map map =
      testing::open_map(testing::two_way_chain(kLevels, false, std::uint64_t{1} << kLevels));
  auto stream = map.stream();
  std::uint64_t keys = 0;
  while (auto item = stream.next()) {
    ASSERT_EQ(item->key.size(), static_cast<std::size_t>(kLevels));
    ++keys;
  }
  EXPECT_FALSE(stream.error().has_value());
  EXPECT_EQ(keys, map.len());
}

// Paths joined into 2^48 dead ends, or into 2^48 keys that a footer counting
// one key and an automaton that accepts nothing never stop: each walk ends
// with the damage error once it has taken more steps than the transducer's
// bytes and key count allow.
TEST(FstDamageTest, WalksOverJoinedPathsEndWithTheDamageError) {
  constexpr int kLevels = 48;
  {
    SCOPED_TRACE("dead ends");
    const Map map = testing::open_map(testing::two_way_chain(kLevels, true, 1));
    auto stream = map.stream();
    EXPECT_FALSE(stream.next().has_value());
    ASSERT_TRUE(stream.error().has_value());
    EXPECT_EQ(stream.error()->fst().kind(), raw::Error::Kind::kDamaged);
  }
  {
    SCOPED_TRACE("an automaton that accepts nothing");
    const Map map = testing::open_map(testing::two_way_chain(kLevels, false, 1));
    auto stream = map.search(MatchesNothing{}).into_stream();
    EXPECT_FALSE(stream.next().has_value());
    ASSERT_TRUE(stream.error().has_value());
    EXPECT_EQ(stream.error()->fst().kind(), raw::Error::Kind::kDamaged);
  }
  for (const bool dead_ends : {true, false}) {
    SCOPED_TRACE(dead_ends ? "a breadth-first walk over dead ends" : "a breadth-first walk");
    const Map map = testing::open_map(testing::two_way_chain(kLevels, dead_ends, 1));
    uint64_t found = 0;
    auto walked = walk_frontier(map.as_fst(), MatchesNothing{}, {}, [&](std::uint64_t) {
      ++found;
      return true;
    });
    EXPECT_EQ(found, 0u);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().fst().kind(), raw::Error::Kind::kDamaged);
  }
  {
    SCOPED_TRACE("a union");
    const Map map = testing::open_map(testing::two_way_chain(kLevels, true, 1));
    Union u = OpBuilder().push(map.stream()).push(map.range().ge("b").into_stream()).into_union();
    EXPECT_FALSE(u.next().has_value());
    EXPECT_TRUE(u.error().has_value());
  }
}

}  // namespace
}  // namespace skelvan::fst
