// PhrasePrefixScorer: the documents of one segment in which the plain terms
// of a phrase occur as an exact phrase and, right after them, one of the
// terms the prefix expanded to.
//
// The plain part drives the walk: a single term's postings (its positions
// shifted to where the expansion must stand), or an exact phrase scorer
// whose occurrences are reported one position past the phrase's last term.
// On each of its documents the expansions' postings are sought and their
// positions merged with the plain part's; the number of positions they
// share is the document's match count.
//
// Scores come from the plain part alone: 1 times the boost for a single
// term, as a constant-scoring query gives, the inner phrase's (boosted)
// BM25 score otherwise, so that every expansion of the prefix
// ranks a document alike. The explanation's BM25 detail uses the match
// count instead, which tells how many phrase-and-expansion pairs matched.
//
// Damaged positions end the walk (the scorer stands on DOC_SET_END) and are
// kept for status().
#ifndef SKELVAN_QUERY_PHRASE_PREFIX_SCORER_H_
#define SKELVAN_QUERY_PHRASE_PREFIX_SCORER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/postings/segment_postings.h"
#include "skelvan/query/phrase_scorer.h"
#include "skelvan/query/scorer.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/scoring/explanation.h"

namespace skelvan::query {

class PhrasePrefixScorer final : public Scorer {
 public:
  // One plain term, whose positions are shifted by `term_shift` (the
  // prefix's offset minus the term's) before they meet the expansions';
  // every match scores `boost`.
  struct SingleTerm {
    postings::SegmentPostings postings;
    uint32_t term_shift;
    Score boost = 1.0f;
  };

  // The scorer over `plain` and the expansions' postings (with positions,
  // in dictionary order), whose positions are shifted by `expansion_shift`,
  // standing on its first match (or DOC_SET_END). `weight` (boost applied)
  // and `fieldnorms` serve the explanation; a phrase scorer holds its own
  // copies for its score. REQUIRES: `expansions` is not empty.
  PhrasePrefixScorer(std::variant<SingleTerm, PhraseScorer> plain,
                     std::vector<postings::SegmentPostings> expansions, uint32_t expansion_shift,
                     std::optional<scoring::Bm25Weight> weight,
                     fieldnorm::FieldNormReader fieldnorms);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override;
  // The plain part's estimate.
  uint32_t size_hint() const override;
  SkelvanResult<void> status() const override;

  // The boost with a single plain term; the inner phrase's score with
  // several.
  // REQUIRES: doc() != DOC_SET_END.
  Score score() override;

  // The phrase-and-expansion pairs lined up in the current document.
  uint32_t phrase_count() const { return match_count_; }

  // "Phrase Prefix Scorer" with the score and, when scoring, the BM25
  // explanation of the match count. REQUIRES: doc() != DOC_SET_END.
  scoring::Explanation explain();

 private:
  // The first document from `doc` on (`doc` included) where an expansion
  // follows the plain part; DOC_SET_END at the end or on damage.
  DocId find_match(DocId doc);
  // Counts the pairs in the current document into match_count_; whether
  // there is one.
  bool matches_prefix();
  // The plain part's positions in the current document, where the
  // expansion must stand; empty (with the damage kept) when they cannot be
  // read.
  std::span<const uint32_t> plain_positions();
  // Moves the plain part to its next document, forgetting positions read.
  DocId advance_plain();
  // Ends the walk after damage.
  DocId stop();

  std::variant<SingleTerm, PhraseScorer> plain_;       // drives the walk
  std::vector<uint32_t> term_positions_;               // single term: shifted, per document
  bool term_positions_read_ = false;                   // whether they are this document's
  std::vector<postings::SegmentPostings> expansions_;  // the prefix's terms, dictionary order
  std::vector<uint32_t> expansion_positions_;          // one expansion's, reused
  uint32_t expansion_shift_;                           // added to expansion positions
  uint32_t match_count_ = 0;                           // pairs in the current document
  std::optional<scoring::Bm25Weight> weight_;          // boost applied; absent without scoring
  fieldnorm::FieldNormReader fieldnorms_;              // field lengths, or a constant
  SkelvanResult<void> damage_;                         // positions that failed to decode
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_PREFIX_SCORER_H_
