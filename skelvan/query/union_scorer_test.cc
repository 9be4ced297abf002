// The union against a set model: the documents of any member, each scored
// by the sum of its members' scores (or 1.0 without scoring), under random
// advances, near and far seeks, buffers and counts; the window's edges;
// excluded documents taken away by a seek per candidate or, from an
// excluding union, a word at a time; members gathered on first use left
// ungathered by a pruned walk that needs none of their documents.
#include "skelvan/query/union_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "skelvan/collector/top_n_computer.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/test_scorers.h"

namespace skelvan::query {
namespace {

using namespace testing;  // NOLINT: the test scorers
using BoxedUnion = Union<std::unique_ptr<Scorer>, SumWithCoordsCombiner>;
using UnscoredUnion = Union<std::unique_ptr<Scorer>, DoNothingCombiner>;

std::vector<std::unique_ptr<Scorer>> boxes(std::vector<std::vector<DocId>> lists) {
  std::vector<std::unique_ptr<Scorer>> scorers;
  for (auto& list : lists) scorers.push_back(boxed(std::move(list)));
  return scorers;
}

TEST(UnionScorerTest, NoScorersOrOnlyEndedOnesStandAtTheEnd) {
  auto none = BoxedUnion::build({});
  EXPECT_EQ(none->doc(), DOC_SET_END);
  EXPECT_EQ(none->size_hint(), 0u);
  EXPECT_EQ(none->count_including_deleted(), 0u);

  auto ended = BoxedUnion::build(boxes({{}, {}}));
  EXPECT_EQ(ended->doc(), DOC_SET_END);
  EXPECT_EQ(ended->advance(), DOC_SET_END);
  EXPECT_EQ(ended->seek(10), DOC_SET_END);
}

TEST(UnionScorerTest, ADocumentOfTwoMembersComesOnceWithBothScores) {
  std::vector<std::unique_ptr<Scorer>> scorers;
  auto first = std::make_unique<VecScorer>(std::vector<DocId>{1, 4095, 4096, 9000},
                                           std::vector<Score>{1, 2, 3, 4});
  VecScorer* first_view = first.get();
  scorers.push_back(std::move(first));
  scorers.push_back(boxed({4096}, {10}));
  auto u = BoxedUnion::build(std::move(scorers));
  EXPECT_EQ(u->doc(), 1u);
  EXPECT_EQ(first_view->doc(), 1u) << "nothing is drained before the union is walked";
  EXPECT_EQ(u->score(), 1.0f);
  EXPECT_EQ(first_view->doc(), 9000u) << "the first window is [1, 4097): 9000 waits for a refill";
  EXPECT_EQ(drain(*u), (std::vector<DocScore>{{1, 1}, {4095, 2}, {4096, 13}, {9000, 4}}));

  auto unscored = UnscoredUnion::build(boxes({{1, 4095, 4096, 9000}, {4096}}));
  EXPECT_EQ(drain(*unscored), (std::vector<DocScore>{{1, 1}, {4095, 1}, {4096, 1}, {9000, 1}}));
}

TEST(UnionScorerTest, Seeks) {
  struct Case {
    DocId advance_to;  // seek here first (0: stay on the first document)
    DocId target;
    DocId expected;
  };
  const Case cases[] = {
      {0, 1, 3},          // at or before the current document: stays
      {0, 3, 3},          //
      {0, 4, 70},         // near, in a later word
      {0, 4098, 4099},    // near: the window [3, 4099) is used up, then a refill
      {0, 4099, 4099},    // far: 4096 past the window's start
      {0, 4100, 5000},    //
      {0, 20000, 20000},  // far, straight onto a document
      {70, 4200, 5000},   // far after moving inside the window
      {0, 20001, DOC_SET_END},
  };
  const std::vector<std::vector<DocId>> lists = {{3, 70, 4099, 20000}, {5000, 6000}, {70, 5000}};
  const std::vector<DocScore> all = drain(*BoxedUnion::build(boxes(lists)));
  for (const Case& c : cases) {
    auto u = BoxedUnion::build(boxes(lists));
    if (c.advance_to != 0) u->seek(c.advance_to);
    EXPECT_EQ(u->seek(c.target), c.expected) << c.advance_to << " then " << c.target;
    // Walked on from there, with the scores of a walk from the start.
    std::vector<DocScore> rest;
    for (const DocScore& hit : all) {
      if (hit.doc >= c.expected && hit.doc != DOC_SET_END) rest.push_back(hit);
    }
    EXPECT_EQ(drain(*u), rest) << c.advance_to << " then " << c.target;
  }
}

TEST(UnionScorerTest, CountsSetBitsWithoutVisitingDocuments) {
  auto u = BoxedUnion::build(boxes({{0, 5}, {5, 10000}}));
  EXPECT_EQ(u->count_including_deleted(), 3u);
  EXPECT_EQ(u->doc(), DOC_SET_END);

  auto after_one = BoxedUnion::build(boxes({{0, 5}, {5, 10000}}));
  after_one->advance();
  EXPECT_EQ(after_one->count_including_deleted(), 2u) << "from the current document on";
}

TEST(UnionScorerTest, SizeHintIsTheLargestMember) {
  auto u = BoxedUnion::build(boxes({{1, 9000}, {4, 5, 6, 7, 9001}, {9}}));
  EXPECT_EQ(u->size_hint(), 5u);
  u->seek(9000);
  // A first seek leaves the first window to the walk; a score fills it.
  u->score();
  EXPECT_EQ(u->size_hint(), 0u) << "the last window drained every member";
}

TEST(UnionScorerTest, KeepsTheDamageOfAMemberItDropped) {
  std::vector<std::unique_ptr<Scorer>> scorers;
  scorers.push_back(boxed({1, 2, 3}));
  scorers.push_back(std::make_unique<VecScorer>(std::vector<DocId>{2, 4, 6}, std::vector<Score>{},
                                                /*damaged_at=*/1));
  auto u = BoxedUnion::build(std::move(scorers));
  EXPECT_EQ(drain(*u), (std::vector<DocScore>{{1, 1}, {2, 2}, {3, 1}}));
  EXPECT_FALSE(u->status().has_value());
  auto sound = BoxedUnion::build(boxes({{1}, {2}}));
  drain(*sound);
  EXPECT_TRUE(sound->status().has_value());
}

// A member held by value, as a term scorer is, that counts how often any
// member was moved (a term member moves a whole block of postings).
class MoveCountedScorer final : public Scorer {
 public:
  MoveCountedScorer(std::vector<DocId> docs, size_t* moves)
      : inner_(std::move(docs)), moves_(moves) {}
  MoveCountedScorer(MoveCountedScorer&& other) noexcept
      : inner_(std::move(other.inner_)), moves_(other.moves_) {
    ++*moves_;
  }
  MoveCountedScorer& operator=(MoveCountedScorer&& other) noexcept {
    inner_ = std::move(other.inner_);
    moves_ = other.moves_;
    ++*moves_;
    return *this;
  }

  DocId advance() override { return inner_.advance(); }
  DocId seek(DocId target) override { return inner_.seek(target); }
  DocId doc() const override { return inner_.doc(); }
  uint32_t size_hint() const override { return inner_.size_hint(); }
  Score score() override { return inner_.score(); }

 private:
  VecScorer inner_;
  size_t* moves_;
};

// Many members that run out in the same refill or seek (a long pasted
// query of optional words) are dropped in one pass: each member left is
// moved at most once, not once for every member dropped before it, and
// the walk still gives every document.
TEST(UnionScorerTest, DropsManyEndedMembersInOnePass) {
  constexpr DocId kMembers = 2000;
  using ByValue = Union<MoveCountedScorer, SumWithCoordsCombiner>;
  // Member i holds i and, when `odd_members_go_on` and i is odd, 9000 + i.
  std::vector<DocId> every;
  for (DocId i = 0; i < kMembers; ++i) every.push_back(i);
  for (DocId i = 1; i < kMembers; i += 2) every.push_back(9000 + i);
  const std::vector<DocId> firsts(every.begin(), every.begin() + kMembers);
  struct Walk {
    const char* name;
    bool odd_members_go_on;
    std::vector<DocId> (*run)(ByValue&);  // the documents the walk gave
    std::vector<DocId> expected;
  };
  const auto walk_all = [](ByValue& u) {
    std::vector<DocId> docs;
    for (DocId d = u.doc(); d != DOC_SET_END; d = u.advance()) docs.push_back(d);
    return docs;
  };
  const std::vector<Walk> walks = {
      {"every member ends in the first window", false, walk_all, firsts},
      {"every other member ends in the first window", true, walk_all, every},
      {"seek before the first window is filled",
       true,
       [](ByValue& u) { return std::vector<DocId>{u.seek(kMembers)}; },
       {9001}},
      {"far seek past every member",
       true,
       [](ByValue& u) {
         u.advance();
         return std::vector<DocId>{u.seek(9000 + kMembers)};
       },
       {DOC_SET_END}},
  };
  for (const Walk& walk : walks) {
    size_t moves = 0;
    std::vector<MoveCountedScorer> members;
    members.reserve(kMembers);
    for (DocId i = 0; i < kMembers; ++i) {
      std::vector<DocId> docs = {i};
      if (walk.odd_members_go_on && i % 2 == 1) docs.push_back(9000 + i);
      members.emplace_back(std::move(docs), &moves);
    }
    auto u = ByValue::build(std::move(members));
    moves = 0;
    EXPECT_EQ(walk.run(*u), walk.expected) << walk.name;
    EXPECT_LE(moves, size_t{kMembers}) << walk.name;
  }
}

// Members that run out at different points leave the others in their
// order: every document's score is the float sum of its members' scores in
// the order the members were given, whether a full walk or a seek straight
// to it reached it (fractional scores, where another order would round
// differently).
TEST(UnionScorerTest, ScoresAddMembersInTheirGivenOrderWhateverTheWalk) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> fraction(0.01f, 20.0f);
  for (int round = 0; round < 12; ++round) {
    const DocId max_doc = 2000 + rng() % 20000;
    std::map<DocId, Score> model;
    std::vector<std::vector<DocId>> lists;
    std::vector<std::vector<Score>> scores;
    for (size_t m = 0; m < 8; ++m) {
      // Each member ends somewhere of its own.
      lists.push_back(random_docs(rng, 1 + rng() % max_doc, 1 + rng() % 32));
      scores.emplace_back();
      for (const DocId doc : lists.back()) {
        scores.back().push_back(fraction(rng));
        model[doc] += scores.back().back();
      }
    }
    const auto build = [&] {
      std::vector<std::unique_ptr<Scorer>> members;
      for (size_t m = 0; m < lists.size(); ++m) members.push_back(boxed(lists[m], scores[m]));
      return BoxedUnion::build(std::move(members));
    };
    std::vector<DocScore> expected;
    for (const auto& [doc, score] : model) expected.push_back({doc, score});
    ASSERT_EQ(drain(*build()), expected) << "round " << round;
    for (size_t i = 0; i < expected.size(); i += 1 + rng() % 400) {
      auto sought = build();
      ASSERT_EQ(sought->seek(expected[i].doc), expected[i].doc);
      ASSERT_EQ(sought->score(), expected[i].score)
          << "round " << round << " document " << expected[i].doc;
    }
  }
}

// A bit set is drained a word at a time: ids at the edges of its words and
// of the window, a window starting off a word boundary, and a last word cut
// by the set's max_value.
TEST(UnionScorerTest, ABitSetMemberGivesEveryIdAtTheEdgesOfWordsAndWindows) {
  const std::vector<DocId> ids = {0, 63, 64, 127, 4095, 4096, 4097, 8191, 8192, 8255, 8258};
  common::BitSet bits = common::BitSet::with_max_value(8259);
  for (DocId id : ids) bits.insert(id);
  std::vector<std::unique_ptr<Scorer>> members;
  members.push_back(
      std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(bits)), 2.0f));
  members.push_back(boxed({5, 4097, 8258}, {1, 1, 1}));
  auto u = BoxedUnion::build(std::move(members));
  std::vector<DocScore> expected;
  for (DocId id : ids) expected.push_back({id, id == 4097 || id == 8258 ? 3.0f : 2.0f});
  expected.insert(expected.begin() + 1, {5, 1.0f});
  EXPECT_EQ(drain(*u), expected);

  // Sought into the middle of a word, then walked from a window starting
  // there.
  common::BitSet again = common::BitSet::with_max_value(8259);
  for (DocId id : ids) again.insert(id);
  std::vector<std::unique_ptr<Scorer>> sought_members;
  sought_members.push_back(
      std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(again)), 2.0f));
  auto sought = BoxedUnion::build(std::move(sought_members));
  EXPECT_EQ(sought->seek(4097), 4097u);
  EXPECT_EQ(drain(*sought),
            (std::vector<DocScore>{{4097, 2}, {8191, 2}, {8192, 2}, {8255, 2}, {8258, 2}}));
}

// Random members over a few windows, against a map from document to the
// sum of its members' scores.
template <class C>
void expect_union_matches_model(uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 120; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    const size_t members = rng() % 6;
    std::map<DocId, Score> model;
    std::vector<std::unique_ptr<Scorer>> scorers;
    for (size_t m = 0; m < members; ++m) {
      std::vector<DocId> docs = random_docs(rng, max_doc, 1 + rng() % 8);
      std::vector<Score> scores = random_scores(rng, docs.size());
      for (size_t i = 0; i < docs.size(); ++i) {
        model[docs[i]] += std::is_same_v<C, DoNothingCombiner> ? 0.0f : scores[i];
      }
      scorers.push_back(boxed(std::move(docs), std::move(scores)));
    }
    std::vector<DocScore> hits;
    for (const auto& [doc, score] : model) {
      hits.push_back({doc, std::is_same_v<C, DoNothingCombiner> ? 1.0f : score});
    }
    auto u = Union<std::unique_ptr<Scorer>, C>::build(std::move(scorers));
    expect_walk(*u, hits, rng, /*max_gap=*/rng() % 2 == 0 ? 100 : 9000);
    ASSERT_TRUE(u->status().has_value());
  }
}

TEST(UnionScorerTest, RandomMembersMatchASetModel) {
  expect_union_matches_model<SumWithCoordsCombiner>(1);
  expect_union_matches_model<DoNothingCombiner>(2);
}

// A member of one of the kinds a refill drains through a loop of its own
// type (a bit set scored by a constant, a nested union) or through virtual
// calls (any other scorer), over `docs`, its scores added into `model`.
template <class C>
std::unique_ptr<Scorer> member_of_kind(std::mt19937& rng, std::vector<DocId> docs, DocId max_doc,
                                       std::map<DocId, Score>& model) {
  switch (rng() % 3) {
    case 0: {
      common::BitSet bits = common::BitSet::with_max_value(max_doc);
      for (DocId d : docs) bits.insert(d);
      const auto score = static_cast<Score>(1 + rng() % 8);
      for (DocId d : docs) model[d] += score;
      // Built at once, or gathered when the union first needs it.
      BitSetDocSet doc_set =
          rng() % 2 == 0
              ? BitSetDocSet(std::move(bits))
              : BitSetDocSet::deferred([bits] { return SkelvanResult<common::BitSet>(bits); });
      return std::make_unique<ConstScorer<BitSetDocSet>>(std::move(doc_set), score);
    }
    case 1: {
      // Split between two members of a nested union.
      std::vector<DocId> left, right;
      for (DocId d : docs) (rng() % 2 == 0 ? left : right).push_back(d);
      std::vector<Score> left_scores = random_scores(rng, left.size());
      std::vector<Score> right_scores = random_scores(rng, right.size());
      for (size_t i = 0; i < left.size(); ++i) model[left[i]] += left_scores[i];
      for (size_t i = 0; i < right.size(); ++i) model[right[i]] += right_scores[i];
      std::vector<std::unique_ptr<Scorer>> inner;
      inner.push_back(boxed(std::move(left), std::move(left_scores)));
      inner.push_back(boxed(std::move(right), std::move(right_scores)));
      return Union<std::unique_ptr<Scorer>, C>::build(std::move(inner));
    }
    default: {
      std::vector<Score> scores = random_scores(rng, docs.size());
      for (size_t i = 0; i < docs.size(); ++i) model[docs[i]] += scores[i];
      return boxed(std::move(docs), std::move(scores));
    }
  }
}

// Members of every kind, and an excluding set taken into the union's
// windows, against the set model less the excluded documents: the same
// documents and sums as a generic drain and an Exclude over the union.
template <class C>
void expect_mixed_union_with_exclusion_matches_model(uint32_t seed) {
  constexpr bool kScored = !std::is_same_v<C, DoNothingCombiner>;
  std::mt19937 rng(seed);
  for (int round = 0; round < 150; ++round) {
    const DocId max_doc = 1 + rng() % 20000;
    std::map<DocId, Score> model;
    std::vector<std::unique_ptr<Scorer>> scorers;
    for (size_t m = rng() % 5; m > 0; --m) {
      scorers.push_back(
          member_of_kind<C>(rng, random_docs(rng, max_doc, 1 + rng() % 8), max_doc, model));
    }
    const bool excludes = rng() % 4 != 0;
    const std::vector<DocId> excluded = random_docs(rng, max_doc, rng() % 40);
    std::vector<DocScore> hits;
    for (const auto& [doc, score] : model) {
      if (excludes && std::binary_search(excluded.begin(), excluded.end(), doc)) continue;
      hits.push_back({doc, kScored ? score : 1.0f});
    }
    auto u = Union<std::unique_ptr<Scorer>, C>::build(std::move(scorers));
    if (excludes) u->exclude(boxed(excluded));
    expect_walk(*u, hits, rng, /*max_gap=*/rng() % 2 == 0 ? 100 : 9000);
    ASSERT_TRUE(u->status().has_value());
  }
}

TEST(UnionScorerTest, MembersOfEveryKindAndAnExclusionMatchASetModel) {
  expect_mixed_union_with_exclusion_matches_model<SumWithCoordsCombiner>(3);
  expect_mixed_union_with_exclusion_matches_model<DoNothingCombiner>(4);
}

// A union loaded only at candidates, as a block walk loads one that does
// not lead: members of every kind (a bit set laying only the candidates'
// bits, others sought to them), windows from its first document on with
// gaps between, candidates dense or sparse; at every candidate the window
// holds the set model's documents with their sums, to the last bit,
// whether the size told makes a seek look cheap or dear.
TEST(UnionScorerTest, LoadedAtCandidatesAWindowHoldsTheirDocumentsAndSums) {
  constexpr uint32_t kWindowLen = BoxedUnion::kWindowLen;
  std::mt19937 rng(6);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const DocId max_doc = 1 + rng() % 20000;
    std::map<DocId, Score> model;
    std::vector<std::unique_ptr<Scorer>> scorers;
    for (size_t m = 1 + rng() % 5; m > 0; --m) {
      scorers.push_back(member_of_kind<SumWithCoordsCombiner>(
          rng, random_docs(rng, max_doc, 1 + rng() % 8), max_doc, model));
    }
    auto u = BoxedUnion::build(std::move(scorers));
    const DocId told = rng() % 2 == 0 ? max_doc : 1;
    for (uint64_t base = u->doc(); base < max_doc; base += kWindowLen + rng() % 3000) {
      const uint32_t density = rng() % 2 == 0 ? 2 : 64;
      std::array<uint64_t, kWindowLen / 64> candidates{};
      for (uint32_t slot = 0; slot < kWindowLen; ++slot) {
        if (rng() % density == 0) candidates[slot / 64] |= uint64_t{1} << (slot % 64);
      }
      u->load_candidates(static_cast<DocId>(base), candidates, told);
      const auto& words = u->window_words();
      for (uint32_t slot = 0; slot < kWindowLen; ++slot) {
        if (((candidates[slot / 64] >> (slot % 64)) & 1) == 0) continue;
        const auto found = model.find(static_cast<DocId>(base + slot));
        const bool held = ((words[slot / 64] >> (slot % 64)) & 1) != 0;
        ASSERT_EQ(held, found != model.end()) << "document " << base + slot;
        if (held) {
          ASSERT_EQ(u->window_score(slot), found->second) << "document " << base + slot;
        }
      }
    }
    ASSERT_TRUE(u->status().has_value());
  }
}

// A bit set loaded at candidates reads only the window words holding some:
// ids at the edges of words, of windows and of the set (its last id, the
// segment's last document), windows starting on and off word boundaries,
// candidates everywhere, in a few words only (the window's first and last
// among them) or at single slots, each with the sum it takes beside
// another member.
TEST(UnionScorerTest, ABitSetLoadedAtCandidatesHoldsItsIdsAtTheEdges) {
  constexpr uint32_t kWindowLen = BoxedUnion::kWindowLen;
  constexpr DocId kMaxDoc = 8259;
  const std::set<DocId> ids = {0, 63, 64, 127, 4095, 4096, 4097, 8191, 8192, 8255, 8258};
  const std::set<DocId> others = {5, 64, 4097, 8258};
  using Candidates = std::array<uint64_t, kWindowLen / 64>;
  std::vector<Candidates> patterns;
  patterns.emplace_back().fill(~uint64_t{0});
  Candidates some_words{};
  for (const size_t w : {0, 1, 31, 63}) some_words[w] = ~uint64_t{0};
  patterns.push_back(some_words);
  for (const uint32_t slot : {0u, 1u, 63u, 64u, 127u, 4031u, 4032u, 4095u}) {
    Candidates single{};
    single[slot / 64] = uint64_t{1} << (slot % 64);
    patterns.push_back(single);
  }
  for (const DocId base : {0u, 1u, 63u, 64u, 100u, 4033u, 4095u, 4097u, 4160u, 8191u, 8258u}) {
    for (size_t p = 0; p < patterns.size(); ++p) {
      SCOPED_TRACE(::testing::Message() << "base " << base << " pattern " << p);
      common::BitSet bits = common::BitSet::with_max_value(kMaxDoc);
      for (const DocId id : ids) bits.insert(id);
      std::vector<std::unique_ptr<Scorer>> members;
      members.push_back(
          std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(bits)), 2.0f));
      members.push_back(boxed(std::vector<DocId>(others.begin(), others.end()),
                              std::vector<Score>(others.size(), 1.0f)));
      auto u = BoxedUnion::build(std::move(members));
      u->load_candidates(base, patterns[p], kMaxDoc);
      const auto& words = u->window_words();
      for (uint32_t slot = 0; slot < kWindowLen; ++slot) {
        const DocId doc = base + slot;
        // Slots outside the candidates may hold anything.
        if (((patterns[p][slot / 64] >> (slot % 64)) & 1) == 0) continue;
        const bool in_set = ids.contains(doc);
        const bool in_other = others.contains(doc);
        const bool held = ((words[slot / 64] >> (slot % 64)) & 1) != 0;
        ASSERT_EQ(held, in_set || in_other) << "document " << doc;
        if (held) {
          ASSERT_EQ(u->window_score(slot), (in_set ? 2.0f : 0.0f) + (in_other ? 1.0f : 0.0f))
              << "document " << doc;
        }
      }
      ASSERT_TRUE(u->status().has_value());
    }
  }
}

// An excluding union (the Archive's two spellings): windows dense with
// candidates are cleared by its own words, sparse ones by a seek per
// candidate; either way, from the union's first document or one part-way,
// the documents and sums of the set model less the excluded ones.
TEST(UnionScorerTest, AnExcludingUnionClearsDenseAndSparseWindowsAlike) {
  std::mt19937 rng(5);
  const uint32_t densities[] = {1, 2, 3, 8, 40};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const DocId max_doc = 1 + rng() % 30000;
    std::map<DocId, Score> model;
    std::vector<std::unique_ptr<Scorer>> scorers;
    for (size_t m = 1 + rng() % 3; m > 0; --m) {
      std::vector<DocId> docs = random_docs(rng, max_doc, densities[rng() % 5]);
      std::vector<Score> scores = random_scores(rng, docs.size());
      for (size_t i = 0; i < docs.size(); ++i) model[docs[i]] += scores[i];
      scorers.push_back(boxed(std::move(docs), std::move(scores)));
    }
    std::set<DocId> excluded;
    std::vector<std::unique_ptr<Scorer>> excluding;
    for (size_t m = 1 + rng() % 3; m > 0; --m) {
      std::vector<DocId> docs = random_docs(rng, max_doc, densities[rng() % 5]);
      excluded.insert(docs.begin(), docs.end());
      excluding.push_back(boxed(std::move(docs)));
    }
    auto u = BoxedUnion::build(std::move(scorers));
    // Part-way through the first window, or not.
    const size_t advances = rng() % 2 == 0 ? 0 : rng() % 300;
    DocId from = 0;
    for (size_t i = 0; i < advances && u->doc() != DOC_SET_END; ++i) from = u->advance();
    if (u->doc() == DOC_SET_END) continue;
    u->exclude(UnscoredUnion::build(std::move(excluding)));
    std::vector<DocScore> hits;
    for (const auto& [doc, score] : model) {
      if (doc >= from && !excluded.contains(doc)) hits.push_back({doc, score});
    }
    expect_walk(*u, hits, rng, /*max_gap=*/rng() % 2 == 0 ? 100 : 9000);
    ASSERT_TRUE(u->status().has_value());
  }
}

TEST(UnionScorerTest, AnExclusionTakesAwayTheCurrentDocumentAndReportsItsDamage) {
  auto u = BoxedUnion::build(boxes({{1, 2, 5000, 5001}, {2, 7}}));
  ASSERT_EQ(u->doc(), 1u);
  u->exclude(boxed({0, 1, 7, 5000}));
  EXPECT_EQ(drain(*u), (std::vector<DocScore>{{2, 2}, {5001, 1}}));
  EXPECT_TRUE(u->status().has_value());

  // An excluding set cut short would let excluded documents through.
  auto cut = BoxedUnion::build(boxes({{1, 2, 3}}));
  cut->exclude(std::make_unique<VecScorer>(std::vector<DocId>{2, 3}, std::vector<Score>{},
                                           /*damaged_at=*/1));
  drain(*cut);
  EXPECT_FALSE(cut->status().has_value());

  // So would an excluding union cut short, clearing a dense window.
  std::vector<DocId> dense(5000);
  for (DocId doc = 0; doc < 5000; ++doc) dense[doc] = doc;
  auto dense_cut = BoxedUnion::build(boxes({dense}));
  std::vector<std::unique_ptr<Scorer>> excluding;
  excluding.push_back(std::make_unique<VecScorer>(std::vector<DocId>{2, 3, 4000, 4500},
                                                  std::vector<Score>{}, /*damaged_at=*/2));
  excluding.push_back(boxed({7}));
  dense_cut->exclude(UnscoredUnion::build(std::move(excluding)));
  const std::vector<DocScore> left = drain(*dense_cut);
  EXPECT_EQ(left.size(), 5000u - 3);
  EXPECT_FALSE(dense_cut->status().has_value());
}

}  // namespace
}  // namespace skelvan::query

namespace skelvan::query {
namespace {

using namespace testing;  // NOLINT: the test scorers
using collector::TopNComputer;

constexpr Score kLowest = std::numeric_limits<Score>::lowest();

// One member of a pruned union: its documents and scores, and the bound it
// reports (+inf: none); a constant one is a bit set scoring `scores[0]`,
// perhaps gathered on first use, counting its gatherings in `gathered`
// and failing with damage when `damaged_at` is set.
struct MemberPlan {
  std::vector<DocId> docs;
  std::vector<Score> scores;
  Score bound;
  bool constant = false;
  std::optional<size_t> damaged_at;
  bool deferred = false;
  std::shared_ptr<int> gathered = std::make_shared<int>(0);
};

std::unique_ptr<Scorer> constant_member(const MemberPlan& plan) {
  common::BitSet bits =
      common::BitSet::with_max_value(plan.docs.empty() ? 1 : plan.docs.back() + 1);
  for (DocId doc : plan.docs) bits.insert(doc);
  if (!plan.deferred) {
    return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(bits)),
                                                       plan.scores[0]);
  }
  auto gather = [bits, gathered = plan.gathered,
                 damaged = plan.damaged_at.has_value()]() -> SkelvanResult<common::BitSet> {
    ++*gathered;
    if (damaged) return std::unexpected(SkelvanError::invalid_argument("damaged"));
    return bits;
  };
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet::deferred(std::move(gather)),
                                                     plan.scores[0]);
}

// With `before_pruned_walk`, the exclusion is taken as for a union walked
// next by for_each_above alone.
std::unique_ptr<BoxedUnion> build_union(const std::vector<MemberPlan>& plans,
                                        const std::vector<DocId>& excluded,
                                        bool before_pruned_walk = false) {
  std::vector<std::unique_ptr<Scorer>> members;
  for (const MemberPlan& plan : plans) {
    if (plan.constant) {
      members.push_back(constant_member(plan));
      continue;
    }
    auto scorer = std::make_unique<VecScorer>(plan.docs, plan.scores, plan.damaged_at);
    scorer->set_score_bound(plan.bound);
    members.push_back(std::move(scorer));
  }
  auto u = BoxedUnion::build(std::move(members));
  if (excluded.empty()) return u;
  std::unique_ptr<Scorer> excluding = boxed(excluded);
  if (excluded.size() % 2 != 0) {
    // An excluding union, which clears windows dense with candidates a
    // word at a time.
    std::vector<DocId> halves[2];
    for (size_t i = 0; i < excluded.size(); ++i) halves[i % 2].push_back(excluded[i]);
    excluding = UnscoredUnion::build(boxes({halves[0], halves[1]}));
  }
  if (before_pruned_walk) {
    u->exclude_before_pruned_walk(std::move(excluding));
  } else {
    u->exclude(std::move(excluding));
  }
  return u;
}

// The best k as (document, score bits), best first.
std::vector<std::pair<DocId, uint32_t>> exact_top(TopNComputer<DocId> top) {
  std::vector<std::pair<DocId, uint32_t>> out;
  for (const auto& hit : std::move(top).into_sorted_vec()) {
    out.emplace_back(hit.doc, std::bit_cast<uint32_t>(hit.score));
  }
  return out;
}

// Random members with fractional scores over a few windows, some without
// a bound, some of constant score, and excluded documents: for k = 1, 10
// and 100 the pruned walk, fed the threshold of a top-k as a search feeds
// it, offers every document with its full walk's score bits and keeps the
// full walk's best k; started from a threshold already known (one of the
// full walk's scores, as other segments give it), its first window pruned
// too, it keeps the best k of those scoring above it. Every other round
// excludes each member's first document and takes the exclusion as a
// union walked next by for_each_above alone does: its first document then
// stays an excluded one until the walk.
TEST(UnionPruningTest, PrunedWalkKeepsTheFullWalksTopHits) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 80; ++round) {
    const DocId max_doc = 1 + rng() % 30000;
    std::vector<MemberPlan> plans(1 + rng() % 9);
    for (MemberPlan& plan : plans) {
      plan.docs = random_docs(rng, max_doc, 1 + rng() % 40);
      plan.bound = 0.05f + 10.0f * unit(rng);
      plan.constant = rng() % 5 == 0;
      if (plan.constant) {
        plan.scores.assign(plan.docs.size(), plan.bound);
        plan.deferred = rng() % 2 == 0;
        continue;
      }
      for (size_t i = 0; i < plan.docs.size(); ++i) plan.scores.push_back(plan.bound * unit(rng));
      if (rng() % 8 == 0) plan.bound = std::numeric_limits<Score>::infinity();
    }
    std::vector<DocId> excluded =
        rng() % 2 == 0 ? random_docs(rng, max_doc, rng() % 40) : std::vector<DocId>{};
    const bool before_pruned_walk = round % 2 == 1;
    if (before_pruned_walk) {
      for (const MemberPlan& plan : plans) {
        if (!plan.docs.empty()) excluded.push_back(plan.docs.front());
      }
      std::sort(excluded.begin(), excluded.end());
      excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
    }
    std::map<DocId, uint32_t> full;
    for (const DocScore& hit : drain(*build_union(plans, excluded))) {
      full[hit.doc] = std::bit_cast<uint32_t>(hit.score);
    }
    Score known = kLowest;
    if (!full.empty()) {
      auto at = full.begin();
      std::advance(at, rng() % full.size());
      known = std::bit_cast<Score>(at->second);
    }
    for (const size_t k : {1, 10, 100}) {
      for (const Score start : {kLowest, known}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", top " << k << ", from " << start);
        TopNComputer<DocId> expected(k);
        for (const auto& [doc, bits] : full) {
          if (std::bit_cast<Score>(bits) > start) expected.push(std::bit_cast<Score>(bits), doc);
        }
        TopNComputer<DocId> pruned(k);
        auto u = build_union(plans, excluded, before_pruned_walk);
        DocId last = 0;
        bool first = true;
        u->for_each_above(start, [&](DocId doc, Score score) {
          EXPECT_TRUE(first || doc > last) << "documents in order, each once";
          first = false;
          last = doc;
          EXPECT_EQ(std::bit_cast<uint32_t>(score), full.at(doc)) << "document " << doc;
          EXPECT_GT(score, start);
          pruned.push(score, doc);
          return std::max(start, pruned.threshold().value_or(kLowest));
        });
        ASSERT_TRUE(u->status().has_value());
        ASSERT_EQ(exact_top(std::move(pruned)), exact_top(std::move(expected)));
      }
    }
  }
}

// A damaged member ends the walk with its error whether it drives the
// walk (active) or is only sought to the candidates (passive).
TEST(UnionPruningTest, PrunedWalkReportsTheDamageOfAMember) {
  struct Case {
    const char* name;
    Score strong_score;   // every second document
    Score damaged_score;  // every third, damaged at document 6000 (the second window)
  };
  const Case cases[] = {
      {"damaged member active", 1.0f, 3.0f},
      {"damaged member passive", 5.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberPlan strong;
    MemberPlan damaged;
    for (DocId doc = 0; doc < 12000; doc += 2) strong.docs.push_back(doc);
    for (DocId doc = 0; doc < 12000; doc += 3) damaged.docs.push_back(doc);
    strong.scores.assign(strong.docs.size(), c.strong_score);
    strong.bound = c.strong_score;
    damaged.scores.assign(damaged.docs.size(), c.damaged_score);
    damaged.bound = c.damaged_score;
    damaged.damaged_at = 2000;
    auto u = build_union({strong, damaged}, {});
    TopNComputer<DocId> top(10);
    u->for_each_above(kLowest, [&](DocId doc, Score score) {
      top.push(score, doc);
      return top.threshold().value_or(kLowest);
    });
    EXPECT_FALSE(u->status().has_value());
  }
}

// A constant member gathered on first use (a typo clause's bit set) that
// the pruned walk leaves passive is gathered only when a candidate is left
// that it could lift past the threshold, once the stronger passive members
// have been sought to the candidates, and not at all when the threshold
// is out of reach from the start; gathered or not, the walk keeps the best
// k of a member built at once, and a gathering that fails ends the walk
// with its error.
TEST(UnionPruningTest, APassiveDeferredMemberIsGatheredOnlyForCandidates) {
  struct Case {
    const char* name;
    Score start;  // the threshold known beforehand
    bool peaks;   // the strong member scores 5.0 on every 1000th document, else 1.0 throughout
    // A passive member of bound 2.0 beside them holding every 2000th
    // document from this one on (on the peaks, it lifts them to where they
    // need the weak member; off them, it leaves them hopeless), or none.
    std::optional<DocId> medium_from;
    bool gathered;
  };
  const Case cases[] = {
      {"active in the first window", kLowest, true, std::nullopt, true},
      {"passive beside candidates", 4.0f, true, std::nullopt, true},
      {"passive, every candidate hopeless", 2.0f, false, std::nullopt, false},
      {"threshold out of reach", 6.0f, true, std::nullopt, false},
      {"candidates lifted by a stronger passive member", 7.2f, true, 0, true},
      {"candidates left hopeless by a stronger passive member", 6.0f, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberPlan strong;
    for (DocId doc = 0; doc < 12000; doc += 2) {
      strong.docs.push_back(doc);
      strong.scores.push_back(c.peaks && doc % 1000 == 0 ? 5.0f : 1.0f);
    }
    strong.bound = 5.0f;
    MemberPlan weak;
    for (DocId doc = 0; doc < 12000; doc += 3) weak.docs.push_back(doc);
    weak.scores.assign(weak.docs.size(), 0.5f);
    weak.bound = 0.5f;
    weak.constant = true;
    MemberPlan medium;
    for (DocId doc = c.medium_from.value_or(12000); doc < 12000; doc += 2000) {
      medium.docs.push_back(doc);
    }
    medium.scores.assign(medium.docs.size(), 2.0f);
    medium.bound = 2.0f;
    const auto top_of = [&](const MemberPlan& member) {
      TopNComputer<DocId> top(10);
      auto u = c.medium_from ? build_union({strong, medium, member}, {})
                             : build_union({strong, member}, {});
      u->for_each_above(c.start, [&](DocId doc, Score score) {
        top.push(score, doc);
        return std::max(c.start, top.threshold().value_or(kLowest));
      });
      return std::make_pair(exact_top(std::move(top)), u->status());
    };
    const auto [expected, sound] = top_of(weak);
    ASSERT_TRUE(sound.has_value());
    MemberPlan deferred = weak;
    deferred.deferred = true;
    const auto [hits, status] = top_of(deferred);
    EXPECT_EQ(*deferred.gathered, c.gathered ? 1 : 0);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(hits, expected);
    MemberPlan damaged = deferred;
    damaged.gathered = std::make_shared<int>(0);
    damaged.damaged_at = 0;
    EXPECT_EQ(top_of(damaged).second.has_value(), !c.gathered);
  }
}

}  // namespace
}  // namespace skelvan::query
