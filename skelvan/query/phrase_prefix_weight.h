// PhrasePrefixWeight: a phrase-prefix query with plain terms bound to one
// search: the plain terms, the prefix, how far it may expand per segment
// and, when the search wants scores, the BM25 weight of the plain terms (the
// prefix takes no part: its expansions differ from segment to segment).
//
// The prefix is expanded anew in every segment through that segment's term
// dictionary, in byte order, stopping after max_expansions terms: with more
// candidates the later ones can never match. A segment lacking a plain term
// or any expansion contributes nothing and is no error.
#ifndef SKELVAN_QUERY_PHRASE_PREFIX_WEIGHT_H_
#define SKELVAN_QUERY_PHRASE_PREFIX_WEIGHT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/core/term_info_table.h"
#include "skelvan/query/phrase_prefix_scorer.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/weight.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::query {

class PhrasePrefixWeight final : public Weight {
 public:
  // `phrase_terms` (one or more) sorted by offset and `prefix` of the same
  // field; `bm25` absent when the search wants no scores; `term_infos`,
  // when given, holds the plain terms in phrase order.
  PhrasePrefixWeight(std::vector<PhraseTerm> phrase_terms, PhraseTerm prefix,
                     std::optional<scoring::Bm25Weight> bm25, uint32_t max_expansions,
                     std::shared_ptr<const core::TermInfoTable> term_infos = nullptr)
      : phrase_terms_(std::move(phrase_terms)),
        prefix_(std::move(prefix)),
        bm25_(std::move(bm25)),
        max_expansions_(max_expansions),
        term_infos_(std::move(term_infos)) {}

  // The scorer of `reader`'s segment, or none when a plain term is absent
  // or the prefix expands to nothing there. Errors: opening the field's
  // inverted index, its field norms (when scoring), the dictionary stream,
  // or a term's postings.
  SkelvanResult<std::optional<PhrasePrefixScorer>> prefix_scorer(const core::SegmentReader& reader,
                                                                 Score boost) const;

  // The scorer boxed, or an EmptyScorer where prefix_scorer gives none.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // "Phrase Prefix Scorer" with the score and, when scoring, the BM25
  // explanation of the document's phrase-and-expansion pairs.
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;
  SkelvanResult<uint32_t> count(const core::SegmentReader& reader) const override;
  SkelvanResult<void> for_each(const core::SegmentReader& reader,
                               const DocScoreCallback& callback) const override;
  SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                        const DocBatchCallback& callback) const override;
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override;

  const std::optional<scoring::Bm25Weight>& bm25() const { return bm25_; }

 private:
  // The postings of the prefix's first max_expansions dictionary terms in
  // the segment, in byte order (empty when none begins with it).
  SkelvanResult<std::vector<postings::SegmentPostings>> expand_prefix(
      const core::SegmentReader& reader) const;

  std::vector<PhraseTerm> phrase_terms_;                   // a copy of the query's, by offset
  PhraseTerm prefix_;                                      // its value bytes are the prefix
  std::optional<scoring::Bm25Weight> bm25_;                // unboosted; absent without scoring
  uint32_t max_expansions_;                                // most terms taken per segment
  std::shared_ptr<const core::TermInfoTable> term_infos_;  // the plain terms' lookups, or null
};

// The smallest byte string above every string that begins with `prefix`:
// trailing 255 bytes dropped, then the last byte raised by one; none when
// nothing is left (an empty prefix, or one of 255 bytes only).
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_PREFIX_WEIGHT_H_
