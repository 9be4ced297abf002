// block_wand over term scorers read from written postings, against the
// exhaustive top-k of the same scorers: on one segment, and on two segments
// searched with one weight whose average length is neither segment's own
// (where the stored block maxima alone no longer bound their blocks); the
// edges of the threshold; and the blocks it skips without scoring.
#include "skelvan/query/block_wand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/postings/postings_test_util.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::query {
namespace {

using postings::SegmentPostings;
using schema::IndexRecordOption;
using scoring::Bm25Weight;

constexpr Score kLowest = std::numeric_limits<Score>::lowest();

struct TermModel {
  std::vector<DocId> docs;
  std::vector<uint32_t> freqs;
};

// One segment's title field, written and opened again: the terms "t0",
// "t1", ... with the given postings, and each document's field-norm id.
class Segment {
 public:
  Segment(DocId max_doc, std::vector<uint8_t> norm_ids, const std::vector<TermModel>& terms)
      : max_doc_(max_doc), norm_ids_(std::move(norm_ids)) {
    for (uint8_t id : norm_ids_) total_num_tokens_ += fieldnorm::id_to_token_count(id);
    postings::InvertedIndexSerializer serializer = files_.serializer();
    auto writer = serializer.new_field(postings::testing::kTitle, total_num_tokens_,
                                       postings::testing::norms(norm_ids_));
    EXPECT_TRUE(writer.has_value());
    for (size_t t = 0; t < terms.size(); ++t) {
      EXPECT_TRUE(writer->new_term(key(t), true).has_value());
      for (size_t i = 0; i < terms[t].docs.size(); ++i) {
        writer->write_doc(terms[t].docs[i], terms[t].freqs[i], {});
      }
      EXPECT_TRUE(writer->close_term().has_value());
    }
    EXPECT_TRUE(std::move(*writer).close().has_value());
    EXPECT_TRUE(std::move(serializer).close().has_value());
    using Files = postings::testing::MemoryInvertedIndex;
    const schema::Field field = postings::testing::kTitle;
    auto dictionary = termdict::TermDictionary::open(
        common::FileSlice::from(Files::section(files_.terms, field)));
    EXPECT_TRUE(dictionary.has_value());
    auto reader = postings::InvertedIndexReader::open(
        std::move(*dictionary), common::FileSlice::from(Files::section(files_.postings, field)),
        common::FileSlice::from(Files::section(files_.positions, field)),
        IndexRecordOption::kWithFreqs, max_doc);
    EXPECT_TRUE(reader.has_value());
    reader_.emplace(std::move(*reader));
  }

  static std::string key(size_t t) { return "t" + std::to_string(t); }

  SegmentPostings open(size_t t) const {
    auto info = reader_->terms().get(key(t));
    EXPECT_TRUE(info.has_value());
    if (!info.has_value() || !info->has_value()) return SegmentPostings::empty();
    auto postings = reader_->read_postings_from_terminfo(**info, IndexRecordOption::kWithFreqs);
    EXPECT_TRUE(postings.has_value());
    return std::move(*postings);
  }

  fieldnorm::FieldNormReader norms() const { return postings::testing::norms(norm_ids_); }
  DocId max_doc() const { return max_doc_; }
  uint64_t total_num_tokens() const { return total_num_tokens_; }

 private:
  DocId max_doc_;
  std::vector<uint8_t> norm_ids_;
  uint64_t total_num_tokens_ = 0;
  postings::testing::MemoryInvertedIndex files_;
  std::optional<postings::InvertedIndexReader> reader_;
};

// A term scorer over written postings, counting what is asked of it.
class PostingsScorer {
 public:
  PostingsScorer(SegmentPostings postings, fieldnorm::FieldNormReader norms, Bm25Weight weight)
      : postings_(std::move(postings)), norms_(std::move(norms)), weight_(std::move(weight)) {}

  DocId doc() const { return postings_.doc(); }
  DocId advance() {
    advances += 1;
    return postings_.advance();
  }
  DocId seek(DocId target) { return postings_.seek(target); }
  Score score() {
    scored += 1;
    return weight_.score(norms_.id_at(doc()), postings_.term_freq());
  }
  Score max_score() const { return weight_.max_score(); }
  Score block_max_score() { return postings_.block_cursor().block_max_score(norms_, weight_); }
  DocId last_doc_in_current_block() const { return postings_.block_cursor().last_doc_in_block(); }
  void shallow_seek(DocId target) { postings_.block_cursor().shallow_seek(target); }

  size_t advances = 0;
  size_t scored = 0;

 private:
  SegmentPostings postings_;
  fieldnorm::FieldNormReader norms_;
  Bm25Weight weight_;
};
static_assert(BlockMaxScorer<PostingsScorer>);

struct Hit {
  DocId doc;
  Score score;
};

// The search's statistics: documents and tokens of every segment searched.
struct Statistics {
  uint64_t num_docs = 0;
  uint64_t num_tokens = 0;
  std::map<size_t, uint64_t> doc_freqs;  // term: documents holding it, over the segments
  Score average() const { return static_cast<Score>(num_tokens) / static_cast<Score>(num_docs); }
  Bm25Weight weight(size_t term) const {
    return Bm25Weight::for_one_term(doc_freqs.at(term), num_docs, average());
  }
};

std::vector<PostingsScorer> scorers_of(const Segment& segment, const Statistics& statistics,
                                       const std::vector<size_t>& terms) {
  std::vector<PostingsScorer> scorers;
  for (size_t t : terms) {
    scorers.emplace_back(segment.open(t), segment.norms(), statistics.weight(t));
  }
  return scorers;
}

// Every document of any of the terms with the sum of its scores.
std::vector<Hit> exhaustive(const Segment& segment, const Statistics& statistics,
                            const std::vector<size_t>& terms) {
  std::map<DocId, Score> sums;
  for (PostingsScorer& scorer : scorers_of(segment, statistics, terms)) {
    for (DocId d = scorer.doc(); d != DOC_SET_END; d = scorer.advance()) sums[d] += scorer.score();
  }
  std::vector<Hit> hits;
  for (const auto& [doc, score] : sums) hits.push_back({doc, score});
  return hits;
}

// The top-k collector's threshold keeping: the k best (score, document)
// seen, the threshold the k-th score once k are held.
class TopK {
 public:
  explicit TopK(size_t k) : k_(k) {}
  Score collect(DocId doc, Score score) {
    hits_.push_back({doc, score});
    std::stable_sort(hits_.begin(), hits_.end(),
                     [](const Hit& a, const Hit& b) { return a.score > b.score; });
    if (hits_.size() > k_) hits_.pop_back();
    return hits_.size() == k_ ? hits_.back().score : kLowest;
  }
  const std::vector<Hit>& hits() const { return hits_; }

 private:
  size_t k_;
  std::vector<Hit> hits_;
};

// Sums may round differently in another order of addition.
bool close(Score a, Score b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(a)); }

// The scores of the k best of `hits`, best first.
std::vector<Score> best_scores(std::vector<Hit> hits, size_t k) {
  std::vector<Score> scores;
  for (const Hit& hit : hits) scores.push_back(hit.score);
  std::sort(scores.begin(), scores.end(), std::greater<>());
  scores.resize(std::min(k, scores.size()));
  return scores;
}

// Random postings whose documents cluster, so that some blocks hold far
// better documents than others; lengths vary widely.
std::vector<TermModel> random_terms(std::mt19937& rng, DocId max_doc, size_t count) {
  std::vector<TermModel> terms(count);
  for (TermModel& term : terms) {
    const uint32_t density = 1 + rng() % 40;
    for (DocId d = 0; d < max_doc; ++d) {
      const uint32_t chance = (d / 512) % 3 == 0 ? density * 2 : density;
      if (rng() % 100 >= chance) continue;
      term.docs.push_back(d);
      term.freqs.push_back(rng() % 20 == 0 ? 5 + rng() % 20 : 1 + rng() % 3);
    }
  }
  return terms;
}

std::vector<uint8_t> random_norm_ids(std::mt19937& rng, DocId max_doc, uint8_t low, uint8_t high) {
  std::vector<uint8_t> ids(max_doc);
  for (uint8_t& id : ids) id = static_cast<uint8_t>(low + rng() % (high - low + 1));
  return ids;
}

void add_segment(Statistics& statistics, const Segment& segment,
                 const std::vector<TermModel>& terms) {
  statistics.num_docs += segment.max_doc();
  statistics.num_tokens += segment.total_num_tokens();
  for (size_t t = 0; t < terms.size(); ++t) statistics.doc_freqs[t] += terms[t].docs.size();
}

TEST(BlockWandTest, TheLowestThresholdDeliversTheWholeUnionInOrder) {
  std::mt19937 rng(11);
  const DocId max_doc = 2000;
  const std::vector<TermModel> terms = random_terms(rng, max_doc, 3);
  const Segment segment(max_doc, random_norm_ids(rng, max_doc, 0, 60), terms);
  Statistics statistics;
  add_segment(statistics, segment, terms);
  const std::vector<Hit> model = exhaustive(segment, statistics, {0, 1, 2});

  std::vector<PostingsScorer> scorers = scorers_of(segment, statistics, {0, 1, 2});
  std::vector<Hit> delivered;
  block_wand(std::span(scorers), kLowest, [&](DocId doc, Score score) {
    delivered.push_back({doc, score});
    return kLowest;
  });
  ASSERT_EQ(delivered.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(delivered[i].doc, model[i].doc);
    ASSERT_TRUE(close(delivered[i].score, model[i].score)) << "document " << model[i].doc;
  }
}

TEST(BlockWandTest, EqualsTheExhaustiveTopKOnOneSegment) {
  std::mt19937 rng(12);
  for (int round = 0; round < 12; ++round) {
    const DocId max_doc = 500 + rng() % 4000;
    const std::vector<TermModel> terms = random_terms(rng, max_doc, 2 + rng() % 3);
    const Segment segment(max_doc, random_norm_ids(rng, max_doc, 0, 80), terms);
    Statistics statistics;
    add_segment(statistics, segment, terms);
    std::vector<size_t> query;
    for (size_t t = 0; t < terms.size(); ++t) query.push_back(t);
    const std::vector<Hit> model = exhaustive(segment, statistics, query);

    for (size_t k : {1, 10, 100}) {
      std::vector<PostingsScorer> scorers = scorers_of(segment, statistics, query);
      TopK top(k);
      block_wand(std::span(scorers), kLowest,
                 [&](DocId doc, Score score) { return top.collect(doc, score); });
      const std::vector<Score> expected = best_scores(model, k);
      const std::vector<Score> got = best_scores(top.hits(), k);
      ASSERT_EQ(got.size(), expected.size()) << "round " << round << " k " << k;
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(close(got[i], expected[i])) << "round " << round << " k " << k << " rank " << i
                                                << ": " << got[i] << " vs " << expected[i];
      }
    }
  }
}

// Two segments whose lengths differ: each chose its block maxima under its
// own average, while the search scores with the average of both. Rescored
// under the search's average, a block's stored maximum can fall below the
// block's best document (longer documents gain more than the stored one
// when the average grows); the postings correct the bound for that, so the
// pruning stays exact, only looser than on a single segment.
TEST(BlockWandTest, AcrossSegmentsTheCorrectedBoundsKeepTheTopKExact) {
  std::mt19937 rng(13);
  const DocId max_doc = 3000;
  const std::vector<TermModel> short_terms = random_terms(rng, max_doc, 2);
  const std::vector<TermModel> long_terms = random_terms(rng, max_doc, 2);
  const Segment short_notes(max_doc, random_norm_ids(rng, max_doc, 0, 30), short_terms);
  const Segment long_notes(max_doc, random_norm_ids(rng, max_doc, 20, 90), long_terms);
  Statistics statistics;
  add_segment(statistics, short_notes, short_terms);
  add_segment(statistics, long_notes, long_terms);

  // What the approximation looks like: the best document of a block under
  // the search's weight against the stored pair rescored with that weight.
  size_t blocks_above_their_stored_pair = 0;
  for (size_t t = 0; t < 2; ++t) {
    const Bm25Weight weight = statistics.weight(t);
    SegmentPostings postings = short_notes.open(t);
    const fieldnorm::FieldNormReader norms = short_notes.norms();
    while (postings.doc() != DOC_SET_END &&
           postings.block_cursor().last_doc_in_block() != DOC_SET_END) {
      const DocId last = postings.block_cursor().last_doc_in_block();
      const Score bound = postings.block_cursor().block_max_score(norms, weight);
      Score best = 0.0f;
      uint8_t best_id = 0;
      uint32_t best_tf = 0;
      // The pair the writer stored: the best factor under the segment's average.
      const Bm25Weight own = Bm25Weight::for_one_term(
          1, 2, static_cast<Score>(short_notes.total_num_tokens()) / static_cast<Score>(max_doc));
      Score best_own = -1.0f;
      for (DocId d = postings.doc(); d <= last; d = postings.advance()) {
        const Score score = weight.score(norms.id_at(d), postings.term_freq());
        best = std::max(best, score);
        const Score own_factor = own.tf_factor(norms.id_at(d), postings.term_freq());
        if (own_factor >= best_own) {
          best_own = own_factor;
          best_id = norms.id_at(d);
          best_tf = postings.term_freq();
        }
        if (d == last) {
          postings.advance();
          break;
        }
      }
      EXPECT_GE(bound, best) << "the corrected bound holds every document of its block";
      if (weight.score(best_id, std::min(best_tf, 255u)) < best)
        blocks_above_their_stored_pair += 1;
    }
  }
  EXPECT_GT(blocks_above_their_stored_pair, 0u)
      << "rescoring the stored pair alone would have pruned documents that belong in the top k";

  for (size_t k : {1, 10, 50}) {
    std::vector<Hit> model = exhaustive(short_notes, statistics, {0, 1});
    const std::vector<Hit> more = exhaustive(long_notes, statistics, {0, 1});
    model.insert(model.end(), more.begin(), more.end());
    TopK top(k);
    Score threshold = kLowest;
    for (const Segment* segment : {&short_notes, &long_notes}) {
      std::vector<PostingsScorer> scorers = scorers_of(*segment, statistics, {0, 1});
      // The collector's threshold carries over from one segment to the next.
      block_wand(std::span(scorers), threshold,
                 [&](DocId doc, Score score) { return threshold = top.collect(doc, score); });
    }
    const std::vector<Score> expected = best_scores(model, k);
    const std::vector<Score> got = best_scores(top.hits(), k);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(close(got[i], expected[i])) << "k " << k << " rank " << i;
    }
  }
}

TEST(BlockWandTest, ThresholdEdges) {
  std::mt19937 rng(14);
  const DocId max_doc = 1500;
  const std::vector<TermModel> terms = random_terms(rng, max_doc, 2);
  const Segment segment(max_doc, random_norm_ids(rng, max_doc, 0, 60), terms);
  Statistics statistics;
  add_segment(statistics, segment, terms);

  {
    std::vector<PostingsScorer> scorers = scorers_of(segment, statistics, {0, 1});
    const Score all = scorers[0].max_score() + scorers[1].max_score();
    size_t calls = 0;
    block_wand(std::span(scorers), all, [&](DocId, Score score) {
      calls += 1;
      return score;
    });
    EXPECT_EQ(calls, 0u) << "nothing beats the sum of the maxima";
    EXPECT_EQ(scorers[0].advances + scorers[1].advances, 0u) << "and the loop ends at once";
  }
  {
    // The best document, scored as block_wand scores it; then that score as
    // the threshold delivers nothing at or below it.
    std::vector<PostingsScorer> scorers = scorers_of(segment, statistics, {0, 1});
    Score best = kLowest;
    block_wand(std::span(scorers), kLowest, [&](DocId, Score score) {
      best = std::max(best, score);
      return kLowest;
    });
    std::vector<PostingsScorer> again = scorers_of(segment, statistics, {0, 1});
    size_t calls = 0;
    block_wand(std::span(again), best, [&](DocId, Score score) {
      calls += 1;
      EXPECT_GT(score, best);
      return score;
    });
    EXPECT_EQ(calls, 0u) << "a score equal to the threshold is not delivered";
  }
}

TEST(BlockWandTest, DocumentsOfOneTermAloneAreSkippedByBlocks) {
  // Two terms over 20,000 documents sharing only every 1000th; a threshold
  // above either term's maximum leaves only shared documents in the race.
  const DocId max_doc = 20000;
  std::vector<TermModel> terms(2);
  for (DocId d = 0; d < max_doc; ++d) {
    if (d % 2 == 0 || d % 1000 == 1) {
      terms[0].docs.push_back(d);
      terms[0].freqs.push_back(1);
    }
    if (d % 2 == 1) {
      terms[1].docs.push_back(d);
      terms[1].freqs.push_back(d % 1000 == 1 ? 3 : 1);
    }
  }
  const Segment segment(max_doc, std::vector<uint8_t>(max_doc, 10), terms);
  Statistics statistics;
  add_segment(statistics, segment, terms);
  std::vector<PostingsScorer> scorers = scorers_of(segment, statistics, {0, 1});
  const Score threshold = std::max(scorers[0].max_score(), scorers[1].max_score());
  std::vector<DocId> delivered;
  block_wand(std::span(scorers), threshold, [&](DocId doc, Score) {
    delivered.push_back(doc);
    return threshold;
  });
  std::vector<DocId> shared;
  for (DocId d = 1; d < max_doc; d += 1000) shared.push_back(d);
  EXPECT_EQ(delivered, shared);
  EXPECT_EQ(scorers[0].scored + scorers[1].scored, 2 * shared.size())
      << "only the shared documents are scored";
  EXPECT_EQ(scorers[0].advances + scorers[1].advances, 2 * shared.size())
      << "every other move is a seek";
}

TEST(BlockWandTest, AScorerAlreadyAtTheEndSortsLast) {
  std::vector<TermModel> terms(2);
  for (DocId d = 0; d < 300; ++d) {
    terms[0].docs.push_back(d);
    terms[0].freqs.push_back(1 + d % 3);
  }
  terms[1].docs = {5};
  terms[1].freqs = {1};
  const Segment segment(300, std::vector<uint8_t>(300, 8), terms);
  Statistics statistics;
  add_segment(statistics, segment, terms);
  std::vector<PostingsScorer> scorers = scorers_of(segment, statistics, {1, 0});
  scorers[0].advance();  // the one-document term runs out first
  std::vector<DocId> delivered;
  block_wand(std::span(scorers), kLowest, [&](DocId doc, Score) {
    delivered.push_back(doc);
    return kLowest;
  });
  EXPECT_EQ(delivered.size(), 300u);
}

}  // namespace
}  // namespace skelvan::query
