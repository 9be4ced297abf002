// The required-optional scorer against a set model: the required scorer's
// documents, scored with the optional scorer's score added where it holds
// the document; the score computed once per document.
#include "skelvan/query/required_optional_scorer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "skelvan/query/test_scorers.h"

namespace skelvan::query {
namespace {

using namespace testing;  // NOLINT: the test scorers

TEST(RequiredOptionalScorerTest, OptionalOnlyRaisesScores) {
  // The sets cover each case: document 1 is only required, 3 is in both and 5 is only optional.
  auto optional = std::make_unique<VecScorer>(std::vector<DocId>{3, 5}, std::vector<Score>{20, 40});
  // Moving the unique_ptr hands over ownership but leaves the object in place, so this view stays
  // usable while `scorer` lives.
  VecScorer* optional_view = optional.get();
  RequiredOptionalScorer<SumWithCoordsCombiner> scorer(boxed({1, 3}, {1, 2}), std::move(optional));
  EXPECT_EQ(scorer.doc(), 1u);
  EXPECT_EQ(scorer.score(), 1.0f);
  EXPECT_EQ(scorer.advance(), 3u);
  // The required 2 plus the optional 20.
  EXPECT_EQ(scorer.score(), 22.0f);
  // Read after the first score of document 3, so that only a seek made by the second ask could
  // change it.
  const size_t seeks = optional_view->seeks();
  EXPECT_EQ(scorer.score(), 22.0f);
  EXPECT_EQ(optional_view->seeks(), seeks) << "the second ask reads the cache";
  EXPECT_EQ(scorer.advance(), DOC_SET_END) << "document 5 is only optional";

  // This combiner ignores its members' scores, so neither 2 nor 20 shows up: both required
  // documents score 1.
  RequiredOptionalScorer<DoNothingCombiner> unscored(boxed({1, 3}, {1, 2}), boxed({3}, {20}));
  EXPECT_EQ(drain(unscored), (std::vector<DocScore>{{1, 1}, {3, 1}}));
}

TEST(RequiredOptionalScorerTest, RandomSetsMatchASetModel) {
  // A fixed seed makes each run draw the same sets.
  std::mt19937 rng(6);
  for (int round = 0; round < 150; ++round) {
    const DocId max_doc = 1 + rng() % 3000;
    std::vector<DocId> required = random_docs(rng, max_doc, 1 + rng() % 63);
    std::vector<Score> required_scores = random_scores(rng, required.size());
    // May ask for no documents at all, which covers an empty optional scorer; the required side
    // asks for at least one.
    std::vector<DocId> optional = random_docs(rng, max_doc, rng() % 64);
    std::vector<Score> optional_scores = random_scores(rng, optional.size());
    std::map<DocId, Score> optional_model;
    for (size_t i = 0; i < optional.size(); ++i) optional_model[optional[i]] = optional_scores[i];
    std::vector<DocScore> model;
    for (size_t i = 0; i < required.size(); ++i) {
      const auto found = optional_model.find(required[i]);
      // The same order of addition as the combiner, required first, so the float sums agree
      // exactly.
      model.push_back(
          {required[i], required_scores[i] + (found == optional_model.end() ? 0 : found->second)});
    }
    // The vectors are moved from here on, so the model has to be complete by now.
    RequiredOptionalScorer<SumWithCoordsCombiner> scorer(
        boxed(std::move(required), std::move(required_scores)),
        boxed(std::move(optional), std::move(optional_scores)));
    expect_walk(scorer, model, rng, /*max_gap=*/rng() % 200);
  }
}

}  // namespace
}  // namespace skelvan::query
