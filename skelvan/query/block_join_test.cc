// The block walk against the stepped walk of the same scorer: random
// intersections of unions, leaves and exclusions over several windows give
// the same documents and the same scores to the last bit, from the start
// or from a document part-way, with and without pruning, one by one or a
// window's block at a time (a union alone too), with or without scores, whether a union that does
// not lead drains its members or seeks them to the candidates, and with
// ranges of a column's values tested at the candidates; shapes the walk
// does not gain on are left untouched; a member's damage is reported.
#include "skelvan/query/block_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "skelvan/collector/top_n_computer.h"
#include "skelvan/columnar/column.h"
#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/exclusion.h"
#include "skelvan/query/intersection.h"
#include "skelvan/query/range_doc_set.h"
#include "skelvan/query/test_scorers.h"
#include "skelvan/query/union_scorer.h"

namespace skelvan::query {
namespace {

using namespace testing;  // NOLINT: the test scorers
using Boxed = std::unique_ptr<Scorer>;
using SummingUnion = Union<Boxed, SumWithCoordsCombiner>;
using UnscoredUnion = Union<Boxed, DoNothingCombiner>;

// The boxed scorers given, in order (an initializer list cannot move them).
template <class... S>
std::vector<Boxed> list_of(S... scorers) {
  std::vector<Boxed> list;
  (list.push_back(std::move(scorers)), ...);
  return list;
}

// Scores with fractions, so that sums taken in another order would differ
// in their last bits.
std::vector<Score> fractional_scores(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> score(0.01f, 20.0f);
  std::vector<Score> scores(n);
  for (Score& s : scores) s = score(rng);
  return scores;
}

// `bounded`: the leaf's score bound is its best score, as tight as a
// bound can be; otherwise it has none.
Boxed random_leaf(std::mt19937& rng, DocId max_doc, bool bounded = false) {
  // Dense, sparse, or a few documents far apart.
  const uint32_t density = rng() % 3 == 0 ? 1 : 1 + rng() % 63;
  std::vector<DocId> docs = random_docs(rng, max_doc, density);
  std::vector<Score> scores = fractional_scores(rng, docs.size());
  const Score best = scores.empty() ? 0.0f : *std::max_element(scores.begin(), scores.end());
  auto leaf = std::make_unique<VecScorer>(std::move(docs), std::move(scores));
  if (bounded) leaf->set_score_bound(best);
  return leaf;
}

// A union of 1 to 6 members, some ending early, perhaps with an exclusion
// taken into its windows, perhaps without scores.
Boxed random_union(std::mt19937& rng, DocId max_doc, bool bounded = false) {
  std::vector<Boxed> members;
  for (size_t n = 1 + rng() % 6; n > 0; --n) {
    members.push_back(random_leaf(rng, rng() % 4 == 0 ? max_doc / 3 : max_doc, bounded));
  }
  if (rng() % 5 == 0) return UnscoredUnion::build(std::move(members));
  auto u = SummingUnion::build(std::move(members));
  if (rng() % 3 == 0) u->exclude(boxed(random_docs(rng, max_doc, rng() % 16)));
  return u;
}

// An intersection of two to four members (unions, leaves, an excluded
// union), perhaps inside an exclusion.
Boxed random_join(std::mt19937& rng, DocId max_doc, bool bounded = false) {
  std::vector<Boxed> members;
  members.push_back(random_union(rng, max_doc, bounded));
  for (size_t n = 1 + rng() % 3; n > 0; --n) {
    switch (rng() % 3) {
      case 0:
        members.push_back(random_union(rng, max_doc, bounded));
        break;
      case 1:
        members.push_back(random_leaf(rng, max_doc, bounded));
        break;
      default:
        members.push_back(std::make_unique<Exclude>(random_union(rng, max_doc, bounded),
                                                    boxed(random_docs(rng, max_doc, 8))));
    }
  }
  Boxed join = intersect_scorers(std::move(members));
  if (rng() % 2 == 0) join = std::make_unique<Exclude>(std::move(join), random_leaf(rng, max_doc));
  return join;
}

// The segment size the walk is told, which only weighs a seek per
// candidate against a drain: 1 makes every member with more documents
// than a few times the candidates seek, a far larger one drains nearly
// all, the true one mixes the two.
DocId size_told(std::mt19937& rng, DocId max_doc) {
  switch (rng() % 3) {
    case 0:
      return 1;
    case 1:
      return max_doc;
    default:
      return max_doc * 64;
  }
}

// A top-k's hits in order, each score as its bits, so that two tops
// compare exactly.
std::vector<std::pair<DocId, uint32_t>> exact_top(collector::TopNComputer<DocId> top) {
  std::vector<std::pair<DocId, uint32_t>> out;
  for (const auto& hit : std::move(top).into_sorted_vec()) {
    out.emplace_back(hit.doc, std::bit_cast<uint32_t>(hit.score));
  }
  return out;
}

// The same join twice, from one seed: one for each walk.
Boxed join_of_seed(uint32_t seed, DocId max_doc, size_t advances, bool bounded = false) {
  std::mt19937 rng(seed);
  Boxed join = random_join(rng, max_doc, bounded);
  for (size_t i = 0; i < advances; ++i) join->advance();
  return join;
}

// The same for a union alone.
Boxed union_of_seed(uint32_t seed, DocId max_doc, size_t advances) {
  std::mt19937 rng(seed);
  Boxed lone = random_union(rng, max_doc);
  for (size_t i = 0; i < advances; ++i) lone->advance();
  return lone;
}

TEST(BlockJoinTest, RandomJoinsMatchTheSteppedWalk) {
  std::mt19937 rng(11);
  size_t walked_by_windows = 0;
  for (uint32_t round = 0; round < 300; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const size_t advances = rng() % 3 == 0 ? rng() % 50 : 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << " max_doc " << max_doc);

    Boxed stepped = join_of_seed(round, max_doc, advances);
    const std::vector<DocScore> expected = drain(*stepped);
    Boxed by_windows = join_of_seed(round, max_doc, advances);
    std::vector<DocScore> got;
    auto walked =
        for_each_by_windows(*by_windows, size_told(rng, max_doc), [&](DocId doc, Score score) {
          got.push_back({doc, score});
        });
    if (!walked) continue;  // the intersection came out empty or as one member
    ++walked_by_windows;
    ASSERT_TRUE(walked->has_value());
    ASSERT_EQ(got, expected);
  }
  EXPECT_GT(walked_by_windows, 200u);
}

// Every document of `scorer` from the block walk, its blocks checked
// (none empty, none longer than a window, documents ascending across
// them); none when the walk does not take the scorer.
std::optional<std::vector<DocScore>> by_blocks(Scorer& scorer, DocId max_doc) {
  std::vector<DocScore> got;
  bool sound = true;
  auto walked = for_each_block_by_windows(
      scorer, max_doc, [&](std::span<const DocId> docs, std::span<const Score> scores) {
        sound = sound && !docs.empty() && docs.size() <= kScoreBlockLen &&
                docs.size() == scores.size() && (got.empty() || got.back().doc < docs.front());
        for (size_t i = 0; i < docs.size(); ++i) got.push_back({docs[i], scores[i]});
      });
  if (!walked) return std::nullopt;
  EXPECT_TRUE(sound);
  EXPECT_TRUE(walked->has_value());
  return got;
}

TEST(BlockJoinTest, BlocksOfRandomJoinsMatchTheSteppedWalk) {
  std::mt19937 rng(13);
  for (uint32_t round = 0; round < 200; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const size_t advances = rng() % 3 == 0 ? rng() % 50 : 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << " max_doc " << max_doc);
    Boxed stepped = join_of_seed(2000 + round, max_doc, advances);
    const std::vector<DocScore> expected = drain(*stepped);
    Boxed by_windows = join_of_seed(2000 + round, max_doc, advances);
    if (auto got = by_blocks(*by_windows, size_told(rng, max_doc))) {
      ASSERT_EQ(*got, expected);
    }
  }
}

// A union alone (the one word of a search, its exclusion taken in, or
// under an Exclude) goes window by window too.
TEST(BlockJoinTest, BlocksOfALoneUnionMatchTheSteppedWalk) {
  std::mt19937 rng(14);
  for (uint32_t round = 0; round < 200; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const size_t advances = rng() % 3 == 0 ? rng() % 50 : 0;
    const bool wrapped = rng() % 3 == 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << " max_doc " << max_doc);
    const auto make = [&] {
      std::mt19937 made(3000 + round);
      Boxed u = random_union(made, max_doc);
      if (wrapped) u = std::make_unique<Exclude>(std::move(u), random_leaf(made, max_doc));
      for (size_t i = 0; i < advances; ++i) u->advance();
      return u;
    };
    Boxed stepped = make();
    const std::vector<DocScore> expected = drain(*stepped);
    Boxed by_windows = make();
    const std::optional<std::vector<DocScore>> got = by_blocks(*by_windows, max_doc);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, expected);
  }
}

// The documents without scores: those of the stepped walk, of joins and of
// unions alone, in batches as the stepped walk fills them (full ones, then
// one shorter, empty when the documents end on a batch boundary).
TEST(BlockJoinTest, BatchesOfJoinsAndLoneUnionsHoldTheSteppedWalksDocuments) {
  std::mt19937 rng(15);
  size_t walked_by_windows = 0;
  for (uint32_t round = 0; round < 300; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const size_t advances = rng() % 3 == 0 ? rng() % 50 : 0;
    const bool lone_union = rng() % 3 == 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << " max_doc " << max_doc
                                      << (lone_union ? " a union" : " a join"));
    const auto make = [&] {
      return lone_union ? union_of_seed(4000 + round, max_doc, advances)
                        : join_of_seed(4000 + round, max_doc, advances);
    };
    Boxed stepped = make();
    std::vector<DocId> expected;
    for (const DocScore& hit : drain(*stepped)) expected.push_back(hit.doc);
    Boxed by_windows = make();
    std::vector<DocId> got;
    std::vector<size_t> sizes;
    auto walked = for_each_batch_by_windows(
        *by_windows, size_told(rng, max_doc), [&](std::span<const DocId> docs) {
          sizes.push_back(docs.size());
          got.insert(got.end(), docs.begin(), docs.end());
        });
    if (!walked) {
      ASSERT_FALSE(lone_union);  // a union alone is always taken
      continue;
    }
    ++walked_by_windows;
    ASSERT_TRUE(walked->has_value());
    ASSERT_EQ(got, expected);
    std::vector<size_t> expected_sizes(expected.size() / kDocBufferLen, kDocBufferLen);
    expected_sizes.push_back(expected.size() % kDocBufferLen);
    EXPECT_EQ(sizes, expected_sizes);
  }
  EXPECT_GT(walked_by_windows, 200u);
}

TEST(BlockJoinTest, PruningMatchesTheSteppedWalk) {
  std::mt19937 rng(12);
  for (uint32_t round = 0; round < 150; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    // A threshold that rises with what it is offered, as a top-k's does.
    const auto offered_to = [](std::vector<DocScore>& offered) {
      return [&offered](DocId doc, Score score) {
        offered.push_back({doc, score});
        return score * 0.97f;
      };
    };
    Boxed stepped = join_of_seed(1000 + round, max_doc, 0);
    std::vector<DocScore> expected;
    ASSERT_TRUE(for_each_above(*stepped, 1.0f, offered_to(expected)).has_value());
    Boxed by_windows = join_of_seed(1000 + round, max_doc, 0);
    std::vector<DocScore> got;
    auto walked =
        for_each_above_by_windows(*by_windows, size_told(rng, max_doc), 1.0f, offered_to(got));
    if (!walked) continue;
    ASSERT_TRUE(walked->has_value());
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

// A top-k fed by the pruned block walk, its threshold raised as a search
// raises it, keeps the best 1, 10 and 100 of every document the stepped
// walk gives (documents and score bits), from the start and from a
// threshold already known, as other segments give one; with members
// bounded by their best scores too, which lets the walk drop candidates
// before the later members are read at them.
TEST(BlockJoinTest, PrunedTopKMatchesTheSteppedWalksBest) {
  using collector::TopNComputer;
  constexpr Score kLowest = std::numeric_limits<Score>::lowest();
  std::mt19937 rng(15);
  size_t walked_by_windows = 0;
  for (uint32_t round = 0; round < 160; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const bool bounded = round >= 100;
    Boxed stepped = join_of_seed(4000 + round, max_doc, 0, bounded);
    const std::vector<DocScore> all = drain(*stepped);
    const Score known = all.empty() ? kLowest : all[rng() % all.size()].score;
    const DocId told = size_told(rng, max_doc);
    for (const size_t k : {1, 10, 100}) {
      for (const Score start : {kLowest, known}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << (bounded ? " bounded" : "")
                                          << ", top " << k << ", from " << start);
        TopNComputer<DocId> expected(k);
        for (const DocScore& hit : all) {
          if (hit.score > start) expected.push(hit.score, hit.doc);
        }
        TopNComputer<DocId> pruned(k);
        Boxed by_windows = join_of_seed(4000 + round, max_doc, 0, bounded);
        auto walked =
            for_each_above_by_windows(*by_windows, told, start, [&](DocId doc, Score score) {
              pruned.push(score, doc);
              return std::max(start, pruned.threshold().value_or(kLowest));
            });
        if (!walked) continue;
        ++walked_by_windows;
        ASSERT_TRUE(walked->has_value());
        ASSERT_EQ(exact_top(std::move(pruned)), exact_top(std::move(expected)));
      }
    }
  }
  EXPECT_GT(walked_by_windows, 480u);
}

// Documents 10, 20 and 30 scoring 5, 1 and 1: a rare word's candidates.
std::unique_ptr<VecScorer> rare_candidates() {
  auto rare = std::make_unique<VecScorer>(std::vector<DocId>{10, 20, 30},
                                          std::vector<Score>{5.0f, 1.0f, 1.0f});
  rare->set_score_bound(5.0f);
  return rare;
}

// Every document below 1000, each scoring 1: a common word.
std::unique_ptr<VecScorer> every_document_below_1000() {
  std::vector<DocId> all(1000);
  for (DocId doc = 0; doc < 1000; ++doc) all[doc] = doc;
  auto common = std::make_unique<VecScorer>(all);
  common->set_score_bound(1.0f);
  return common;
}

// What a pruned walk of `join` over a segment of `max_doc` documents offers
// above 4.5, a threshold its offers leave as it is.
std::vector<DocScore> offered_above_4_5(Scorer& join, DocId max_doc) {
  std::vector<DocScore> offered;
  auto walked = for_each_above_by_windows(join, max_doc, 4.5f, [&](DocId doc, Score score) {
    offered.push_back({doc, score});
    return 4.5f;
  });
  EXPECT_TRUE(walked.has_value() && walked->has_value());
  return offered;
}

// The rare candidates joined with a later union of a common word and
// `strong`.
Boxed rare_and_common_or(std::unique_ptr<VecScorer> common, std::unique_ptr<VecScorer> strong) {
  std::vector<Boxed> members;
  members.push_back(rare_candidates());
  members.push_back(
      SummingUnion::build(list_of(Boxed(std::move(common)), Boxed(std::move(strong)))));
  return intersect_scorers(std::move(members));
}

// A candidate of the leading union that cannot pass the threshold with
// what the next member can add at most is dropped before that member is
// sought to it; one that can is sought and offered.
TEST(BlockJoinTest, APrunedWalkSeeksNoLaterMemberToAHopelessCandidate) {
  auto common_leaf = every_document_below_1000();
  VecScorer& common = *common_leaf;
  std::vector<Boxed> members;
  members.push_back(SummingUnion::build(list_of(Boxed(rare_candidates()))));
  members.push_back(std::move(common_leaf));
  Boxed join = intersect_scorers(std::move(members));
  const size_t seeks_before = common.seeks();
  EXPECT_EQ(offered_above_4_5(*join, 1000), (std::vector<DocScore>{{10, 6.0f}}));
  EXPECT_EQ(common.seeks(), seeks_before);  // it stood on 10 already
}

// A later union is bounded, in each window, by its members that may hold
// a document there: a strong member standing past the window adds nothing,
// so the leader's weak candidates are dropped before the union is read at
// them.
TEST(BlockJoinTest, ALaterUnionIsBoundedByItsMembersInTheWindow) {
  auto common_leaf = every_document_below_1000();
  VecScorer& common = *common_leaf;
  auto strong = std::make_unique<VecScorer>(std::vector<DocId>{5000}, std::vector<Score>{100.0f});
  strong->set_score_bound(100.0f);
  Boxed join = rare_and_common_or(std::move(common_leaf), std::move(strong));
  const size_t seeks_before = common.seeks();
  // Told a segment of one document, the union seeks its members to each
  // candidate left rather than draining them.
  EXPECT_EQ(offered_above_4_5(*join, 1), (std::vector<DocScore>{{10, 6.0f}}));
  EXPECT_EQ(common.seeks(), seeks_before);  // it stood on 10 already
}

// A later union reads its strongest member first: a candidate it does not
// hold, which the weaker members' bounds then cannot lift past the
// threshold, is dropped before the weaker members are read at it.
TEST(BlockJoinTest, ALaterUnionReadsItsStrongMemberFirst) {
  auto common_leaf = every_document_below_1000();
  VecScorer& common = *common_leaf;
  auto strong =
      std::make_unique<VecScorer>(std::vector<DocId>{10, 500}, std::vector<Score>{3.0f, 3.0f});
  strong->set_score_bound(3.0f);
  Boxed join = rare_and_common_or(std::move(common_leaf), std::move(strong));
  const size_t seeks_before = common.seeks();
  // 20 and 30 score 1 + at most 4 there: kept by the union's bound, then
  // dropped once the strong member is found not to hold them. 10 sums its
  // union's members in their order: 5 + (1 + 3).
  EXPECT_EQ(offered_above_4_5(*join, 1), (std::vector<DocScore>{{10, 9.0f}}));
  EXPECT_EQ(common.seeks(), seeks_before);  // it stood on 10 already
}

// A leading union's weak member, whose bound with the later members'
// cannot pass the threshold, gives no candidates of its own: it is read
// only at its strong member's documents that can still pass.
TEST(BlockJoinTest, ALeadingUnionsWeakMemberIsReadOnlyAtTheStrongOnesCandidates) {
  auto weak_leaf = every_document_below_1000();
  VecScorer& weak = *weak_leaf;
  std::vector<Boxed> members;
  members.push_back(
      SummingUnion::build(list_of(Boxed(rare_candidates()), Boxed(std::move(weak_leaf)))));
  members.push_back(every_document_below_1000());
  Boxed join = intersect_scorers(std::move(members));
  // 20 and 30 score 1 + at most 1 + 1: dropped before the weak member is
  // sought to them. 10 sums (5 + 1) + 1.
  EXPECT_EQ(offered_above_4_5(*join, 1), (std::vector<DocScore>{{10, 7.0f}}));
  EXPECT_EQ(weak.doc(), 10u);  // its documents past 10 were never read
}

// Bounded members against the stepped walk with a threshold that only
// rises: a candidate whose bound is exactly the threshold (which it cannot
// pass), unions of one member, members that end before the candidates or
// at once at them, a strong member holding nothing of the window, and
// leading unions with weak members, every one weak, or one ending at once.
TEST(BlockJoinTest, UnionsReadStrongestFirstMatchTheSteppedWalk) {
  struct Member {
    std::vector<DocId> docs;
    std::vector<Score> scores;
    Score bound;
  };
  struct Case {
    const char* name;
    std::vector<Member> later;  // the later union's members
    Score threshold;
    std::vector<Member> lead = {{{10, 20, 30, 5000}, {5.0f, 1.0f, 1.0f, 2.0f}, 5.0f}};
  };
  const std::vector<Case> cases = {
      {"weak leading members",
       {{{5, 10, 20, 30, 40}, {1, 1, 1, 1, 1}, 1}},
       4.5f,
       {{{10, 20, 30, 5000}, {5, 1, 1, 2}, 5}, {{5, 20, 40}, {1, 1, 1}, 1}, {{30}, {0.5f}, 0.5f}}},
      {"every leading member weak", {{{10, 20}, {1, 1}, 1}}, 4.5f, {{{10, 20}, {1, 1}, 1}}},
      {"a weak leading member ending at once",
       {{{3, 10}, {1, 1}, 1}},
       4.5f,
       {{{10}, {5}, 5}, {{3}, {1}, 1}}},
      {"bound equal to the threshold",
       {{{10, 20, 30}, {1, 1, 1}, 3.5f}, {{20}, {3.5f}, 3.5f}},
       4.5f},
      {"score equal to the threshold", {{{20, 30}, {2, 3.5f}, 3.5f}, {{30}, {0.0f}, 1}}, 4.5f},
      {"one member", {{{10, 30}, {1, 4}, 4}}, 4.5f},
      {"one member ending before the candidates", {{{1, 2}, {9, 9}, 9}, {{30}, {4}, 4}}, 4.5f},
      {"members ending at once", {{{10}, {0.5f}, 9}, {{20}, {6}, 6}, {{30}, {0.25f}, 1}}, 2.0f},
      {"strong member past the window",
       {{{9000}, {9}, 9}, {{10, 20, 30, 5000}, {1, 1, 1, 1}, 1}},
       4.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto make = [&] {
      const auto union_of = [](const std::vector<Member>& list) {
        std::vector<Boxed> leaves;
        for (const Member& m : list) {
          auto leaf = std::make_unique<VecScorer>(m.docs, m.scores);
          leaf->set_score_bound(m.bound);
          leaves.push_back(std::move(leaf));
        }
        return SummingUnion::build(std::move(leaves));
      };
      std::vector<Boxed> members;
      members.push_back(union_of(c.lead));
      members.push_back(union_of(c.later));
      return intersect_scorers(std::move(members));
    };
    // A threshold raised by each score offered, never lowered.
    const auto offered_to = [&](std::vector<DocScore>& offered) {
      return [&offered, threshold = c.threshold](DocId doc, Score score) mutable {
        offered.push_back({doc, score});
        threshold = std::max(threshold, score - 1.0f);
        return threshold;
      };
    };
    Boxed stepped = make();
    std::vector<DocScore> expected;
    ASSERT_TRUE(for_each_above(*stepped, c.threshold, offered_to(expected)).has_value());
    for (const DocId told : {DocId{1}, DocId{10000}}) {
      Boxed by_windows = make();
      std::vector<DocScore> got;
      auto walked = for_each_above_by_windows(*by_windows, told, c.threshold, offered_to(got));
      ASSERT_TRUE(walked.has_value() && walked->has_value());
      EXPECT_EQ(got, expected) << "segment told " << told;
    }
  }
}

// A later word whose variants are gathered on first use (scoring 0.5
// each), beside a common term: counted in `gathered` when gathered.
Boxed word_with_deferred_variants(std::shared_ptr<int> gathered) {
  auto gather = [gathered]() -> SkelvanResult<common::BitSet> {
    ++*gathered;
    common::BitSet bits = common::BitSet::with_max_value(1000);
    for (const DocId doc : {10, 20, 500}) bits.insert(doc);
    return bits;
  };
  auto variants =
      std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet::deferred(std::move(gather)), 0.5f);
  return SummingUnion::build(
      list_of(Boxed(every_document_below_1000()), Boxed(std::move(variants))));
}

// The variants of a word that does not lead are gathered only when a
// candidate of the leader can still pass with them, neither when the
// intersection is built nor by the walk's first steps; where gathered,
// the scores are those of the stepped walk.
TEST(BlockJoinTest, ALaterWordsVariantsAreGatheredOnlyWhereACandidateReachesThem) {
  struct Case {
    Score threshold;
    std::vector<DocScore> offered;
    int gathers;
  };
  // The rare word's candidates, bounded loosely enough that the walk
  // starts at either threshold.
  const auto rare_word = [] {
    auto rare = rare_candidates();
    rare->set_score_bound(8.0f);
    return SummingUnion::build(list_of(Boxed(std::move(rare))));
  };
  for (const Case& c : {Case{6.6f, {}, 0}, Case{4.5f, {{10, 6.5f}}, 1}}) {
    SCOPED_TRACE(c.threshold);
    auto gathered = std::make_shared<int>(0);
    Boxed join = intersect_scorers(list_of(word_with_deferred_variants(gathered), rare_word()));
    EXPECT_EQ(*gathered, 0) << "built";
    std::vector<DocScore> offered;
    auto walked = for_each_above_by_windows(*join, 1000, c.threshold, [&](DocId doc, Score score) {
      offered.push_back({doc, score});
      return c.threshold;
    });
    ASSERT_TRUE(walked.has_value() && walked->has_value());
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(*gathered, c.gathers);

    Boxed stepped = intersect_scorers(
        list_of(word_with_deferred_variants(std::make_shared<int>(0)), rare_word()));
    std::vector<DocScore> above;
    for (const DocScore& hit : drain(*stepped)) {
      if (hit.score > c.threshold) above.push_back(hit);
    }
    EXPECT_EQ(above, c.offered);
  }
}

TEST(BlockJoinTest, ShapesWithoutAnIntersectionOfUnionsAreLeftAlone) {
  std::vector<std::function<Boxed()>> shapes = {
      [] {
        return SummingUnion::build(list_of(boxed({1, 5}), boxed({5, 9})));
      },
      [] {
        return intersect_scorers(list_of(boxed({1, 5, 9}), boxed({5, 9})));
      },
      [] {
        return std::make_unique<Exclude>(boxed({1, 5, 9}), boxed({5}));
      },
      [] {
        return std::make_unique<Exclude>(SummingUnion::build(list_of(boxed({1, 5}), boxed({9}))),
                                         boxed({5}));
      },
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    Boxed scorer = shapes[i]();
    const DocId first = scorer->doc();
    EXPECT_FALSE(for_each_by_windows(*scorer, 10, [](DocId, Score) {})) << "shape " << i;
    EXPECT_FALSE(for_each_above_by_windows(*scorer, 10, 0.0f, [](DocId, Score) { return 0.0f; }));
    EXPECT_EQ(scorer->doc(), first) << "shape " << i;
  }
  // The block walk takes the shapes holding a union, and leaves the others.
  for (size_t i = 0; i < shapes.size(); ++i) {
    Boxed scorer = shapes[i]();
    const DocId first = scorer->doc();
    const bool has_union = i == 0 || i == 3;
    const auto walked = for_each_block_by_windows(
        *scorer, 10, [](std::span<const DocId>, std::span<const Score>) {});
    EXPECT_EQ(walked.has_value(), has_union) << "shape " << i;
    if (!has_union) {
      EXPECT_EQ(scorer->doc(), first) << "shape " << i;
    }
  }
}

// Column values that count the values read, one by one or by a scan.
class CountingValues final : public columnar::ColumnValuesImpl<CountingValues, uint64_t> {
 public:
  explicit CountingValues(std::vector<uint64_t> values) : values_(std::move(values)) {}

  uint64_t get_val(uint32_t row) const override {
    ++read;
    return values_[row];
  }
  uint64_t min_value() const override { return 0; }
  uint64_t max_value() const override { return std::numeric_limits<uint64_t>::max(); }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

  mutable uint64_t read = 0;  // values read so far

 private:
  std::vector<uint64_t> values_;
};

using RangeScorer = ConstScorer<RangeDocSet<uint64_t>>;

// The documents of `values` (one per document) in [low, high], each
// scoring `score`, in a segment of `max_doc` documents.
std::unique_ptr<RangeScorer> range_over(std::shared_ptr<const CountingValues> values,
                                        uint64_t low, uint64_t high, Score score,
                                        DocId max_doc) {
  columnar::Column<uint64_t> column(columnar::ColumnIndex::full(), std::move(values));
  return std::make_unique<RangeScorer>(RangeDocSet<uint64_t>({low, high}, std::move(column), max_doc),
                                       score);
}

// A range over random values of every document (or of the first few only,
// as a damaged column), holding most, some or hardly any of them.
Boxed random_range(std::mt19937& rng, DocId max_doc) {
  const DocId covered = rng() % 4 == 0 ? max_doc / 2 : max_doc;
  std::vector<uint64_t> values(covered);
  for (uint64_t& value : values) value = rng() % 100;
  const uint64_t low = rng() % 100;
  const uint64_t high = std::min<uint64_t>(99, low + rng() % 100);
  std::uniform_real_distribution<float> score(0.01f, 20.0f);
  return range_over(std::make_shared<const CountingValues>(std::move(values)), low, high,
                    score(rng), max_doc);
}

// A join of a range (sometimes two), unions and leaves, ranges first as
// an intersection puts them, perhaps under an exclusion; `bounded` as for
// random_join.
Boxed random_join_with_ranges(std::mt19937& rng, DocId max_doc, bool bounded) {
  std::vector<Boxed> members;
  members.push_back(random_range(rng, max_doc));
  if (rng() % 4 == 0) members.push_back(random_range(rng, max_doc));
  members.push_back(random_union(rng, max_doc, bounded));
  if (rng() % 2 == 0) members.push_back(random_leaf(rng, max_doc, bounded));
  if (rng() % 3 == 0) members.push_back(random_union(rng, max_doc, bounded));
  Boxed join = intersect_scorers(std::move(members));
  if (rng() % 3 == 0) join = std::make_unique<Exclude>(std::move(join), random_leaf(rng, max_doc));
  return join;
}

Boxed ranged_join_of_seed(uint32_t seed, DocId max_doc, bool bounded) {
  std::mt19937 rng(seed);
  return random_join_with_ranges(rng, max_doc, bounded);
}

// A range narrows after the next member, tested at its candidates, yet
// the walk gives every document and score bit of the stepped walk, whole
// and as the best 1, 10 and 100 above a rising threshold (from the start
// and from a known score, which a candidate may score exactly).
TEST(BlockJoinTest, RangesTestedAtTheCandidatesMatchTheSteppedWalk) {
  using collector::TopNComputer;
  constexpr Score kLowest = std::numeric_limits<Score>::lowest();
  std::mt19937 rng(16);
  size_t walked_by_windows = 0;
  for (uint32_t round = 0; round < 120; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const bool bounded = round % 2 == 1;
    const DocId told = size_told(rng, max_doc);
    SCOPED_TRACE(::testing::Message() << "round " << round << " max_doc " << max_doc);
    Boxed stepped = ranged_join_of_seed(7000 + round, max_doc, bounded);
    const std::vector<DocScore> all = drain(*stepped);
    Boxed whole = ranged_join_of_seed(7000 + round, max_doc, bounded);
    std::vector<DocScore> got;
    auto walked = for_each_by_windows(*whole, told, [&](DocId doc, Score score) {
      got.push_back({doc, score});
    });
    if (!walked) continue;
    ++walked_by_windows;
    ASSERT_TRUE(walked->has_value());
    ASSERT_EQ(got, all);
    const Score known = all.empty() ? kLowest : all[rng() % all.size()].score;
    for (const size_t k : {1, 10, 100}) {
      for (const Score start : {kLowest, known}) {
        SCOPED_TRACE(::testing::Message() << "top " << k << ", from " << start);
        TopNComputer<DocId> expected(k);
        for (const DocScore& hit : all) {
          if (hit.score > start) expected.push(hit.score, hit.doc);
        }
        TopNComputer<DocId> pruned(k);
        Boxed by_windows = ranged_join_of_seed(7000 + round, max_doc, bounded);
        auto pruned_walk =
            for_each_above_by_windows(*by_windows, told, start, [&](DocId doc, Score score) {
              pruned.push(score, doc);
              return std::max(start, pruned.threshold().value_or(kLowest));
            });
        ASSERT_TRUE(pruned_walk.has_value() && pruned_walk->has_value());
        ASSERT_EQ(exact_top(std::move(pruned)), exact_top(std::move(expected)));
      }
    }
  }
  EXPECT_GT(walked_by_windows, 100u);
}

// A range that holds nearly every document beside a word of three reads
// the values of those three, not the segment's: it does not lead.
TEST(BlockJoinTest, ARangeReadsOnlyTheValuesOfTheNextMembersCandidates) {
  constexpr DocId kDocs = 20000;
  std::vector<uint64_t> values(kDocs, 5);
  values[20] = 9;  // outside the range
  auto counted = std::make_shared<const CountingValues>(std::move(values));
  std::vector<Boxed> members;
  members.push_back(range_over(counted, 0, 5, 0.5f, kDocs));
  members.push_back(SummingUnion::build(list_of(Boxed(rare_candidates()))));
  Boxed join = intersect_scorers(std::move(members));
  const uint64_t read_before = counted->read;  // the first window, scanned when built
  std::vector<DocScore> got;
  auto walked = for_each_by_windows(*join, kDocs, [&](DocId doc, Score score) {
    got.push_back({doc, score});
  });
  ASSERT_TRUE(walked.has_value() && walked->has_value());
  EXPECT_EQ(got, (std::vector<DocScore>{{10, 0.5f + 5.0f}, {30, 0.5f + 1.0f}}));
  EXPECT_EQ(counted->read - read_before, 3u);
}

TEST(BlockJoinTest, DocumentsPastTheFirstWindowAndAtItsEdges) {
  std::vector<Boxed> members;
  members.push_back(SummingUnion::build(list_of(
      boxed({3, 4098, 4099, 9000, 30000}, {1, 2, 3, 4, 5}), boxed({4099, 30000}, {10, 20}))));
  members.push_back(boxed({3, 4099, 8000, 9000, 30000}, {100, 200, 300, 400, 500}));
  Boxed join = intersect_scorers(std::move(members));
  std::vector<DocScore> got;
  auto walked = for_each_by_windows(*join, 30001, [&](DocId doc, Score score) {
    got.push_back({doc, score});
  });
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(got, (std::vector<DocScore>{{3, 101}, {4099, 213}, {9000, 404}, {30000, 525}}));
}

TEST(BlockJoinTest, AMemberCutShortIsAnError) {
  std::vector<Boxed> members;
  members.push_back(SummingUnion::build(
      list_of(Boxed(std::make_unique<VecScorer>(std::vector<DocId>{1, 2, 3, 5000},
                                                std::vector<Score>{}, /*damaged_at=*/2)),
              boxed({7}))));
  members.push_back(boxed({1, 2, 3, 7, 5000}));
  Boxed join = intersect_scorers(std::move(members));
  std::vector<DocId> got;
  auto walked = for_each_by_windows(*join, 5001, [&](DocId doc, Score) { got.push_back(doc); });
  ASSERT_TRUE(walked.has_value());
  EXPECT_FALSE(walked->has_value());
  EXPECT_EQ(got, (std::vector<DocId>{1, 2, 7}));
}

// A union that does not lead, its damaged member sought to the leader's
// few candidates rather than drained, reports the damage too.
TEST(BlockJoinTest, AMemberSoughtToTheCandidatesAndCutShortIsAnError) {
  std::vector<DocId> many(5000);
  for (DocId doc = 0; doc < 5000; ++doc) many[doc] = doc;
  std::vector<Boxed> members;
  members.push_back(SummingUnion::build(
      list_of(Boxed(std::make_unique<VecScorer>(many, std::vector<Score>{}, /*damaged_at=*/3000)),
              boxed({2, 4000}))));
  members.push_back(boxed({2, 4000}));
  Boxed join = intersect_scorers(std::move(members));
  std::vector<DocId> got;
  auto walked = for_each_by_windows(*join, 5000, [&](DocId doc, Score) { got.push_back(doc); });
  ASSERT_TRUE(walked.has_value());
  EXPECT_FALSE(walked->has_value());
  EXPECT_EQ(got.front(), 2u);
}

TEST(BlockJoinTest, ALoneUnionCutShortIsAnErrorOfTheBlockWalk) {
  Boxed u = SummingUnion::build(
      list_of(Boxed(std::make_unique<VecScorer>(std::vector<DocId>{1, 2, 3, 5000},
                                                std::vector<Score>{}, /*damaged_at=*/2)),
              boxed({7, 9000})));
  std::vector<DocId> got;
  auto walked =
      for_each_block_by_windows(*u, 9001, [&](std::span<const DocId> docs, std::span<const Score>) {
        got.insert(got.end(), docs.begin(), docs.end());
      });
  ASSERT_TRUE(walked.has_value());
  EXPECT_FALSE(walked->has_value());
  EXPECT_EQ(got, (std::vector<DocId>{1, 2, 7, 9000}));
}

}  // namespace
}  // namespace skelvan::query
