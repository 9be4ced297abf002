// TopDocs and Count against a full sort of every live (score, address)
// pair, on written multi-segment indexes with deletes.
#include "skelvan/collector/top_docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "skelvan/collector/count.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/test_queries.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/prefix_one_edit_docs.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/test_top_k.h"

namespace skelvan::collector {
namespace {

using core::testing::kBody;
using core::testing::kPath;
using core::testing::kTag;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using query::Occur;
using schema::IndexRecordOption;

// Notes whose body words follow a skewed law (a few words in most notes,
// many times), a tag of two values (documents only: ties by the length of
// the tag field, which is one everywhere) and a path without norms (every
// match scores the same); about one note in six deleted.
ModelSegment random_notes(std::mt19937& rng, uint32_t num_docs) {
  std::vector<double> weights;
  for (int i = 0; i < 30; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::geometric_distribution<int> length(0.08);
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    for (int i = length(rng) + 1; i > 0; --i)
      note[kBody].push_back("w" + std::to_string(word(rng)));
    if (rng() % 2 == 0) note[kTitle] = {"w" + std::to_string(word(rng))};
    note[kTag] = {rng() % 3 == 0 ? "t1" : "t0"};
    note[kPath] = {rng() % 4 == 0 ? "p1" : "p0"};
    model.docs.push_back(std::move(note));
    if (rng() % 6 == 0) model.deleted.push_back(doc);
  }
  return model;
}

std::unique_ptr<query::Query> term(schema::Field field, const std::string& text) {
  return std::make_unique<query::TermQuery>(schema::Term::from_field_text(field, text),
                                            IndexRecordOption::kWithFreqs);
}

std::unique_ptr<query::Query> boolean(Occur occur, std::vector<std::string> words) {
  std::vector<query::BooleanQuery::Clause> clauses;
  for (const std::string& w : words) clauses.emplace_back(occur, term(kBody, w));
  return std::make_unique<query::BooleanQuery>(std::move(clauses));
}

struct QueryCase {
  std::unique_ptr<query::Query> query;
  // Whether the pruning walk gives exactly the scores of the full walk
  // (single terms: the same scorer, the same arithmetic).
  bool exact_bounds;
};

std::vector<QueryCase> query_cases() {
  std::vector<QueryCase> cases;
  cases.push_back({term(kBody, "w0"), true});   // most notes, tf up to dozens
  cases.push_back({term(kBody, "w9"), true});   // a few hundred
  cases.push_back({term(kTitle, "w1"), true});  // one token per title: ties
  cases.push_back({term(kTag, "t1"), true});    // documents only
  cases.push_back({term(kPath, "p0"), true});   // no norms: every match ties
  cases.push_back({term(kBody, "absent"), true});
  cases.push_back({boolean(Occur::kShould, {"w2", "w7"}), false});
  cases.push_back({boolean(Occur::kMust, {"w0", "w3"}), false});
  std::vector<query::BooleanQuery::Clause> excluded;
  excluded.emplace_back(Occur::kShould, term(kBody, "w1"));
  excluded.emplace_back(Occur::kMustNot, term(kTag, "t1"));
  cases.push_back({std::make_unique<query::BooleanQuery>(std::move(excluded)), false});
  return cases;
}

// Every live match of `query` with its score, best first (the full walk of
// the weight, every document scored), cut to `limit`.
ScoredAddresses full_sort(const core::Searcher& searcher, const query::Query& query, size_t limit) {
  auto weight = query.weight(query::ScoringContext::enabled(searcher, searcher));
  EXPECT_TRUE(weight.has_value());
  ScoredAddresses all;
  for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
    const core::SegmentReader& reader = searcher.segment_reader(s);
    EXPECT_TRUE((*weight)->for_each(reader, [&](DocId doc, Score score) {
      if (reader.alive_bitset() == nullptr || reader.alive_bitset()->is_alive(doc)) {
        all.emplace_back(score, DocAddress{s, doc});
      }
    }));
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (all.size() > limit) all.resize(limit);
  return all;
}

size_t live_matches(const core::Searcher& searcher, const query::Query& query) {
  return full_sort(searcher, query, std::numeric_limits<size_t>::max()).size();
}

TEST(TopDocsTest, EqualsAFullSortAloneAndInATuple) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 3; ++round) {
    TempFolder folder;
    const index::Index index = core::testing::open_index(folder.path());
    std::vector<ModelSegment> models;
    for (int s = 1 + round; s > 0; --s) models.push_back(random_notes(rng, 100 + rng() % 900));
    const ModelVault vault = write_vault(index, std::move(models));
    const core::Searcher& searcher = vault.searcher;
    for (const QueryCase& c : query_cases()) {
      SCOPED_TRACE(c.query->debug_string());
      const size_t matches = live_matches(searcher, *c.query);
      for (size_t limit :
           {size_t{1}, size_t{2}, size_t{10}, size_t{1 + rng() % 300}, size_t{300}}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", limit " << limit);
        const ScoredAddresses expected = full_sort(searcher, *c.query, limit);

        const TupleCollector tuple(TopDocs::with_limit(limit), Count());
        auto both = search(searcher, *c.query, tuple);
        ASSERT_TRUE(both.has_value()) << both.error().to_string();
        EXPECT_EQ(std::get<0>(*both), expected);
        EXPECT_EQ(std::get<1>(*both), matches);

        auto alone = search(searcher, *c.query, TopDocs::with_limit(limit));
        ASSERT_TRUE(alone.has_value()) << alone.error().to_string();
        if (c.exact_bounds) {
          EXPECT_EQ(*alone, expected);
        } else {
          // The pruning walk sums clause scores in its own order: the same
          // documents in the same order, scores within rounding.
          ASSERT_EQ(alone->size(), expected.size());
          for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR((*alone)[i].first, expected[i].first, 1e-5f);
          }
        }
        auto count = search(searcher, *c.query, Count());
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, matches);
      }
    }
  }
}

// The plain collection: each segment walked on its own, with nothing known
// of the others, and the fruits merged.
ScoredAddresses per_segment_top(const core::Searcher& searcher, const query::Weight& weight,
                                const TopDocs& top) {
  std::vector<ScoredAddresses> fruits;
  for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
    auto fruit = top.collect_segment(weight, s, searcher.segment_reader(s));
    EXPECT_TRUE(fruit.has_value());
    fruits.push_back(std::move(*fruit));
  }
  return *top.merge_fruits(std::move(fruits));
}

// The segments walked last to first with one floor between them, as a
// parallel walk may order them: the floor then comes from later segments.
ScoredAddresses backwards_top(const core::Searcher& searcher, const query::Weight& weight,
                              const TopDocs& top) {
  ScoreFloor floor = top.begin_search();
  std::vector<ScoredAddresses> fruits(searcher.segment_readers().size());
  for (auto s = static_cast<uint32_t>(fruits.size()); s-- > 0;) {
    auto fruit = top.collect_segment(weight, s, searcher.segment_reader(s), floor);
    EXPECT_TRUE(fruit.has_value());
    fruits[s] = std::move(*fruit);
  }
  return *top.merge_fruits(std::move(fruits));
}

TEST(TopDocsTest, TheFloorCarriedAcrossSegmentsChangesNoHitNorScoreBit) {
  std::mt19937 rng(77);
  for (int round = 0; round < 3; ++round) {
    TempFolder folder;
    const index::Index index = core::testing::open_index(folder.path());
    std::vector<ModelSegment> models;
    for (int s = 2 + round; s > 0; --s) models.push_back(random_notes(rng, 100 + rng() % 600));
    const ModelVault vault = write_vault(index, std::move(models));
    const core::Searcher& searcher = vault.searcher;
    std::vector<QueryCase> cases = query_cases();
    // Three clauses: a sum whose rounding would show a changed order.
    cases.push_back({boolean(Occur::kShould, {"w1", "w4", "w6"}), false});
    for (const QueryCase& c : cases) {
      SCOPED_TRACE(c.query->debug_string());
      auto weight = c.query->weight(query::ScoringContext::enabled(searcher, searcher));
      ASSERT_TRUE(weight.has_value());
      for (size_t limit : {size_t{1}, size_t{10}, size_t{100}}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", limit " << limit);
        const TopDocs top = TopDocs::with_limit(limit);
        const ScoredAddresses expected = per_segment_top(searcher, **weight, top);
        auto carried = search(searcher, *c.query, top);
        ASSERT_TRUE(carried.has_value());
        // Compared bit for bit: no not-a-number score here.
        EXPECT_EQ(*carried, expected);
        EXPECT_EQ(backwards_top(searcher, **weight, top), expected);
      }
    }
  }
}

// `inner` as it is, counting the segments its pruning walk is asked for.
class WalkCountingWeight final : public query::Weight {
 public:
  explicit WalkCountingWeight(const query::Weight& inner) : inner_(inner) {}

  SkelvanResult<std::unique_ptr<query::Scorer>> scorer(const core::SegmentReader& reader,
                                                       Score boost) const override {
    return inner_.scorer(reader, boost);
  }
  SkelvanResult<query::Explanation> explain(const core::SegmentReader& reader,
                                            DocId doc) const override {
    return inner_.explain(reader, doc);
  }
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const query::PruningCallback& callback) const override {
    ++walks_;
    return inner_.for_each_pruning(threshold, reader, callback);
  }
  Score score_bound(const core::SegmentReader& reader, Score boost) const override {
    return inner_.score_bound(reader, boost);
  }
  Score postings_score_bound(const core::SegmentReader& reader, Score boost) const override {
    return inner_.postings_score_bound(reader, boost);
  }
  void add_doc_score_bounds(const core::SegmentReader& reader, Score boost,
                            query::DocScoreBounds& bounds,
                            query::DocBoundRole role) const override {
    inner_.add_doc_score_bounds(reader, boost, bounds, role);
  }

  size_t walks() const { return walks_; }

 private:
  const query::Weight& inner_;
  mutable size_t walks_ = 0;  // a test's single thread only
};

// The segments walked in order with one floor between them, as a search
// walks them.
ScoredAddresses carried_top(const core::Searcher& searcher, const query::Weight& weight,
                            const TopDocs& top) {
  ScoreFloor floor = top.begin_search();
  std::vector<ScoredAddresses> fruits;
  for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
    auto fruit = top.collect_segment(weight, s, searcher.segment_reader(s), floor);
    EXPECT_TRUE(fruit.has_value());
    fruits.push_back(std::move(*fruit));
  }
  return *top.merge_fruits(std::move(fruits));
}

std::unique_ptr<query::Query> boosted(std::unique_ptr<query::Query> query, Score boost) {
  return std::make_unique<query::BoostQuery>(std::move(query), boost);
}

// One searched word as a notes search builds it: a union of the word in
// boosted fields, a phrase, and constant-scoring prefix variants.
std::unique_ptr<query::Query> searched_word(const std::string& word, const std::string& next) {
  std::vector<query::BooleanQuery::Clause> fields;
  fields.emplace_back(Occur::kShould, boosted(term(kTitle, word), 3.0f));
  fields.emplace_back(Occur::kShould, term(kBody, word));
  std::vector<query::BooleanQuery::Clause> variants;
  variants.emplace_back(Occur::kShould, std::make_unique<query::BooleanQuery>(std::move(fields)));
  variants.emplace_back(
      Occur::kShould,
      boosted(std::make_unique<query::PhraseQuery>(query::PhraseQuery::new_with_offset_and_slop(
                  {{0, schema::Term::from_field_text(kBody, word)},
                   {1, schema::Term::from_field_text(kBody, next)}},
                  0)),
              2.0f));
  variants.emplace_back(Occur::kShould,
                        boosted(std::make_unique<query::FuzzyTermQuery>(
                                    schema::Term::from_field_text(kTitle, word), 0, true, true),
                                2.0f));
  variants.emplace_back(Occur::kShould,
                        boosted(std::make_unique<query::FuzzyTermQuery>(
                                    schema::Term::from_field_text(kBody, word), 0, true, true),
                                0.5f));
  return std::make_unique<query::BooleanQuery>(std::move(variants));
}

// A last word as a notes search builds it when typed with a slip: its
// fields, then its exact prefix and its one-edit variants on the title and
// the body, each a constant score (a prefix that no key starts with scores
// nowhere). With `together`, each field's two variants are gathered
// together, as the notes search gathers them.
std::unique_ptr<query::Query> searched_last_word(const std::string& word, bool together = false) {
  std::vector<query::BooleanQuery::Clause> fields;
  fields.emplace_back(Occur::kShould, boosted(term(kTitle, word), 3.0f));
  fields.emplace_back(Occur::kShould, term(kBody, word));
  std::vector<query::BooleanQuery::Clause> variants;
  variants.emplace_back(Occur::kShould, std::make_unique<query::BooleanQuery>(std::move(fields)));
  for (const auto& [field, prefix_boost, edit_boost] :
       {std::tuple{kTitle, 2.0f, 1.0f}, std::tuple{kBody, 0.5f, 0.3f}}) {
    const auto shared =
        together ? std::make_shared<query::PrefixOneEditDocs>(field, word) : nullptr;
    for (const auto& [distance, boost] : {std::pair{0, prefix_boost}, std::pair{1, edit_boost}}) {
      variants.emplace_back(Occur::kShould, boosted(std::make_unique<query::FuzzyTermQuery>(
                                                        schema::Term::from_field_text(field, word),
                                                        static_cast<uint8_t>(distance), true,
                                                        distance == 0, nullptr, shared),
                                                    boost));
    }
  }
  return std::make_unique<query::BooleanQuery>(std::move(variants));
}

// Words required, each searched as above, with a tag filter and excluded
// paths; "absent" matches no note.
std::unique_ptr<query::Query> notes_search(std::vector<std::string> words) {
  std::vector<query::BooleanQuery::Clause> clauses;
  for (const std::string& word : words) {
    clauses.emplace_back(Occur::kMust, searched_word(word, "w0"));
  }
  clauses.emplace_back(Occur::kMustNot, term(kPath, "p1"));
  return std::make_unique<query::BooleanQuery>(std::move(clauses));
}

TEST(TopDocsTest, SegmentsLeftUnwalkedByTheirBoundChangeNoHitNorScoreBit) {
  std::mt19937 rng(4242);
  size_t skipped = 0;
  size_t tighter_by_documents = 0;
  query::DocScoreBounds doc_bounds;
  for (int round = 0; round < 3; ++round) {
    TempFolder folder;
    const index::Index index = core::testing::open_index(folder.path());
    // A large segment first, then small ones walked under its floor.
    std::vector<ModelSegment> models;
    models.push_back(random_notes(rng, 400 + rng() % 400));
    for (int s = 0; s < 4; ++s) models.push_back(random_notes(rng, 5 + rng() % 60));
    const ModelVault vault = write_vault(index, std::move(models));
    const core::Searcher& searcher = vault.searcher;
    std::vector<std::unique_ptr<query::Query>> queries;
    queries.push_back(notes_search({"w1"}));
    queries.push_back(notes_search({"w0", "w2"}));
    queries.push_back(notes_search({"w1", "w25"}));
    queries.push_back(notes_search({"w3", "absent"}));
    queries.push_back(searched_word("w12", "w1"));
    queries.push_back(boolean(Occur::kShould, {"w27", "w28", "w29"}));
    std::vector<query::BooleanQuery::Clause> filtered;
    filtered.emplace_back(Occur::kMust, searched_word("w4", "w0"));
    filtered.emplace_back(Occur::kMust, term(kTag, "t1"));
    queries.push_back(std::make_unique<query::BooleanQuery>(std::move(filtered)));
    // A slip that only the one-edit variants find ("w1" and "w11" to
    // "w19" are one edit from "w1x"; no key starts with it), alone and
    // after a word.
    for (std::vector<std::string> words :
         {std::vector<std::string>{}, std::vector<std::string>{"w2"}}) {
      std::vector<query::BooleanQuery::Clause> typed;
      for (const std::string& word : words) {
        typed.emplace_back(Occur::kMust, searched_word(word, "w0"));
      }
      typed.emplace_back(Occur::kMust, searched_last_word("w1x"));
      typed.emplace_back(Occur::kMustNot, term(kPath, "p1"));
      queries.push_back(std::make_unique<query::BooleanQuery>(std::move(typed)));
    }
    // Words whose variants are gathered together, as the notes search
    // gathers them: a slip, and a word the variants find beside its own.
    for (const char* last : {"w1x", "w2"}) {
      std::vector<query::BooleanQuery::Clause> typed;
      typed.emplace_back(Occur::kMust, searched_word("w3", "w0"));
      typed.emplace_back(Occur::kMust, searched_last_word(last, /*together=*/true));
      typed.emplace_back(Occur::kMustNot, term(kPath, "p1"));
      queries.push_back(std::make_unique<query::BooleanQuery>(std::move(typed)));
    }
    queries.push_back(std::make_unique<query::BooleanQuery>([] {
      std::vector<query::BooleanQuery::Clause> clauses;
      clauses.emplace_back(Occur::kMust, searched_last_word("w3"));
      clauses.emplace_back(Occur::kMust, term(kTag, "t0"));
      return clauses;
    }()));
    // Quoted phrases, whose documents are bounded through their rarest
    // word: alone, with a frequent word, and required beside a word.
    for (const auto& [first, second] : {std::pair{"w21", "w22"}, std::pair{"w0", "w26"}}) {
      queries.push_back(
          std::make_unique<query::PhraseQuery>(query::PhraseQuery::new_with_offset_and_slop(
              {{0, schema::Term::from_field_text(kBody, first)},
               {1, schema::Term::from_field_text(kBody, second)}},
              0)));
    }
    queries.push_back(std::make_unique<query::BooleanQuery>([] {
      std::vector<query::BooleanQuery::Clause> clauses;
      clauses.emplace_back(Occur::kMust, term(kBody, "w1"));
      clauses.emplace_back(Occur::kMust, std::make_unique<query::PhraseQuery>(
                                             query::PhraseQuery::new_with_offset_and_slop(
                                                 {{0, schema::Term::from_field_text(kBody, "w2")},
                                                  {1, schema::Term::from_field_text(kBody, "w20")}},
                                                 0)));
      return clauses;
    }()));
    // Filters alone, each with an exclusion: every match scores the
    // required clause's own score, which the floor of the first segment
    // already reaches.
    for (const auto& [field, value] : {std::pair{kTag, "t1"}, std::pair{kPath, "p0"}}) {
      std::vector<query::BooleanQuery::Clause> filter;
      filter.emplace_back(Occur::kMust, term(field, value));
      filter.emplace_back(Occur::kMustNot, term(kBody, "w5"));
      queries.push_back(std::make_unique<query::BooleanQuery>(std::move(filter)));
    }
    for (const auto& query : queries) {
      SCOPED_TRACE(query->debug_string());
      auto weight = query->weight(query::ScoringContext::enabled(searcher, searcher));
      ASSERT_TRUE(weight.has_value());
      for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
        // Both bounds hold every score the segment's full walk gives.
        const core::SegmentReader& reader = searcher.segment_reader(s);
        const Score bound = (*weight)->score_bound(reader, 1.0f);
        const Score read_bound = (*weight)->postings_score_bound(reader, 1.0f);
        EXPECT_LE(read_bound, bound);
        doc_bounds.start(reader.max_doc());
        (*weight)->add_doc_score_bounds(reader, 1.0f, doc_bounds, query::DocBoundRole::kRequired);
        const Score by_documents = doc_bounds.finish();
        tighter_by_documents += by_documents < read_bound ? 1 : 0;
        size_t matches = 0;
        ASSERT_TRUE((*weight)->for_each(reader, [&](DocId, Score score) {
          ++matches;
          EXPECT_LE(score, read_bound);
          EXPECT_LE(score, by_documents);
        }));
        if (bound == query::kNoMatchBound || by_documents == query::kNoMatchBound) {
          EXPECT_EQ(matches, 0u);
        }
      }
      for (size_t limit : {size_t{1}, size_t{10}, size_t{100}}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", limit " << limit);
        const TopDocs top = TopDocs::with_limit(limit);
        // Without a bound of its own, every segment is walked.
        const ScoredAddresses expected =
            carried_top(searcher, query::testing::OfferCountingWeight(**weight), top);
        const WalkCountingWeight counted(**weight);
        EXPECT_EQ(carried_top(searcher, counted, top), expected);
        skipped += searcher.segment_readers().size() - counted.walks();
        auto searched = search(searcher, *query, top);
        ASSERT_TRUE(searched.has_value());
        EXPECT_EQ(*searched, expected);
      }
    }
  }
  // Not a test of nothing: some segments were left unwalked, and the
  // documents' bounds were tighter than the postings' somewhere.
  EXPECT_GT(skipped, 0u);
  EXPECT_GT(tighter_by_documents, 0u);
}

TEST(TopDocsTest, ScoreFloorStartsALaterSegmentAtTheLimitthBestAndAnEarlierBelowIt) {
  constexpr Score kNaN = std::numeric_limits<Score>::quiet_NaN();
  constexpr Score kLowest = std::numeric_limits<Score>::lowest();
  const Score below_two = std::nextafter(2.0f, 0.0f);
  struct Case {
    const char* name;
    size_t limit;
    ScoredAddresses hits;  // of one segment or more, added at once
    uint32_t ordinal;      // the segment asked about
    Score expected;
  };
  const std::vector<Case> cases = {
      {"no hit yet", 2, {}, 1, kLowest},
      {"fewer hits than the limit", 3, {{5, {0, 1}}, {2, {0, 4}}}, 1, kLowest},
      {"the limit-th of an earlier segment", 2, {{5, {0, 1}}, {2, {0, 4}}, {1, {0, 6}}}, 1, 2.0f},
      {"a later segment's ties rank after", 2, {{2, {0, 1}}, {2, {0, 4}}, {2, {0, 6}}}, 3, 2.0f},
      {"ties of an earlier segment rank before it", 2, {{5, {3, 1}}, {2, {3, 4}}}, 1, below_two},
      {"a tie's limit-th by address", 2, {{2, {1, 4}}, {2, {4, 0}}, {2, {3, 9}}}, 2, below_two},
      {"not-a-number hits rank last", 2, {{kNaN, {0, 1}}, {kNaN, {0, 2}}, {4, {0, 3}}}, 1, kLowest},
      {"a number beside them", 2, {{kNaN, {0, 1}}, {3, {0, 2}}, {4, {0, 3}}}, 1, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreFloor floor(c.limit);
    floor.add(c.hits);
    EXPECT_EQ(floor.threshold_for(c.ordinal), c.expected);
  }
  // Segment by segment, the floor only rises.
  ScoreFloor floor(2);
  floor.add({{7, {0, 0}}, {6, {0, 1}}});
  EXPECT_EQ(floor.threshold_for(2), 6.0f);
  floor.add({{1, {1, 0}}});
  EXPECT_EQ(floor.threshold_for(2), 6.0f);
  floor.add({{9, {1, 3}}});
  EXPECT_EQ(floor.threshold_for(2), 7.0f);
}

// `inner`, keeping the thresholds its pruning walks start from and are
// given back.
class ThresholdRecordingWeight final : public query::Weight {
 public:
  explicit ThresholdRecordingWeight(const query::Weight& inner) : inner_(inner) {}

  SkelvanResult<std::unique_ptr<query::Scorer>> scorer(const core::SegmentReader& reader,
                                                       Score boost) const override {
    return inner_.scorer(reader, boost);
  }
  SkelvanResult<query::Explanation> explain(const core::SegmentReader& reader,
                                            DocId doc) const override {
    return inner_.explain(reader, doc);
  }
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const query::PruningCallback& callback) const override {
    thresholds_.assign(1, threshold);
    return inner_.for_each_pruning(threshold, reader, [&](DocId doc, Score score) {
      thresholds_.push_back(callback(doc, score));
      return thresholds_.back();
    });
  }

  // The last walk's start, then each threshold given back.
  const std::vector<Score>& thresholds() const { return thresholds_; }

 private:
  const query::Weight& inner_;
  mutable std::vector<Score> thresholds_;  // a test's single thread only
};

TEST(TopDocsTest, ADeletedDocumentNeitherRaisesNorLowersTheFloor) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // Each segment's best-scoring document is deleted.
  std::vector<ModelSegment> models(2);
  models[0].docs.assign(3, {{kBody, {"w0"}}});
  models[0].deleted = {0};
  models[1].docs.assign(5, {{kBody, {"w0"}}});
  models[1].deleted = {1};
  const ModelVault vault = write_vault(index, std::move(models));
  const testing::ScriptedQuery query([](const core::SegmentReader& reader) {
    testing::ScriptedSegment segment;
    segment.docs =
        reader.max_doc() == 3 ? std::vector<DocId>{0, 1, 2} : std::vector<DocId>{0, 1, 2, 3, 4};
    segment.scores = reader.max_doc() == 3 ? std::vector<Score>{100, 3, 2}
                                           : std::vector<Score>{2, 50, 2.5f, 2, 1};
    return segment;
  });
  auto weight = query.weight(query::ScoringContext::disabled_from_searcher(vault.searcher));
  ASSERT_TRUE(weight.has_value());
  const ThresholdRecordingWeight recording(**weight);
  const TopDocs top = TopDocs::with_limit(2);
  ScoreFloor floor = top.begin_search();
  std::vector<ScoredAddresses> fruits;
  for (uint32_t s = 0; s < 2; ++s) {
    auto fruit = top.collect_segment(recording, s, vault.searcher.segment_reader(s), floor);
    ASSERT_TRUE(fruit.has_value());
    fruits.push_back(std::move(*fruit));
  }
  // The second segment starts at the first's live second best, 2, and
  // stays there through its deleted 50 (offered, as it scores above).
  EXPECT_EQ(recording.thresholds(), (std::vector<Score>{2, 2, 2}));
  EXPECT_EQ(*top.merge_fruits(std::move(fruits)), (ScoredAddresses{{3, {0, 1}}, {2.5f, {1, 2}}}));
  auto searched = search(vault.searcher, query, top);
  ASSERT_TRUE(searched.has_value());
  EXPECT_EQ(*searched, (ScoredAddresses{{3, {0, 1}}, {2.5f, {1, 2}}}));
}

// A segment's walk is given back, from its limit-th live hit on, the
// limit-th best score offered so far (ties included: a later document of
// that score ranks after the limit hits before it), long before the
// buffer's first cut; its hits stay those of a full sort.
TEST(TopDocsTest, AWalksThresholdIsTheLimitthBestOnceLimitHitsAreKnown) {
  constexpr Score kLowest = std::numeric_limits<Score>::lowest();
  struct Case {
    const char* name;
    size_t limit;
    std::vector<Score> scores;  // of documents 0, 1, ...
    std::vector<DocId> deleted;
    std::vector<Score> thresholds;  // the start, then one given back per offer
  };
  const Case cases[] = {
      {"ties at the limit-th", 3, {5, 1, 4, 4, 2, 4, 9, 3}, {}, {kLowest, kLowest, kLowest, 1, 4, 4}},
      {"a deleted document", 2, {7, 6, 5, 8}, {1}, {kLowest, kLowest, kLowest, 5, 7}},
      {"one hit", 1, {2, 1, 3}, {}, {kLowest, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const index::Index index = core::testing::open_index(folder.path());
    std::vector<ModelSegment> models(1);
    models[0].docs.assign(c.scores.size(), {{kBody, {"w0"}}});
    models[0].deleted = c.deleted;
    const ModelVault vault = write_vault(index, std::move(models));
    const testing::ScriptedQuery query([&](const core::SegmentReader& reader) {
      testing::ScriptedSegment segment;
      for (DocId doc = 0; doc < reader.max_doc(); ++doc) segment.docs.push_back(doc);
      segment.scores = c.scores;
      return segment;
    });
    auto weight = query.weight(query::ScoringContext::disabled_from_searcher(vault.searcher));
    ASSERT_TRUE(weight.has_value());
    const ThresholdRecordingWeight recording(**weight);
    const TopDocs top = TopDocs::with_limit(c.limit);
    auto hits = top.collect_segment(recording, 0, vault.searcher.segment_reader(0));
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(recording.thresholds(), c.thresholds);
    auto full = search(vault.searcher, query, TupleCollector(top));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*hits, std::get<0>(*full));
  }
}

TEST(TopDocsTest, InATupleCountReportsEveryMatchBeyondTheLimit) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // 300 notes holding "w0", of which 50 deleted, in two segments.
  std::vector<ModelSegment> models(2);
  for (uint32_t doc = 0; doc < 300; ++doc) {
    ModelSegment& model = models[doc % 2];
    model.docs.push_back({{kBody, std::vector<std::string>(1 + doc % 5, "w0")}});
    if (doc % 6 == 0) model.deleted.push_back(static_cast<DocId>(model.docs.size() - 1));
  }
  const ModelVault vault = write_vault(index, std::move(models));
  const auto query = term(kBody, "w0");
  auto fruit = search(vault.searcher, *query, TupleCollector(TopDocs::with_limit(200), Count()));
  ASSERT_TRUE(fruit.has_value());
  const auto& [hits, count] = *fruit;
  EXPECT_EQ(count, 250u);
  ASSERT_EQ(hits.size(), 200u);
  for (const auto& [score, address] : hits) {
    const core::SegmentReader& reader = vault.searcher.segment_reader(address.segment_ord);
    EXPECT_TRUE(reader.alive_bitset() == nullptr ||
                reader.alive_bitset()->is_alive(address.doc_id));
  }
}

TEST(TopDocsTest, NaNScoresBreakNeitherTheLimitNorTheSearch) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  std::vector<ModelSegment> models(3);
  for (ModelSegment& model : models) model.docs.assign(400, {{kBody, {"w0"}}});
  models[1].deleted = {3, 10, 11};
  const ModelVault vault = write_vault(index, std::move(models));
  // Every fourth document scores not-a-number, the others a few values.
  const testing::ScriptedQuery query([](const core::SegmentReader& reader) {
    testing::ScriptedSegment segment;
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      segment.docs.push_back(doc);
      segment.scores.push_back(doc % 4 == 0 ? std::numeric_limits<Score>::quiet_NaN()
                                            : static_cast<Score>(doc % 7));
    }
    return segment;
  });
  for (size_t limit : {1u, 5u, 100u, 300u, 1000u}) {
    SCOPED_TRACE(limit);
    auto alone = search(vault.searcher, query, TopDocs::with_limit(limit));
    auto in_tuple = search(vault.searcher, query, TupleCollector(TopDocs::with_limit(limit)));
    ASSERT_TRUE(alone.has_value());
    ASSERT_TRUE(in_tuple.has_value());
    const ScoredAddresses& tuple_hits = std::get<0>(*in_tuple);
    EXPECT_EQ(tuple_hits.size(), std::min<size_t>(limit, 1197));
    EXPECT_LE(alone->size(), limit);
    // Numbers first, best first, equal scores in address order; the
    // not-a-number scores after them.
    for (const ScoredAddresses* hits :
         std::array<const ScoredAddresses*, 2>{&*alone, &tuple_hits}) {
      for (size_t i = 1; i < hits->size(); ++i) {
        const auto& [a, a_address] = (*hits)[i - 1];
        const auto& [b, b_address] = (*hits)[i];
        if (std::isnan(b)) continue;
        ASSERT_FALSE(std::isnan(a)) << "a number after a not-a-number at " << i;
        EXPECT_TRUE(a > b || (a == b && a_address < b_address)) << i;
      }
    }
    // Alone, the pruning walk offers only scores above the threshold; no
    // not-a-number score is ever above one, so alone gives the numbers.
    const size_t numbers = std::min<size_t>(limit, 1197 - 300);
    EXPECT_EQ(alone->size(), numbers);
    EXPECT_EQ(*alone, ScoredAddresses(tuple_hits.begin(), tuple_hits.begin() + numbers));
  }
}

TEST(TopDocsDeathTest, ALimitOfZeroStopsTheProgram) {
  EXPECT_DEATH(TopDocs::with_limit(0), "Limit must be strictly greater than 0.");
}

}  // namespace
}  // namespace skelvan::collector
