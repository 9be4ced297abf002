// The intersection against a set model: the documents all members hold,
// scored by the sum of their scores, under random advances and seeks; the
// rarest member leads; damage of a member is not taken for an empty result.
#include "skelvan/query/intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>

#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/test_scorers.h"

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

}  // namespace
}  // namespace skelvan::query
