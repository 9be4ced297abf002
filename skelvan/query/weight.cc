/*
 * Default bodies for a weight that supplies only scorer() and explain(). The walks and the count
 * each open a fresh scorer at boost 1.0, pass on its error, and leave the loop to a header
 * template. The bounds form a chain, add_doc_score_bounds to postings_score_bound to score_bound,
 * so overriding a later link tightens the earlier ones.
 */
#include "skelvan/query/weight.h"

#include <fmt/format.h>

#include <limits>

namespace skelvan::query {

SkelvanError does_not_match(DocId doc) {
  return SkelvanError::invalid_argument(fmt::format("Document #({}) does not match", doc));
}

Score Weight::score_bound(const core::SegmentReader& /*reader*/, Score /*boost*/) const {
  // No finite threshold reaches infinity, so this bound never rules a segment out.
  return std::numeric_limits<Score>::infinity();
}

Score Weight::postings_score_bound(const core::SegmentReader& reader, Score boost) const {
  return score_bound(reader, boost);
}

void Weight::add_doc_score_bounds(const core::SegmentReader& reader, Score boost,
                                  DocScoreBounds& bounds, DocBoundRole role) const {
  bounds.add_everywhere(postings_score_bound(reader, boost), role);
}

SkelvanResult<uint32_t> Weight::count(const core::SegmentReader& reader) const {
  // The this-> is required: the new local is already in scope in its own initializer and hides the
  // method.
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // The first dereference opens the result, the second the unique_ptr.
  return count_live(**scorer, reader);
}

SkelvanResult<void> Weight::for_each(const core::SegmentReader& reader,
                                     const DocScoreCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_scored(**scorer, callback);
}

SkelvanResult<void> Weight::for_each_block(const core::SegmentReader& reader,
                                           const DocScoreBlockCallback& callback) const {
  // Through for_each, so that a weight's own walk serves here too.
  ScoreBlockGatherer blocks(callback);
  // With 600 matches, add() hands over 256 twice and finish() the remaining 88.
  auto walked = for_each(reader, [&](DocId doc, Score score) { blocks.add(doc, score); });
  // What was gathered before damage is handed over, as for_each would have.
  blocks.finish();
  return walked;
}

SkelvanResult<void> Weight::for_each_no_score(const core::SegmentReader& reader,
                                              const DocBatchCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_batch(**scorer, callback);
}

SkelvanResult<void> Weight::for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                             const PruningCallback& callback) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  // At threshold 2.0 a score of 2.0 is skipped; 2.5 reaches the callback, whose return value
  // replaces the threshold.
  return for_each_above(**scorer, threshold, callback);
}

}  // namespace skelvan::query
