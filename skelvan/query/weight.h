// Weight: a query bound to one search (its statistics, or no scoring),
// asked segment by segment for a scorer, a count, an explanation, or to push
// its matching documents into a callback.
//
// A weight is built once per search and then only read: the segment
// searches of one search may use it from several threads at once. The
// default bodies below work through scorer() with boost 1.0; weights
// override them where they can do better (the term weight counts from the
// dictionary and skips whole blocks when pruning).
//
// Every operation returns the errors of opening the segment's files and,
// once its walk is done, the damage the scorer met (DocSet::status), so a
// walk cut short by damage is never taken for the whole result.
#ifndef SKELVAN_QUERY_WEIGHT_H_
#define SKELVAN_QUERY_WEIGHT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "skelvan/common/doc_id.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/doc_score_bounds.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/scorer.h"
#include "skelvan/scoring/explanation.h"

namespace skelvan::query {

using scoring::Explanation;

// Called with each matching document and its score.
using DocScoreCallback = std::function<void(DocId, Score)>;
// Called with batches of matching documents.
using DocBatchCallback = std::function<void(std::span<const DocId>)>;
// Called with a document scoring above the threshold; returns the new
// threshold.
using PruningCallback = std::function<Score(DocId, Score)>;
// Called with a block of matching documents, ascending, and their scores:
// scores[i] is the score of docs[i]. Never with an empty block.
using DocScoreBlockCallback =
    std::function<void(std::span<const DocId> docs, std::span<const Score> scores)>;

// The most documents a DocScoreBlockCallback is given at once: a window of
// the boolean query's block walk.
inline constexpr size_t kScoreBlockLen = 4096;

class Weight {
 public:
  virtual ~Weight() = default;

  // A scorer over `reader`'s segment whose scores include `boost`.
  virtual SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                        Score boost) const = 0;

  // How document `doc` of `reader`'s segment scores; InvalidArgument
  // "Document #({doc}) does not match" when it does not match.
  virtual SkelvanResult<Explanation> explain(const core::SegmentReader& reader,
                                             DocId doc) const = 0;

  // The live documents of the segment that match. Default: the scorer's
  // count with the segment's alive set, or of every document without one.
  virtual SkelvanResult<uint32_t> count(const core::SegmentReader& reader) const;

  // Calls `callback` with every matching document, ascending, and its score
  // (deleted documents included). Default: a walk over the scorer.
  virtual SkelvanResult<void> for_each(const core::SegmentReader& reader,
                                       const DocScoreCallback& callback) const;

  // Calls `callback` with every matching document, ascending, and its score,
  // as for_each does, but a block of documents at a time (at most
  // kScoreBlockLen each), so that a collector pays one call per block
  // rather than per document. Default: for_each's documents gathered into
  // blocks.
  virtual SkelvanResult<void> for_each_block(const core::SegmentReader& reader,
                                             const DocScoreBlockCallback& callback) const;

  // Calls `callback` with the matching documents in batches of up to 64:
  // at least once, and with an empty batch last when the documents end on
  // a batch boundary. Default: the scorer's fill_buffer.
  virtual SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                                const DocBatchCallback& callback) const;

  // Calls `callback` only with documents scoring strictly above the
  // threshold, which starts at `threshold` and is then what the callback
  // returns. Default: every document scored, in order.
  virtual SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                               const PruningCallback& callback) const;

  // No document of `reader`'s segment scores above this in scorer(reader,
  // boost): worked out from what the weight already knows (which of its
  // terms the segment holds, found while its statistics were summed; its
  // BM25 weights and boosts), without opening postings or building a
  // scorer, so that a top-k walk whose threshold already reaches it can
  // leave the segment unread. kNoMatchBound when no document of the segment
  // can match; +infinity when the weight cannot tell (the default).
  virtual Score score_bound(const core::SegmentReader& reader, Score boost) const;

  // As score_bound, but tighter where the weight may read the segment's
  // postings for it (each term's stored block maxima and the scores of its
  // last block's documents): worth its reads only where score_bound leaves
  // a segment in doubt. Damage gives a looser bound, never an error: the
  // walk that follows meets it. Default: score_bound.
  virtual Score postings_score_bound(const core::SegmentReader& reader, Score boost) const;

  // Adds to `bounds` what each document of `reader`'s segment may score in
  // scorer(reader, boost), taking part in matches as `role` says: the
  // documents themselves where the weight can list them for little (a rare
  // term), else one bound for every document. Reads no more than
  // postings_score_bound; damage gives a looser bound, never an error.
  // Default: postings_score_bound for every document.
  virtual void add_doc_score_bounds(const core::SegmentReader& reader, Score boost,
                                    DocScoreBounds& bounds, DocBoundRole role) const;

  // Whether scorer(reader, ...) would stand at its end from the start with
  // no damage, known without building it (a term the segment lacks, as the
  // weight's statistics found): a join that drops such a scorer at once
  // may leave the clause out. Errors: those building the scorer gives.
  // Default: false, only a built scorer tells.
  virtual SkelvanResult<bool> matches_nothing_in(const core::SegmentReader& reader) const {
    (void)reader;
    return false;
  }
};

// The score bound of a weight none of whose documents can match a segment:
// below every threshold, and in a sum of required parts, the whole sum's.
inline constexpr Score kNoMatchBound = -std::numeric_limits<Score>::infinity();

// InvalidArgument "Document #({doc}) does not match".
SkelvanError does_not_match(DocId doc);

// The default walks of Weight over a scorer of any type (the term weight
// runs them on its concrete scorer, so the loop makes no virtual calls).
// Each ends with the scorer's damage status.
template <class S>
SkelvanResult<void> for_each_scored(S& scorer, const DocScoreCallback& callback) {
  for (DocId doc = scorer.doc(); doc != DOC_SET_END; doc = scorer.advance()) {
    callback(doc, scorer.score());
  }
  return scorer.status();
}

// Gathers documents and their scores into blocks for a
// DocScoreBlockCallback: add() each in order, then finish().
class ScoreBlockGatherer {
 public:
  // Blocks of this many documents: enough that the call per block is
  // nothing beside the documents, few enough to stay in the first cache.
  static constexpr size_t kLen = 256;

  explicit ScoreBlockGatherer(const DocScoreBlockCallback& callback) : callback_(callback) {}

  void add(DocId doc, Score score) {
    docs_[filled_] = doc;
    scores_[filled_] = score;
    if (++filled_ == kLen) flush();
  }
  // Hands over what is gathered, if anything.
  void finish() {
    if (filled_ != 0) flush();
  }

 private:
  void flush() {
    callback_(std::span<const DocId>(docs_.data(), filled_),
              std::span<const Score>(scores_.data(), filled_));
    filled_ = 0;
  }

  const DocScoreBlockCallback& callback_;
  std::array<DocId, kLen> docs_;
  std::array<Score, kLen> scores_;
  size_t filled_ = 0;  // entries of docs_ and scores_ gathered
};

// for_each_scored handing the documents over in blocks.
template <class S>
SkelvanResult<void> for_each_scored_block(S& scorer, const DocScoreBlockCallback& callback) {
  ScoreBlockGatherer blocks(callback);
  for (DocId doc = scorer.doc(); doc != DOC_SET_END; doc = scorer.advance()) {
    blocks.add(doc, scorer.score());
  }
  blocks.finish();
  return scorer.status();
}

template <class S>
SkelvanResult<void> for_each_batch(S& scorer, const DocBatchCallback& callback) {
  std::array<DocId, kDocBufferLen> buffer;
  size_t filled = 0;
  do {
    filled = scorer.fill_buffer(DocBuffer(buffer));
    callback(std::span<const DocId>(buffer.data(), filled));
  } while (filled == kDocBufferLen);
  return scorer.status();
}

template <class S>
SkelvanResult<void> for_each_above(S& scorer, Score threshold, const PruningCallback& callback) {
  // Once the threshold reaches what any document can score, no later one
  // can be offered: the walk ends there instead of scoring the rest.
  const Score reachable = scorer.score_bound();
  if (threshold >= reachable) return scorer.status();
  for (DocId doc = scorer.doc(); doc != DOC_SET_END; doc = scorer.advance()) {
    const Score score = scorer.score();
    if (!(score > threshold)) continue;  // a NaN score is never above it
    threshold = callback(doc, score);
    if (threshold >= reachable) break;
  }
  return scorer.status();
}

// The live documents a scorer yields from its current one on.
template <class S>
SkelvanResult<uint32_t> count_live(S& scorer, const core::SegmentReader& reader) {
  const fastfield::AliveBitSet* alive = reader.alive_bitset();
  const uint32_t count = alive ? scorer.count(*alive) : scorer.count_including_deleted();
  if (auto status = scorer.status(); !status) return std::unexpected(std::move(status.error()));
  return count;
}

// The Weight methods of a weight whose scorer for a segment has a concrete
// type S and may be absent (no document of the segment can match): `made` is
// that scorer, or the error of making it. Absent, the walks see no document.
template <class S>
using MadeScorer = SkelvanResult<std::optional<S>>;

template <class S>
SkelvanResult<std::unique_ptr<Scorer>> boxed_or_empty(MadeScorer<S> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (!made->has_value()) return std::make_unique<EmptyScorer>();
  return std::make_unique<S>(std::move(**made));
}

template <class S>
SkelvanResult<Explanation> explain_made(MadeScorer<S> made, DocId doc) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (!made->has_value()) return std::unexpected(does_not_match(doc));
  if ((*made)->seek(doc) != doc) {
    if (auto status = (*made)->status(); !status) return std::unexpected(status.error());
    return std::unexpected(does_not_match(doc));
  }
  return (*made)->explain();
}

template <class S>
SkelvanResult<uint32_t> count_made(MadeScorer<S> made, const core::SegmentReader& reader) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (!made->has_value()) return 0;
  return count_live(**made, reader);
}

template <class S>
SkelvanResult<void> for_each_made(MadeScorer<S> made, const DocScoreCallback& callback) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (!made->has_value()) return {};
  return for_each_scored(**made, callback);
}

template <class S>
SkelvanResult<void> for_each_batch_made(MadeScorer<S> made, const DocBatchCallback& callback) {
  if (!made) return std::unexpected(std::move(made.error()));
  if (!made->has_value()) {
    // The walk's promise holds for no documents too: one empty batch.
    callback({});
    return {};
  }
  return for_each_batch(**made, callback);
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_WEIGHT_H_
