// The simple queries and the weights' default bodies, over segments written
// from small models.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/all_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/empty_query.h"
#include "skelvan/query/term_query.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::ModelSegment;
using directory::testing::TempFolder;

// Segments of `sizes` notes each ("word" in every body), with `deleted`
// removed from the first.
core::Searcher searcher_of(const index::Index& index, std::vector<uint32_t> sizes,
                           std::vector<DocId> deleted = {}) {
  std::vector<core::SegmentReader> readers;
  for (uint32_t size : sizes) {
    ModelSegment model;
    for (uint32_t doc = 0; doc < size; ++doc) model.docs.push_back({{kBody, {"word"}}});
    // No reader has been pushed yet only while the first size is being handled, so later segments
    // are written without deletions.
    if (readers.empty()) model.deleted = deleted;
    auto reader = core::SegmentReader::open(core::testing::write_segment(index, model));
    EXPECT_TRUE(reader.has_value());
    readers.push_back(std::move(*reader));
  }
  // The generation is computed from the readers while the vector still holds them; the next
  // statement moves them into the searcher, so the two steps cannot be swapped.
  auto generation = std::make_shared<const core::SearcherGeneration>(
      core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = core::Searcher::create(index, std::move(readers), generation, 10);
  EXPECT_TRUE(searcher.has_value());
  return std::move(*searcher);
}

// Runs the weight's scoring walk over one segment and keeps the pairs in callback order, so
// comparing the result also checks the order of documents. A failed walk is reported with EXPECT,
// since ASSERT cannot be used in a function that returns a value, and the pairs gathered so far
// are still returned.
std::vector<std::pair<DocId, Score>> scored(const Weight& weight,
                                            const core::SegmentReader& reader) {
  std::vector<std::pair<DocId, Score>> out;
  EXPECT_TRUE(weight.for_each(reader, [&](DocId doc, Score score) { out.emplace_back(doc, score); })
                  .has_value());
  return out;
}

TEST(AllQueryTest, CountsLiveDocumentsOfEverySegment) {
  // Declared before the index and the searcher so that it is destroyed after them, as both work on
  // its path.
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {10, 5}, {1, 2, 3});
  // 10 + 5 documents less the 3 deleted ones gives 12; a count that took deleted documents in
  // would give 15.
  EXPECT_EQ(AllQuery().count(searcher).value(), 12u);
  EXPECT_EQ(EmptyQuery().count(searcher).value(), 0u);
}

TEST(AllQueryTest, ScoresEveryDocumentOne) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {3}, {1});
  auto weight = AllQuery().weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value());
  const core::SegmentReader& reader = searcher.segment_reader(0);
  // Deleted documents included: the collector filters them.
  EXPECT_EQ(scored(**weight, reader),
            (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
  auto explanation = (*weight)->explain(reader, 2);
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "AllQuery");
  EXPECT_EQ(explanation->value(), 1.0f);
  // The segment holds ids 0 to 2, so 3 is the first id past its end and explaining it must be an
  // error, not a score of zero.
  auto past = (*weight)->explain(reader, 3);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().to_string(),
            "An invalid argument was passed: 'Document #(3) does not match'");
}

TEST(AllQueryTest, PruningCallsBackOnlyAboveTheThreshold) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {5});
  auto weight = AllQuery().weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value());
  const core::SegmentReader& reader = searcher.segment_reader(0);
  int calls = 0;
  // The comparison is strict: every document scores 1.0, which is not above a threshold of 1.0, so
  // the callback never runs.
  ASSERT_TRUE((*weight)->for_each_pruning(1.0f, reader, [&](DocId, Score) {
    ++calls;
    return 1.0f;
  }));
  EXPECT_EQ(calls, 0);
  std::vector<DocId> seen;
  // The value returned by the callback is the threshold from then on. Documents 0 and 1 leave it
  // at 0.5, document 2 raises it to 1.0, and documents 3 and 4, scoring 1.0, no longer pass.
  ASSERT_TRUE((*weight)->for_each_pruning(0.5f, reader, [&](DocId doc, Score) {
    seen.push_back(doc);
    return doc == 2 ? 1.0f : 0.5f;
  }));
  EXPECT_EQ(seen, (std::vector<DocId>{0, 1, 2}));
}

// Float addition rounds at each step, so the same parts can give slightly different sums in
// different orders. The bound is built from one order and must still be no smaller than the sum
// taken in the others.
TEST(ScoreSumBoundTest, BoundsTheFloatSumInAnyOrder) {
  // A fixed seed repeats the same engine sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<Score> part(-2.0f, 40.0f);
  for (int round = 0; round < 500; ++round) {
    // Between 1 and 300 parts, never none; with the range above some are negative, so a running
    // sum may also fall.
    std::vector<Score> parts(1 + rng() % 300);
    for (Score& p : parts) p = part(rng);
    ScoreSumBound bound;
    for (const Score p : parts) bound.add(p);
    // Order 0 adds the parts as the bound saw them, order 1 backwards, and order 2 shuffles the
    // reversed parts.
    for (int order = 0; order < 3; ++order) {
      if (order == 1) std::reverse(parts.begin(), parts.end());
      if (order == 2) std::shuffle(parts.begin(), parts.end(), rng);
      Score sum = 0.0f;
      for (const Score p : parts) sum += p;
      ASSERT_LE(sum, bound.get()) << "round " << round << " order " << order;
    }
  }
  // One infinite part makes the whole bound infinite, which no threshold can reach, so nothing
  // would be pruned by it.
  ScoreSumBound unbounded;
  unbounded.add(1.0f);
  unbounded.add(std::numeric_limits<Score>::infinity());
  EXPECT_EQ(unbounded.get(), std::numeric_limits<Score>::infinity());
}

TEST(AllQueryTest, PruningStopsOnceNothingCanPassTheThreshold) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {300});
  auto weight = BoostQuery(std::make_unique<AllQuery>(), 2.0f)
                    .weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value());
  const core::SegmentReader& reader = searcher.segment_reader(0);
  // The 1.0 passed here is multiplied by the query's own boost of 2.0, which gives the bound of
  // 2.0 checked below.
  auto scorer = (*weight)->scorer(reader, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->score_bound(), 2.0f);
  // The threshold reaches the bound at the third document: the walk ends
  // there, its scorer left on that document.
  std::vector<DocId> seen;
  ASSERT_TRUE(for_each_above(**scorer, 0.0f, [&](DocId doc, Score) {
    seen.push_back(doc);
    return doc == 2 ? 2.0f : 0.0f;
  }));
  EXPECT_EQ(seen, (std::vector<DocId>{0, 1, 2}));
  // The callback list alone would look the same had the walk gone through the other 297 documents
  // without calling back; the scorer's position shows that it did not.
  EXPECT_EQ((*scorer)->doc(), 2u);
}

// A batch shorter than 64 marks the end of the walk. 130 documents end with a batch of 2, while
// 128 fill two batches exactly and need an empty third one; an empty segment gives just the empty
// batch.
TEST(AllQueryTest, BatchesOfSixtyFourEndWithAnEmptyOneOnABoundary) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  for (uint32_t size : {128u, 130u, 0u}) {
    SCOPED_TRACE(size);
    const core::Searcher searcher = searcher_of(index, {size});
    auto weight = AllQuery().weight(ScoringContext::disabled_from_searcher(searcher));
    ASSERT_TRUE(weight.has_value());
    std::vector<size_t> batches;
    // Runs on across batches, so the ids must be consecutive from 0 with no gap or repeat where
    // one batch meets the next.
    DocId next = 0;
    ASSERT_TRUE(
        (*weight)->for_each_no_score(searcher.segment_reader(0), [&](std::span<const DocId> ids) {
          batches.push_back(ids.size());
          for (DocId doc : ids) EXPECT_EQ(doc, next++);
        }));
    const std::vector<size_t> expected =
        size == 128 ? std::vector<size_t>{64, 64, 0}
                    : (size == 130 ? std::vector<size_t>{64, 64, 2} : std::vector<size_t>{0});
    EXPECT_EQ(batches, expected);
  }
}

TEST(EmptyQueryTest, MatchesNothing) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {4});
  auto weight = EmptyQuery().weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value());
  const core::SegmentReader& reader = searcher.segment_reader(0);
  EXPECT_TRUE(scored(**weight, reader).empty());
  EXPECT_EQ((*weight)->count(reader).value(), 0u);
  // Even with no match the callback runs once, with an empty batch, the same ending that the full
  // walks have.
  int batches = 0;
  ASSERT_TRUE((*weight)->for_each_no_score(reader, [&](std::span<const DocId> ids) {
    EXPECT_TRUE(ids.empty());
    ++batches;
  }));
  EXPECT_EQ(batches, 1);
  auto scorer = (*weight)->scorer(reader, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  // A new scorer already stands on its first match, so one without matches is at the end before
  // any advance.
  EXPECT_EQ((*scorer)->doc(), DOC_SET_END);
  // Document 0 exists in this segment; the explanation fails because the query does not match it.
  EXPECT_FALSE(EmptyQuery().explain(searcher, DocAddress{0, 0}).has_value());
}

TEST(BoostQueryTest, MultipliesScoresOnlyWhenScoring) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {2});
  const core::SegmentReader& reader = searcher.segment_reader(0);
  const BoostQuery boosted(std::make_unique<AllQuery>(), 2.0f);
  EXPECT_EQ(boosted.debug_string(), "Boost(query=AllQuery, boost=2)");
  EXPECT_EQ(BoostQuery(std::make_unique<AllQuery>(), 2.5f).debug_string(),
            "Boost(query=AllQuery, boost=2.5)");

  auto scoring = boosted.weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(scoring.has_value());
  EXPECT_EQ(scored(**scoring, reader),
            (std::vector<std::pair<DocId, Score>>{{0, 2.0f}, {1, 2.0f}}));
  auto explanation = (*scoring)->explain(reader, 1);
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "Boost x2 of ...");
  EXPECT_EQ(explanation->value(), 2.0f);
  ASSERT_EQ(explanation->details().size(), 1u);
  EXPECT_EQ(explanation->details()[0].description(), "AllQuery");

  auto counting = boosted.weight(ScoringContext::disabled_from_searcher(searcher));
  ASSERT_TRUE(counting.has_value());
  // A boost changes scores and not which documents match, so without scoring the boost query hands
  // out the inner query's weight itself, with no wrapper around it.
  EXPECT_NE(dynamic_cast<const AllWeight*>(counting->get()), nullptr);
  EXPECT_EQ(boosted.count(searcher).value(), 2u);

  auto copy = boosted.box_clone();
  EXPECT_EQ(copy->debug_string(), boosted.debug_string());
  // Equal debug strings do not prove equal types, so the clone's type is checked as well.
  EXPECT_NE(downcast_query<BoostQuery>(*copy), nullptr);
}

// The outer 2 and the inner 3 must combine to 6 times the plain term score, and the terms must be
// reachable through both layers.
TEST(BoostQueryTest, NestedBoostsMultiply) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const core::Searcher searcher = searcher_of(index, {3});
  const core::SegmentReader& reader = searcher.segment_reader(0);
  const schema::Term term = schema::Term::from_field_text(kBody, "word");
  const BoostQuery nested(
      std::make_unique<BoostQuery>(
          std::make_unique<TermQuery>(term, schema::IndexRecordOption::kWithFreqs), 3.0f),
      2.0f);
  auto plain = TermQuery(term, schema::IndexRecordOption::kWithFreqs)
                   .weight(ScoringContext::enabled(searcher, searcher));
  auto boosted = nested.weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(plain.has_value() && boosted.has_value());
  const auto plain_scores = scored(**plain, reader);
  const auto boosted_scores = scored(**boosted, reader);
  ASSERT_EQ(plain_scores.size(), 3u);
  ASSERT_EQ(boosted_scores.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Compared within a few units of float rounding, since multiplying by 2 and 3 in steps may
    // round differently from multiplying by 6 once.
    EXPECT_FLOAT_EQ(boosted_scores[i].second, plain_scores[i].second * 6.0f);
  }
  std::vector<std::string> visited;
  // The visit passes through both boosts to the term query and reports its term once, with no need
  // for positions.
  nested.query_terms([&](const schema::Term& t, bool positions) {
    EXPECT_FALSE(positions);
    visited.push_back(t.debug_string());
  });
  EXPECT_EQ(visited, std::vector<std::string>{term.debug_string()});
}

}  // namespace
}  // namespace skelvan::query
