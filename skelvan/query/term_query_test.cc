// The term query against brute force: every score computed from a model of
// the segments (term frequencies, field lengths, collection statistics), the
// top hits with and without pruning, and the counts.
#include "skelvan/query/term_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "skelvan/core/test_damage.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/query/test_top_k.h"
#include "skelvan/query/union_scorer.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kPath;
using core::testing::kSize;
using core::testing::kTag;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using schema::IndexRecordOption;
using testing::Hit;

// Notes whose body words follow a skewed law so that a few terms span many
// blocks with very different term frequencies and lengths; every note has
// the tag "t0" or "t1" and a path (documents only, "p0" in most notes).
ModelSegment random_notes(uint32_t num_docs, uint32_t seed) {
  // The seed alone fixes the whole segment, and all draws come from this one generator: a draw
  // added, dropped or moved below changes every later note, and with it the counts some tests
  // assert.
  std::mt19937 rng(seed);
  std::vector<double> weights;
  // The weights 1, 1/2, ... 1/40 sum to about 4.28, so "w0" is some 23 of 100 words drawn and
  // "w39" about 0.6 of 100.
  for (int i = 0; i < 40; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::geometric_distribution<int> length(0.03);
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    // The length is drawn once, before the loop. It can be 0, so the added 1 gives every note at
    // least one body word; the mean is about 33.
    for (int i = length(rng) + 1; i > 0; --i)
      note[kBody].push_back("w" + std::to_string(word(rng)));
    // About half of the notes get a two-token title. The others have no title entry at all rather
    // than an empty one, which is why the model is read with find().
    if (rng() % 2 == 0) note[kTitle] = {"w" + std::to_string(word(rng)), "title"};
    note[kTag] = {rng() % 3 == 0 ? "t1" : "t0"};
    note[kPath] = {rng() % 10 == 0 ? "p1" : "p0"};
    model.docs.push_back(std::move(note));
  }
  // A pass of its own after the notes, so the choice of deletions leaves their text alone. About
  // one note in seven is listed, in ascending order; it stays in docs, keeps its id and still
  // counts in the statistics.
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    if (rng() % 7 == 0) model.deleted.push_back(doc);
  }
  return model;
}

// Each segment's (document, score) of `term` computed from the models alone.
std::vector<std::vector<Hit>> brute_force(const std::vector<ModelSegment>& models,
                                          schema::Field field, const std::string& term,
                                          const schema::Schema& schema) {
  // Sums over all segments, since a weight scores each segment with the statistics of the whole
  // collection. Deleted notes are counted too.
  uint64_t doc_freq = 0;
  uint64_t total_docs = 0;
  uint64_t total_tokens = 0;
  for (const ModelSegment& model : models) {
    // Notes without the field count here as well, so they pull the average length down: 1,000
    // notes of which 500 have a two-token title average 1 token, not 2.
    total_docs += model.docs.size();
    for (const ModelDoc& doc : model.docs) {
      auto tokens = doc.find(field);
      if (tokens == doc.end()) continue;
      total_tokens += tokens->second.size();
      // A document adds one to the document frequency however often it repeats the term.
      if (std::find(tokens->second.begin(), tokens->second.end(), term) != tokens->second.end()) {
        ++doc_freq;
      }
    }
  }
  // Both sides are cast before the division: 3,000 tokens in 2,000 documents must average 1.5,
  // where integers would give 1.
  const auto average = static_cast<Score>(total_tokens) / static_cast<Score>(total_docs);
  // For a term no document holds the frequency is 0. The weight is still made, but the loop below
  // never scores with it.
  const auto bm25 = scoring::Bm25Weight::for_one_term(doc_freq, total_docs, average);
  // This is what the field stores, not what the query asks for. The dereference needs a field
  // indexed with a record option.
  const auto option = *schema.entry(field).field_type().index_record_option();
  const bool norms = schema.entry(field).has_fieldnorms();
  std::vector<std::vector<Hit>> hits;
  for (const ModelSegment& model : models) {
    // Added before any match is looked for, so a segment without matches keeps an empty list and
    // position s stays segment s.
    std::vector<Hit>& segment_hits = hits.emplace_back();
    for (DocId doc = 0; doc < model.docs.size(); ++doc) {
      auto tokens = model.docs[doc].find(field);
      if (tokens == model.docs[doc].end()) continue;
      const auto tf =
          static_cast<uint32_t>(std::count(tokens->second.begin(), tokens->second.end(), term));
      if (tf == 0) continue;
      // The length goes through the same one-byte rounding as the stored norms; the exact token
      // count would give slightly different scores. Without norms the id is 1, as the weight then
      // takes every document for one token long.
      const uint8_t id =
          norms ? fieldnorm::token_count_to_id(static_cast<uint32_t>(tokens->second.size())) : 1;
      // A field that stores documents only cannot tell a repeated term, so its frequency counts as
      // 1. Hits come out in ascending document order, the order in which for_each reports them.
      segment_hits.push_back({bm25.score(id, schema::has_freqs(option) ? tf : 1), doc});
    }
  }
  return hits;
}

bool is_deleted(const ModelSegment& model, DocId doc) {
  return std::find(model.deleted.begin(), model.deleted.end(), doc) != model.deleted.end();
}

// The best `limit` live hits of every segment, best first.
std::vector<std::vector<Hit>> brute_force_top(const std::vector<ModelSegment>& models,
                                              std::vector<std::vector<Hit>> hits, size_t limit) {
  // The hits are a copy, free to be cut down while the caller keeps the full lists. Deleted ones
  // go before the cut: with limit 1 and the best hit deleted, cutting first would leave nothing
  // instead of the second best.
  for (size_t s = 0; s < hits.size(); ++s) {
    std::erase_if(hits[s], [&](const Hit& hit) { return is_deleted(models[s], hit.doc); });
    testing::sort_hits(hits[s]);
    // Only a longer list is cut, since resize() would pad a shorter one with made-up hits.
    if (hits[s].size() > limit) hits[s].resize(limit);
  }
  return hits;
}

// A field and a term text to search it for; the expected hits are always worked out from the
// model, never written down here.
struct TermCase {
  schema::Field field;
  std::string term;
};

const std::vector<TermCase>& term_cases() {
  static const std::vector<TermCase> cases = {
      {kBody, "w0"},                     // thousands of documents, tf up to dozens
      {kBody, "w7"},                     // hundreds
      {kBody, "w39"},                    // tens
      {kBody, "absent"},                 // none
      {kTitle, "title"},                 // half of the notes, frequencies without positions
      {kTitle, "w2"},    {kTag, "t0"},   // documents only: no stored block maxima
      {kTag, "t1"},      {kPath, "p0"},  // documents only and no field norms
      {kPath, "p1"},
  };
  return cases;
}

class TermQueryBruteForceTest : public ::testing::TestWithParam<int> {
 protected:
  // One segment of 3,000 notes, or three segments (2,000, 600 and 400).
  ModelVault vault(const index::Index& index) {
    // The parameter 1 gives one segment and any other value three. With three, a document
    // frequency or average length taken from one segment alone would show up as wrong scores. The
    // seeds differ so that no segment repeats another's notes.
    if (GetParam() == 1) return write_vault(index, {random_notes(3000, 5)});
    return write_vault(index, {random_notes(2000, 6), random_notes(600, 7), random_notes(400, 8)});
  }
};

TEST_P(TermQueryBruteForceTest, ScoresTopHitsAndCountsEqualBruteForce) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = vault(index);
  const core::Searcher& searcher = v.searcher;
  for (const TermCase& c : term_cases()) {
    SCOPED_TRACE(searcher.schema().name_of(c.field) + ":" + c.term);
    // Frequencies are asked for in every case, also of the tag and path fields that store none;
    // reading those must still work.
    const TermQuery query(schema::Term::from_field_text(c.field, c.term),
                          IndexRecordOption::kWithFreqs);
    // The searcher serves as its own statistics provider, so the weight takes the path that
    // records the term's lookups per segment, and the scorers below use them.
    auto weight = query.specialized_weight(ScoringContext::enabled(searcher, searcher));
    ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
    const auto expected = brute_force(v.models, c.field, c.term, searcher.schema());

    uint64_t expected_count = 0;
    for (size_t s = 0; s < v.models.size(); ++s) {
      // The number s picks both the model and the searcher's segment, so the two must stand in the
      // same order.
      const core::SegmentReader& reader = searcher.segment_reader(static_cast<uint32_t>(s));
      // Every document with its score, bit for bit.
      std::vector<Hit> all;
      // for_each does not filter deletions, so its hits are compared with the full expected list
      // and not with the live ones.
      ASSERT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        all.push_back({score, doc});
      }));
      ASSERT_EQ(all, expected[s]);
      // Counts the live matches of all segments, for the one comparison after the loop.
      for (const Hit& hit : expected[s]) expected_count += is_deleted(v.models[s], hit.doc) ? 0 : 1;

      // Top hits, pruned and not.
      for (size_t limit : {1u, 10u, 100u, 5000u}) {
        // 5,000 is more than any segment holds, so that limit must return every live match.
        SCOPED_TRACE(limit);
        const auto top = brute_force_top(v.models, expected, limit)[s];
        // Tag and path terms give all their hits in a segment the same score, so small limits also
        // check which of the tied documents are kept, and in which order.
        EXPECT_EQ(testing::segment_top(*weight, reader, limit).value(), top);
        EXPECT_EQ(testing::segment_top(*weight, reader, limit, false).value(), top);
      }
    }
    // Where a segment has deletions the count walks the postings and keeps the live documents; the
    // dictionary's document count would be too high.
    EXPECT_EQ(query.count(searcher).value(), expected_count);
  }
}

INSTANTIATE_TEST_SUITE_P(Segments, TermQueryBruteForceTest, ::testing::Values(1, 3));

TEST(TermQueryTest, PruningSkipsBlocksBelowTheThreshold) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  ModelSegment model = random_notes(3000, 9);
  // With no deletions every match may enter the top ten, and the document frequency is exactly
  // what an unpruned walk would offer.
  model.deleted.clear();
  const ModelVault v = write_vault(index, {model});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  const TermQuery query(schema::Term::from_field_text(kBody, "w0"), IndexRecordOption::kWithFreqs);
  auto weight = query.specialized_weight(ScoringContext::enabled(v.searcher, v.searcher));
  ASSERT_TRUE(weight.has_value());
  const uint64_t doc_freq = v.searcher.doc_freq(query.term()).value();
  // More than 1,000 documents make at least eight blocks of 128, enough for later ones to fall
  // below the threshold.
  ASSERT_GT(doc_freq, 1000u);
  const testing::OfferCountingWeight counting(*weight);
  const auto top = testing::segment_top(counting, reader, 10);
  ASSERT_TRUE(top.has_value());
  // The callback is reached only by scores above the current threshold. Once ten hits are held
  // most documents fall short, either passed with their whole block or scored and dropped.
  EXPECT_LT(counting.offered(), doc_freq / 2);

  // A threshold at or above every score: nothing is offered. A threshold
  // equal to the best score offers nothing either (strictly above), but
  // every block whose maximum equals it is still scored.
  const Score best = top->front().score;
  for (Score threshold : {best, weight->bm25().max_score()}) {
    int calls = 0;
    // The value returned by the callback becomes the next threshold; handing back the same one
    // would keep the bar in place if a call ever came.
    ASSERT_TRUE(weight->for_each_pruning(threshold, reader, [&](DocId, Score) {
      ++calls;
      return threshold;
    }));
    EXPECT_EQ(calls, 0);
  }
}

TEST(TermQueryTest, LowestThresholdCallsBackEveryDocumentInOrder) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  ModelSegment model = random_notes(500, 10);
  const ModelVault v = write_vault(index, {model});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  const TermQuery query(schema::Term::from_field_text(kBody, "w1"), IndexRecordOption::kWithFreqs);
  auto weight = query.specialized_weight(ScoringContext::enabled(v.searcher, v.searcher));
  ASSERT_TRUE(weight.has_value());
  std::vector<Hit> pruned;
  // No block lies below this threshold and every score lies above it. As the callback returns it
  // unchanged, the pruning walk becomes a full one.
  ASSERT_TRUE(weight->for_each_pruning(testing::kLowestScore, reader, [&](DocId doc, Score score) {
    pruned.push_back({score, doc});
    return testing::kLowestScore;
  }));
  // The expected list still holds the deleted notes, as for_each_pruning leaves them to its
  // caller.
  EXPECT_EQ(pruned, brute_force(v.models, kBody, "w1", v.searcher.schema())[0]);
}

TEST(TermQueryTest, WithoutScoringEveryDocumentScoresOne) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(400, 11)});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  const TermQuery query(schema::Term::from_field_text(kBody, "w0"), IndexRecordOption::kWithFreqs);
  // This context makes the weight ignore the query's option and read documents only, with an idf
  // of 1 and an average length of 1.
  auto weight = query.specialized_weight(ScoringContext::disabled_from_searcher(v.searcher));
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ(weight->record_option(), IndexRecordOption::kBasic);
  EXPECT_FALSE(weight->scoring_enabled());
  // One occurrence in a document of average length scores 2.2 / (1 + 1.2) = 1, which is the score
  // the walk below expects everywhere.
  EXPECT_EQ(weight->bm25().weight(), 2.2f);
  size_t seen = 0;
  ASSERT_TRUE(weight->for_each(reader, [&](DocId, Score score) {
    EXPECT_EQ(score, 1.0f);
    ++seen;
  }));
  EXPECT_EQ(seen, brute_force(v.models, kBody, "w0", v.searcher.schema())[0].size());
  // Pruning without scores skips nothing: every block is unbounded.
  size_t offered = 0;
  // Every document scores 1, above 0.5, and the callback keeps the threshold at 0.5, so all of
  // them are offered.
  ASSERT_TRUE(weight->for_each_pruning(0.5f, reader, [&](DocId, Score) {
    ++offered;
    return 0.5f;
  }));
  EXPECT_EQ(offered, seen);
}

// A term scorer the union knows only as a Scorer: drained through virtual
// advance() and score(), one document at a time.
class OpaqueScorer final : public Scorer {
 public:
  explicit OpaqueScorer(TermScorer scorer) : scorer_(std::move(scorer)) {}
  // Only these five calls reach the term scorer; whatever else a union asks for is answered by
  // Scorer's own defaults.
  DocId advance() override { return scorer_.advance(); }
  DocId seek(DocId target) override { return scorer_.seek(target); }
  DocId doc() const override { return scorer_.doc(); }
  uint32_t size_hint() const override { return scorer_.size_hint(); }
  Score score() override { return scorer_.score(); }

 private:
  TermScorer scorer_;
};

// A union drains its term scorers a postings block at a time: the same
// documents, scores (bit for bit) and seeks as draining them through
// advance() and score(), scored or not, over windows and blocks of every
// fill.
template <class C>
void expect_term_union_drains_like_advancing(uint32_t seed) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(9000, seed)});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  // A combiner that ignores scores is paired with an unscored context, so both kinds of term
  // scorer are drained.
  const ScoringContext context = std::is_same_v<C, DoNothingCombiner>
                                     ? ScoringContext::disabled_from_searcher(v.searcher)
                                     : ScoringContext::enabled(v.searcher, v.searcher);
  // Separate from the generator of the notes: it only decides where the walk below seeks.
  std::mt19937 rng(seed);
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"w0"}, {"w1", "w7"}, {"w39", "w0", "w12", "w3"}}) {
    std::vector<TermScorer> blockwise;
    std::vector<std::unique_ptr<Scorer>> one_by_one;
    for (const std::string& word : words) {
      const TermQuery query(schema::Term::from_field_text(kBody, word),
                            IndexRecordOption::kWithFreqs);
      // The weight ends with each round of this loop while its scorers live on in the vectors, so
      // a scorer must not depend on its weight staying alive.
      auto weight = query.specialized_weight(context);
      ASSERT_TRUE(weight.has_value());
      // Two scorers from one weight, each with a cursor of its own, so draining one does not move
      // the other.
      auto first = weight->specialized_scorer(reader, 1.0f);
      auto second = weight->specialized_scorer(reader, 1.0f);
      ASSERT_TRUE(first.has_value() && second.has_value());
      blockwise.push_back(std::move(*first));
      one_by_one.push_back(std::make_unique<OpaqueScorer>(std::move(*second)));
    }
    // The child type chooses the path: here the union knows it holds term scorers, below it sees
    // plain Scorers.
    auto fast = Union<TermScorer, C>::build(std::move(blockwise));
    auto slow = Union<std::unique_ptr<Scorer>, C>::build(std::move(one_by_one));
    size_t steps = 0;
    while (true) {
      // The documents are compared before the end is tested, so a union that stops early fails
      // here. Past the end there is no document, hence the score comes last.
      ASSERT_EQ(fast->doc(), slow->doc()) << "step " << steps;
      if (fast->doc() == DOC_SET_END) break;
      ASSERT_EQ(fast->score(), slow->score()) << "document " << fast->doc();
      ++steps;
      if (rng() % 50 == 0) {
        // Always beyond the current document, by 1 to 200 or by 1 to 6,000: from document 100 a
        // short seek goes to 300 at most. The target is drawn once and given to both unions, and
        // may lie past the last note.
        const DocId target = fast->doc() + 1 + rng() % (rng() % 2 == 0 ? 200 : 6000);
        fast->seek(target);
        slow->seek(target);
      } else {
        fast->advance();
        slow->advance();
      }
    }
    // Long seeks can end a walk early; this makes sure enough documents were compared. The number
    // of steps depends on the seed.
    EXPECT_GT(steps, 200u);
  }
}

TEST(TermQueryTest, AUnionDrainsTermScorersLikeAdvancingThem) {
  expect_term_union_drains_like_advancing<SumWithCoordsCombiner>(21);
  expect_term_union_drains_like_advancing<DoNothingCombiner>(22);
}

TEST(TermQueryTest, ATermTheSegmentLacks) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(50, 12)});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  const TermQuery query(schema::Term::from_field_text(kBody, "nowhere"),
                        IndexRecordOption::kWithFreqs);
  auto weight = query.specialized_weight(ScoringContext::enabled(v.searcher, v.searcher));
  ASSERT_TRUE(weight.has_value());
  // The recorded lookup already says the segment lacks the term, so the scorer is built over empty
  // postings. That is no error.
  auto scorer = weight->specialized_scorer(reader, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ(scorer->doc(), DOC_SET_END);
  EXPECT_EQ(weight->count(reader).value(), 0u);
  // The scorer stands at the end from the start, which is past document 3, so the answer comes
  // without a seek.
  auto explanation = weight->explain(reader, 3);
  ASSERT_FALSE(explanation.has_value());
  EXPECT_EQ(explanation.error().to_string(),
            "An invalid argument was passed: 'Document #(3) does not match'");

  // Without scores too, boxed (an exclusion's clause) or not.
  auto unscored = query.specialized_weight(ScoringContext::disabled_from_searcher(v.searcher));
  ASSERT_TRUE(unscored.has_value());
  // Boxed and without scores, the missing term gives an EmptyScorer, where the scored or unboxed
  // call gives a term scorer over nothing.
  auto boxed = unscored->scorer(reader, 1.0f);
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ((*boxed)->doc(), DOC_SET_END);
  // The end was reached because nothing is there, not because of damage.
  EXPECT_TRUE((*boxed)->status().has_value());
  EXPECT_EQ(unscored->count(reader).value(), 0u);
}

// The weight records the term's lookups in its searcher's segments; a
// segment outside them is looked up in its own dictionary, with the same
// documents and scores as a weight made for that segment.
TEST(TermQueryTest, ASegmentOutsideTheWeightsSearcherIsLookedUp) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(300, 15), random_notes(200, 16)});
  // Written and opened after the searcher was made, so the recorded lookups know nothing of this
  // segment.
  const core::SegmentReader other =
      core::testing::open_reader(core::testing::write_segment(index, random_notes(250, 17)));
  const TermQuery query(schema::Term::from_field_text(kBody, "w1"), IndexRecordOption::kWithFreqs);
  auto weight = query.specialized_weight(ScoringContext::enabled(v.searcher, v.searcher));
  ASSERT_TRUE(weight.has_value());
  // The same statistics without the recorded lookups: a provider other
  // than the searcher itself.
  struct Forwarding final : scoring::Bm25StatisticsProvider {
    // Set after construction; the searcher must outlive the provider.
    const core::Searcher* searcher;
    SkelvanResult<uint64_t> total_num_tokens(schema::Field f) const override {
      return searcher->total_num_tokens(f);
    }
    SkelvanResult<uint64_t> total_num_docs() const override { return searcher->total_num_docs(); }
    SkelvanResult<uint64_t> doc_freq(const schema::Term& t) const override {
      return searcher->doc_freq(t);
    }
  } forwarding;
  forwarding.searcher = &v.searcher;
  // The provider is not the searcher's own address, so this weight records no lookups and asks
  // each segment's dictionary.
  auto plain = query.specialized_weight(ScoringContext::enabled(v.searcher, forwarding));
  ASSERT_TRUE(plain.has_value());
  std::vector<const core::SegmentReader*> readers = {&other};
  for (const core::SegmentReader& reader : v.searcher.segment_readers()) readers.push_back(&reader);
  for (const core::SegmentReader* reader : readers) {
    std::vector<Hit> recorded;
    std::vector<Hit> looked_up;
    ASSERT_TRUE(weight->for_each(*reader, [&](DocId d, Score s) { recorded.push_back({s, d}); }));
    ASSERT_TRUE(plain->for_each(*reader, [&](DocId d, Score s) { looked_up.push_back({s, d}); }));
    // Two empty lists would also be equal and prove nothing.
    EXPECT_FALSE(recorded.empty());
    // Both weights carry the statistics of the same searcher, so scores agree even in the segment
    // outside it.
    EXPECT_EQ(recorded, looked_up);
  }
}

TEST(TermQueryTest, ExplainGivesTheScoreWithTheTerm) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(300, 13)});
  const auto expected = brute_force(v.models, kTitle, "title", v.searcher.schema())[0];
  ASSERT_GT(expected.size(), 2u);
  const TermQuery query(schema::Term::from_field_text(kTitle, "title"),
                        IndexRecordOption::kWithFreqs);
  // The second match, because a new scorer already stands on the first: explain has to seek to
  // reach this one.
  const Hit hit = expected[1];
  auto explanation = query.explain(v.searcher, DocAddress{0, hit.doc});
  ASSERT_TRUE(explanation.has_value()) << explanation.error().to_string();
  EXPECT_EQ(explanation->value(), hit.score);
  EXPECT_EQ(explanation->description(), "TermQuery, product of...");
  ASSERT_EQ(explanation->context().size(), 1u);
  EXPECT_EQ(explanation->context()[0], "Term=" + query.term().debug_string());
  // A document the term does not match.
  DocId unmatched = 0;
  // Finds the lowest document id without the term; about half of the notes have no title, so it
  // comes early.
  while (std::any_of(expected.begin(), expected.end(),
                     [&](const Hit& h) { return h.doc == unmatched; })) {
    ++unmatched;
  }
  auto refused = query.explain(v.searcher, DocAddress{0, unmatched});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kInvalidArgument);
}

// The postings of a frequent term whose later blocks are overwritten: every
// walk over them ends with a data-corruption error, never a shortened list.
TEST(TermQueryTest, DamagedPostingsAreDataCorruption) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelSegment model = random_notes(3000, 15);
  const index::Segment segment = core::testing::write_segment(index, model);
  const schema::Term term = schema::Term::from_field_text(kBody, "w0");
  {
    // This reader serves only to find where the postings lie. It is closed at the end of the
    // block, and the damaged files are read through a new one.
    auto reader = core::SegmentReader::open(segment);
    ASSERT_TRUE(reader.has_value());
    auto body = reader->inverted_index(kBody);
    ASSERT_TRUE(body.has_value());
    const termdict::TermInfo info = (*body)->get_term_info(term).value().value();
    // More than four blocks of 128, so a walk gets through good blocks before it meets the damage
    // in the second half.
    ASSERT_GT(info.doc_freq, 512u);
    core::testing::damage_postings_second_half(folder.path(), segment, kBody, info);
  }
  auto reader = core::SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value());
  std::vector<core::SegmentReader> readers = {*reader};
  auto generation = std::make_shared<const core::SearcherGeneration>(
      core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = core::Searcher::create(index, std::move(readers), generation, 10);
  ASSERT_TRUE(searcher.has_value());
  const TermQuery query(term, IndexRecordOption::kWithFreqs);
  // Making the weight succeeds, since the statistics need the term's dictionary entry and not its
  // postings.
  auto weight = query.specialized_weight(ScoringContext::enabled(*searcher, *searcher));
  ASSERT_TRUE(weight.has_value());

  // Takes results of any value type. A failed assertion leaves only the lambda, so the remaining
  // walks are still checked.
  const auto expect_corruption = [](const auto& result, const char* what) {
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kDataCorruption) << what;
  };
  expect_corruption(weight->for_each(*reader, [](DocId, Score) {}), "for_each");
  expect_corruption(weight->for_each_no_score(*reader, [](std::span<const DocId>) {}),
                    "for_each_no_score");
  // With the lowest threshold no block is passed undecoded, so the walk must run into the damage.
  expect_corruption(weight->for_each_pruning(testing::kLowestScore, *reader,
                                             [](DocId, Score) { return testing::kLowestScore; }),
                    "for_each_pruning");
  expect_corruption(testing::segment_top(*weight, *reader, 10), "top 10");
  // Without deletions the count would come from the dictionary alone and never touch the damaged
  // postings.
  ASSERT_NE(reader->alive_bitset(), nullptr);
  auto count = weight->count(*reader);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().kind(), SkelvanError::Kind::kDataCorruption);
}

TEST(TermQueryTest, AFieldThatIsNotIndexedIsRefused) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(5, 14)});
  const TermQuery query(schema::Term::from_field_u64(kSize, 3), IndexRecordOption::kWithFreqs);
  // The field is checked before scoring is looked at, so both contexts give the same error; the
  // second has only a schema and no searcher.
  for (const ScoringContext& context :
       {ScoringContext::enabled(v.searcher, v.searcher),
        ScoringContext::disabled_from_schema(v.searcher.schema())}) {
    auto weight = query.weight(context);
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().to_string(), "Schema error: 'Field \"size\" is not indexed.'");
  }
}

TEST(TermQueryTest, DebugTextAndTerms) {
  const TermQuery query(schema::Term::from_field_text(kBody, "w1"), IndexRecordOption::kWithFreqs);
  EXPECT_EQ(query.debug_string(), "TermQuery(" + query.term().debug_string() + ")");
  auto copy = query.box_clone();
  // The pointer refers into the clone, which has to stay alive for the checks below.
  const TermQuery* back = downcast_query<TermQuery>(*copy);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->term().debug_string(), query.term().debug_string());
  int visits = 0;
  query.query_terms([&](const schema::Term&, bool positions) {
    EXPECT_FALSE(positions);
    ++visits;
  });
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace skelvan::query
