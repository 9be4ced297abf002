// The intersection against a set model: the documents all members hold,
// scored by the sum of their scores, under random advances and seeks; the
// rarest member leads; damage of a member is not taken for an empty result.
#include "skelvan/query/intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>

#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/score_combiner.h"
#include "skelvan/query/test_scorers.h"
#include "skelvan/query/union_scorer.h"

namespace skelvan::query {
namespace {

using namespace testing;  // NOLINT: the test scorers

TEST(IntersectionTest, Examples) {
  std::vector<std::unique_ptr<Scorer>> evens_and_threes;
  evens_and_threes.push_back(boxed({2, 4, 6, 8}, {1, 1, 1, 1}));
  evens_and_threes.push_back(boxed({3, 6, 9}, {2, 2, 2}));
  auto six = intersect_scorers(std::move(evens_and_threes));
  EXPECT_EQ(drain(*six), (std::vector<DocScore>{{6, 3}}));

  std::vector<std::unique_ptr<Scorer>> disjoint;
  disjoint.push_back(boxed({1, 2}));
  disjoint.push_back(boxed({3}));
  auto empty = intersect_scorers(std::move(disjoint));
  EXPECT_NE(dynamic_cast<EmptyScorer*>(empty.get()), nullptr);

  EXPECT_NE(dynamic_cast<EmptyScorer*>(intersect_scorers({}).get()), nullptr);
  std::vector<std::unique_ptr<Scorer>> one;
  one.push_back(boxed({4, 5}));
  Scorer* only = one[0].get();
  EXPECT_EQ(intersect_scorers(std::move(one)).get(), only) << "one member is the result";
}

TEST(IntersectionTest, TheRarestLeads) {
  auto numbers = [](DocId n) {
    std::vector<DocId> docs(n);
    for (DocId i = 0; i < n; ++i) docs[i] = i;
    return docs;
  };
  std::vector<std::unique_ptr<Scorer>> scorers;
  scorers.push_back(boxed(numbers(100)));
  auto rare = std::make_unique<VecScorer>(numbers(5));
  VecScorer* rare_view = rare.get();
  scorers.push_back(std::move(rare));
  scorers.push_back(boxed(numbers(50)));
  auto intersection = intersect_scorers(std::move(scorers));
  EXPECT_EQ(intersection->size_hint(), 5u) << "left is the member of hint 5";
  const size_t seeks = rare_view->seeks();
  intersection->advance();
  EXPECT_EQ(rare_view->seeks(), seeks + 1) << "the leader advances, then one seek confirms it";
  EXPECT_EQ(drain(*intersection).size(), 4u);
}

TEST(IntersectionTest, RandomMembersMatchASetModel) {
  std::mt19937 rng(3);
  for (int round = 0; round < 150; ++round) {
    const DocId max_doc = 1 + rng() % 3000;
    const size_t members = 2 + rng() % 4;
    std::map<DocId, std::pair<size_t, Score>> seen;  // document: members holding it, score sum
    std::vector<std::unique_ptr<Scorer>> scorers;
    for (size_t m = 0; m < members; ++m) {
      std::vector<DocId> docs = random_docs(rng, max_doc, 8 + rng() % 56);
      std::vector<Score> scores = random_scores(rng, docs.size());
      for (size_t i = 0; i < docs.size(); ++i) {
        seen[docs[i]].first += 1;
        seen[docs[i]].second += scores[i];
      }
      scorers.push_back(boxed(std::move(docs), std::move(scores)));
    }
    std::vector<DocScore> model;
    for (const auto& [doc, held] : seen) {
      if (held.first == members) model.push_back({doc, held.second});
    }
    auto intersection = intersect_scorers(std::move(scorers));
    expect_walk(*intersection, model, rng, /*max_gap=*/rng() % 300);
    ASSERT_TRUE(intersection->status().has_value());
  }
}

// advance_where against the set model with the leader's rejected documents
// left out, and no member but the leader sought to a rejected document.
TEST(IntersectionTest, AdvanceWhereSkipsRejectedLeadersUnsought) {
  std::mt19937 rng(7);
  for (int round = 0; round < 100; ++round) {
    const DocId max_doc = 1 + rng() % 2000;
    const size_t members = 2 + rng() % 4;
    const DocId modulus = 1 + rng() % 4;
    const auto worth = [&](DocId doc) { return doc % modulus == 0; };
    std::map<DocId, size_t> held;  // document: members holding it
    std::vector<std::unique_ptr<VecScorer>> scorers;
    for (size_t m = 0; m < members; ++m) {
      std::vector<DocId> docs = random_docs(rng, max_doc, 8 + rng() % 56);
      for (const DocId doc : docs) held[doc] += 1;
      scorers.push_back(std::make_unique<VecScorer>(std::move(docs)));
    }
    std::stable_sort(scorers.begin(), scorers.end(),
                     [](const auto& a, const auto& b) { return a->size_hint() < b->size_hint(); });
    std::vector<DocId> model;
    for (const auto& [doc, count] : held) {
      if (count == members && worth(doc)) model.push_back(doc);
    }
    std::vector<VecScorer*> views;
    for (const auto& scorer : scorers) views.push_back(scorer.get());
    std::vector<std::unique_ptr<Scorer>> others(std::make_move_iterator(scorers.begin() + 2),
                                                std::make_move_iterator(scorers.end()));
    Intersection<std::unique_ptr<Scorer>> intersection(std::move(scorers[0]), std::move(scorers[1]),
                                                       std::move(others));
    std::vector<DocId> found;
    // The first document comes from the plain alignment, unfiltered.
    if (intersection.doc() != DOC_SET_END && worth(intersection.doc())) {
      found.push_back(intersection.doc());
    }
    const size_t partner_seeks = views[1]->seeks();
    size_t accepted = 0;
    const auto counted = [&](DocId candidate) {
      accepted += worth(candidate) ? 1 : 0;
      return worth(candidate);
    };
    for (DocId doc = intersection.advance_where(counted); doc != DOC_SET_END;
         doc = intersection.advance_where(counted)) {
      found.push_back(doc);
    }
    EXPECT_EQ(found, model);
    EXPECT_EQ(views[1]->seeks() - partner_seeks, accepted)
        << "the partner is sought once per accepted leader document, never for a rejected one";
  }
}

TEST(IntersectionTest, AMemberCutShortIsAnErrorNotAnEmptyResult) {
  std::vector<std::unique_ptr<Scorer>> scorers;
  scorers.push_back(boxed({1, 5, 9}));
  scorers.push_back(std::make_unique<VecScorer>(std::vector<DocId>{5, 9}, std::vector<Score>{},
                                                /*damaged_at=*/0));
  auto intersection = intersect_scorers(std::move(scorers));
  EXPECT_EQ(intersection->doc(), DOC_SET_END);
  EXPECT_FALSE(intersection->status().has_value());
}

// A bit set over `docs` scoring `score` each, gathered on first use when
// `deferred` (each gathering counted in `gathered`, failing as damage when
// `damaged`), else built at once.
std::unique_ptr<Scorer> bit_set_scorer(const std::vector<DocId>& docs, DocId max_doc, Score score,
                                       bool deferred, std::shared_ptr<int> gathered,
                                       bool damaged = false) {
  common::BitSet bits = common::BitSet::with_max_value(max_doc);
  for (DocId d : docs) bits.insert(d);
  if (!deferred) {
    return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(bits)), score);
  }
  auto gather = [bits, gathered, damaged]() -> SkelvanResult<common::BitSet> {
    ++*gathered;
    if (damaged) return std::unexpected(SkelvanError::invalid_argument("damaged"));
    return bits;
  };
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet::deferred(std::move(gather)),
                                                     score);
}

using SummingUnion = Union<std::unique_ptr<Scorer>, SumWithCoordsCombiner>;

TEST(IntersectionTest, DeferredMembersGiveTheEagerResultAndAreGatheredOnlyWhenNeeded) {
  std::mt19937 rng(46);
  int unread_rounds = 0;
  for (int round = 0; round < 300; ++round) {
    const auto max_doc = static_cast<DocId>(1 + rng() % 9000);
    // Plans of members: plain lists, or unions of a list and bit sets (a
    // word with its variants). Scores with fractions, so that a changed
    // order of addition would show in the bits.
    struct Plan {
      std::vector<DocId> docs;
      std::vector<Score> scores;
      std::vector<std::pair<std::vector<DocId>, Score>> bit_sets;
    };
    std::vector<Plan> plans(2 + rng() % 3);
    for (Plan& plan : plans) {
      plan.docs = random_docs(rng, max_doc, rng() % 4 == 0 ? 0 : 1 + rng() % 40);
      for (size_t i = 0; i < plan.docs.size(); ++i) {
        plan.scores.push_back(static_cast<Score>(rng() % 1000) / 7.0f);
      }
      if (rng() % 3 == 0) continue;
      for (size_t n = 1 + rng() % 2; n > 0; --n) {
        plan.bit_sets.emplace_back(random_docs(rng, max_doc, rng() % 50),
                                   static_cast<Score>(rng() % 1000) / 9.0f);
      }
    }
    auto gathered = std::make_shared<int>(0);
    const auto build = [&](bool deferred) {
      std::vector<std::unique_ptr<Scorer>> scorers;
      for (const Plan& plan : plans) {
        if (plan.bit_sets.empty()) {
          scorers.push_back(boxed(plan.docs, plan.scores));
          continue;
        }
        std::vector<std::unique_ptr<Scorer>> members;
        members.push_back(boxed(plan.docs, plan.scores));
        for (const auto& [docs, score] : plan.bit_sets) {
          members.push_back(bit_set_scorer(docs, max_doc, score, deferred, gathered));
        }
        scorers.push_back(SummingUnion::build(std::move(members)));
      }
      return intersect_scorers(std::move(scorers));
    };
    const std::vector<DocScore> eager = drain(*build(false));
    *gathered = 0;
    auto lazy = build(true);
    // A plain list with no document, and one word whose own list is
    // longer than every plain one: the bounds order them all, the empty
    // list leads, and the word's variants are never gathered.
    size_t words = 0;
    size_t longest_plain = 0;
    bool empty_plain = false;
    size_t word_list = 0;
    for (const Plan& plan : plans) {
      if (plan.bit_sets.empty()) {
        longest_plain = std::max(longest_plain, plan.docs.size());
        empty_plain |= plan.docs.empty();
      } else {
        ++words;
        word_list = plan.docs.size();
      }
    }
    if (empty_plain && words == 1 && word_list > longest_plain) {
      ++unread_rounds;
      EXPECT_EQ(*gathered, 0) << "round " << round;
    }
    EXPECT_EQ(drain(*lazy), eager) << "round " << round;
    EXPECT_TRUE(lazy->status().has_value()) << "round " << round;
  }
  EXPECT_GE(unread_rounds, 5) << "the seed gives rounds whose words go unread";
}

TEST(IntersectionTest, RarerBySizeHintAsksTheHintOnlyWhereBoundsOverlap) {
  struct Case {
    std::vector<DocId> term;      // the plain member of a union
    std::vector<DocId> variants;  // its bit set, gathered on first use
    std::vector<DocId> other;     // the plain scorer it is compared with
    bool rarer;                   // whether the union is rarer than `other`
    bool gathers;                 // whether the comparison must gather
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {1, 2, 3, 4}, {5}, false, false},        // the union's term alone is larger
      {{1, 2, 3}, {1, 2, 3, 4}, {5, 6, 7}, false, false},  // nor smaller than an equal one
      {{1, 2, 3}, {1, 2, 3, 4}, {5, 6, 7, 8}, false, true},
      {{1}, {1, 2}, {5, 6, 7}, true, true},
      {{1}, {1, 2, 3, 4}, {5, 6}, false, true},
  };
  for (const Case& c : cases) {
    auto gathered = std::make_shared<int>(0);
    std::vector<std::unique_ptr<Scorer>> members;
    members.push_back(boxed(c.term));
    members.push_back(bit_set_scorer(c.variants, 10, 1.0f, /*deferred=*/true, gathered));
    auto word = SummingUnion::build(std::move(members));
    auto other = boxed(c.other);
    EXPECT_EQ(rarer_by_size_hint(*word, *other), c.rarer) << c.other.size();
    EXPECT_EQ(*gathered > 0, c.gathers) << c.other.size();
    EXPECT_EQ(rarer_by_size_hint(*word, *other), word->size_hint() < other->size_hint());
  }
}

TEST(IntersectionTest, ADamagedDeferredMemberIsAnErrorWhereItsDocumentsAreNeeded) {
  for (const bool leader_empty : {false, true}) {
    auto gathered = std::make_shared<int>(0);
    std::vector<std::unique_ptr<Scorer>> members;
    members.push_back(boxed({2, 4, 6}));
    members.push_back(bit_set_scorer({2, 3}, 10, 1.0f, /*deferred=*/true, gathered,
                                     /*damaged=*/true));
    std::vector<std::unique_ptr<Scorer>> scorers;
    scorers.push_back(SummingUnion::build(std::move(members)));
    scorers.push_back(boxed(leader_empty ? std::vector<DocId>{} : std::vector<DocId>{4}));
    auto intersection = intersect_scorers(std::move(scorers));
    drain(*intersection);
    if (leader_empty) {
      EXPECT_EQ(*gathered, 0) << "nothing to seek the word to";
      EXPECT_TRUE(intersection->status().has_value());
    } else {
      EXPECT_EQ(*gathered, 1);
      EXPECT_FALSE(intersection->status().has_value());
    }
  }
}

}  // namespace
}  // namespace skelvan::query
