// TermQuery: the documents whose field holds one exact term, scored with
// BM25. The leaf the query parser makes of each single-token word, the
// clause boolean queries combine, and the query that deletes a term's
// documents.
#ifndef SKELVAN_QUERY_TERM_QUERY_H_
#define SKELVAN_QUERY_TERM_QUERY_H_

#include <memory>
#include <optional>
#include <string>

#include "skelvan/core/term_info_table.h"
#include "skelvan/query/query.h"
#include "skelvan/query/term_scorer.h"
#include "skelvan/query/weight.h"
#include "skelvan/schema/index_record_option.h"
#include "skelvan/schema/term.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::query {

class TermWeight;

class TermQuery final : public Query {
 public:
  // The query of `term`, reading its postings with `option` when scoring
  // (the query parser asks for frequencies; deletes for documents only).
  TermQuery(schema::Term term, schema::IndexRecordOption option)
      : term_(std::move(term)), option_(option) {}

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<TermQuery>(term_, option_);
  }
  // "TermQuery({term debug text})".
  std::string debug_string() const override;
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
  // Visits the term, positions not needed.
  void query_terms(const TermVisitor& visitor) const override { visitor(term_, false); }

  // The weight itself, unboxed. A field that is not indexed is the
  // SchemaError "Field {name} is not indexed."; with scoring, the
  // statistics' errors are returned. Without scoring the weight reads
  // documents only and scores every one alike.
  SkelvanResult<TermWeight> specialized_weight(const ScoringContext& context) const;

  const schema::Term& term() const { return term_; }
  schema::IndexRecordOption record_option() const { return option_; }

 private:
  schema::Term term_;                 // field, type and value
  schema::IndexRecordOption option_;  // what to read when scoring
};

class TermWeight final : public Weight {
 public:
  // `term_infos`, when given, holds the term's info in each segment of the
  // searcher the weight was made for, recorded while its statistics were
  // summed: the scorers of those segments skip a second dictionary lookup.
  TermWeight(schema::Term term, schema::IndexRecordOption option, scoring::Bm25Weight bm25,
             bool scoring_enabled, std::optional<core::TermInfoTable> term_infos = std::nullopt)
      : term_(std::move(term)),
        option_(option),
        bm25_(std::move(bm25)),
        scoring_enabled_(scoring_enabled),
        term_infos_(std::move(term_infos)) {}

  // The term scorer of `reader`'s segment, unboxed: at DOC_SET_END at once
  // when the segment lacks the term. Errors: opening the field's inverted
  // index, its field norms (when scoring), or the term's postings.
  SkelvanResult<TermScorer> specialized_scorer(const core::SegmentReader& reader,
                                               Score boost) const;

  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // The BM25 explanation with the context "Term={term debug text}".
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;
  // Without deletes, the term's document count from the dictionary alone.
  SkelvanResult<uint32_t> count(const core::SegmentReader& reader) const override;
  SkelvanResult<void> for_each(const core::SegmentReader& reader,
                               const DocScoreCallback& callback) const override;
  SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                        const DocBatchCallback& callback) const override;
  // Skips every block of 128 documents whose score bound is below the
  // threshold without decoding it; scores the others as for_each does.
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override;
  // The boosted BM25 weight, as the scorer bounds itself; kNoMatchBound
  // where the recorded lookups show the segment lacks the term.
  Score score_bound(const core::SegmentReader& reader, Score boost) const override;
  // The best score of the term's documents in the segment, as far as its
  // postings tell without walking them (TermScorer::remaining_max_score).
  Score postings_score_bound(const core::SegmentReader& reader, Score boost) const override;
  // A term of one postings block in the segment lists its documents with
  // their scores; a longer one bounds every document by score_bound.
  void add_doc_score_bounds(const core::SegmentReader& reader, Score boost, DocScoreBounds& bounds,
                            DocBoundRole role) const override;
  // True where the recorded lookups show the segment lacks the term, once
  // what scorer() opens there (the field's inverted index, and its field
  // norms when scoring) has opened: leaving the scorer out hides no damage.
  SkelvanResult<bool> matches_nothing_in(const core::SegmentReader& reader) const override;

  const schema::Term& term() const { return term_; }
  schema::IndexRecordOption record_option() const { return option_; }
  const scoring::Bm25Weight& bm25() const { return bm25_; }
  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  // Checks the term's postings and opens the field norms in `reader`'s
  // segment and hands them to `make(postings, fieldnorms, own_fieldnorms)`,
  // which builds the scorer, its cursor and its boosted weight where they
  // are kept: the cursor's kilobytes of decoded blocks and the weight's
  // kilobyte of lengths are never moved. Errors as specialized_scorer's.
  template <class Made, class Make>
  SkelvanResult<Made> open_scorer(const core::SegmentReader& reader, Make&& make) const;

  schema::Term term_;                              // a copy of the query's
  schema::IndexRecordOption option_;               // what the postings are read with
  scoring::Bm25Weight bm25_;                       // unboosted
  bool scoring_enabled_;                           // false: no field norms, documents only
  std::optional<core::TermInfoTable> term_infos_;  // the term's lookups, or none
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_TERM_QUERY_H_
