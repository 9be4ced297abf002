// Exclude against a set model: the documents of one scorer that another
// does not hold, with the first one's scores.
#include "skelvan/query/exclusion.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "skelvan/query/test_scorers.h"

namespace skelvan::query {
namespace {

using namespace testing;  // NOLINT: the test scorers

TEST(ExcludeTest, Examples) {
  Exclude odd(boxed({1, 2, 3, 4}), boxed({2, 4}));
  EXPECT_EQ(drain(odd), (std::vector<DocScore>{{1, 1}, {3, 1}}));

  Exclude seeking(boxed({1, 2, 3, 4}), boxed({2, 4}));
  EXPECT_EQ(seeking.seek(2), 3u);

  Exclude by_nothing(boxed({1, 2, 3}), boxed({}));
  EXPECT_EQ(drain(by_nothing).size(), 3u);

  Exclude starts_past(boxed({1, 2, 5}), boxed({1, 2}));
  EXPECT_EQ(starts_past.doc(), 5u) << "built on its first document not excluded";

  Exclude all_gone(boxed({1, 2}), boxed({1, 2}));
  EXPECT_EQ(all_gone.doc(), DOC_SET_END);

  Exclude advancing_first(boxed({1, 2, 3, 4}), boxed({1, 3}));
  EXPECT_EQ(advancing_first.advance(), 4u) << "moves on from its first document, 2";
}

// The first document is found when asked for: a walk that takes the sides
// apart finds the underlying side on its own first document, excluded or
// not, and the position read afterwards is still the first kept one.
TEST(ExcludeTest, BuildingWalksNothing) {
  Exclude exclude(boxed({1, 2, 5, 6}), boxed({1, 2, 6}));
  EXPECT_EQ(exclude.underlying().doc(), 1u);
  EXPECT_EQ(exclude.excluding().doc(), 1u);
  EXPECT_EQ(exclude.size_hint(), 4u);
  EXPECT_EQ(drain(exclude), (std::vector<DocScore>{{5, 1}}));
}

TEST(ExcludeTest, RandomSetsMatchASetModel) {
  std::mt19937 rng(4);
  for (int round = 0; round < 150; ++round) {
    const DocId max_doc = 1 + rng() % 3000;
    std::vector<DocId> docs = random_docs(rng, max_doc, 1 + rng() % 63);
    std::vector<Score> scores = random_scores(rng, docs.size());
    std::vector<DocId> excluded = random_docs(rng, max_doc, rng() % 64);
    const std::set<DocId> excluded_set(excluded.begin(), excluded.end());
    std::vector<DocScore> model;
    for (size_t i = 0; i < docs.size(); ++i) {
      if (!excluded_set.contains(docs[i])) model.push_back({docs[i], scores[i]});
    }
    Exclude exclude(boxed(std::move(docs), std::move(scores)), boxed(std::move(excluded)));
    expect_walk(exclude, model, rng, /*max_gap=*/rng() % 200);
  }
}

TEST(ExcludeTest, AnExcludingSetCutShortIsAnError) {
  Exclude exclude(boxed({1, 2, 3}),
                  std::make_unique<VecScorer>(std::vector<DocId>{2}, std::vector<Score>{},
                                              /*damaged_at=*/0));
  drain(exclude);
  EXPECT_FALSE(exclude.status().has_value());
}

}  // namespace
}  // namespace skelvan::query
