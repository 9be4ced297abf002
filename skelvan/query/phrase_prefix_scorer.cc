/*
 * Walks the plain part document by document and stops on those where an expansion's positions meet
 * its own. Construction, advance() and seek() each hand the plain part's document to find_match(),
 * which steps on until matches_prefix() finds a shared position. The scorer stores no current
 * document: doc() reads the plain part, so ending the walk means moving that part to its end. A
 * single term's positions are cached per document, so code that moves the plain part must also
 * clear term_positions_read_.
 */
#include "skelvan/query/phrase_prefix_scorer.h"

#include "skelvan/ownedbytes/check.h"
#include "skelvan/query/phrase_positions.h"

namespace skelvan::query {
namespace {

// Room for a term's positions in most documents without growing.
constexpr size_t kInitialPositions = 100;

}  // namespace

PhrasePrefixScorer::PhrasePrefixScorer(std::variant<SingleTerm, PhraseScorer> plain,
                                       std::vector<postings::SegmentPostings> expansions,
                                       uint32_t expansion_shift,
                                       std::optional<scoring::Bm25Weight> weight,
                                       fieldnorm::FieldNormReader fieldnorms)
    : plain_(std::move(plain)),
      expansions_(std::move(expansions)),
      expansion_shift_(expansion_shift),
      weight_(std::move(weight)),
      fieldnorms_(std::move(fieldnorms)) {
  SKELVAN_CHECK(!expansions_.empty(), "A phrase prefix scorer needs at least one expansion");
  term_positions_.reserve(kInitialPositions);
  expansion_positions_.reserve(kInitialPositions);
  // The plain part's current document may itself be the first match, so it is tested before any
  // step is taken.
  find_match(doc());
}

DocId PhrasePrefixScorer::doc() const {
  if (const auto* single = std::get_if<SingleTerm>(&plain_)) return single->postings.doc();
  return std::get<PhraseScorer>(plain_).doc();
}

uint32_t PhrasePrefixScorer::size_hint() const {
  if (const auto* single = std::get_if<SingleTerm>(&plain_)) return single->postings.size_hint();
  return std::get<PhraseScorer>(plain_).size_hint();
}

SkelvanResult<void> PhrasePrefixScorer::status() const {
  if (!damage_) return damage_;
  if (const auto* single = std::get_if<SingleTerm>(&plain_)) {
    if (auto status = single->postings.status(); !status) return status;
  } else if (auto status = std::get<PhraseScorer>(plain_).status(); !status) {
    return status;
  }
  for (const postings::SegmentPostings& expansion : expansions_) {
    if (auto status = expansion.status(); !status) return status;
  }
  return {};
}

DocId PhrasePrefixScorer::advance() { return find_match(advance_plain()); }

DocId PhrasePrefixScorer::seek(DocId target) {
  const DocId current = doc();
  // Nothing moves on this path, so the cached positions and match_count_ stay valid for the
  // current document.
  if (current >= target) return current;
  term_positions_read_ = false;
  if (auto* single = std::get_if<SingleTerm>(&plain_)) {
    return find_match(single->postings.seek(target));
  }
  return find_match(std::get<PhraseScorer>(plain_).seek(target));
}

Score PhrasePrefixScorer::score() {
  if (auto* phrase = std::get_if<PhraseScorer>(&plain_)) return phrase->score();
  // On a match the positions are already cached and not empty, so this yields the boost without
  // decoding again, however many pairs matched.
  return plain_positions().empty() ? 0.0f : std::get<SingleTerm>(plain_).boost;
}

scoring::Explanation PhrasePrefixScorer::explain() {
  scoring::Explanation explanation("Phrase Prefix Scorer", score());
  if (weight_) {
    explanation.add_detail(weight_->explain(fieldnorms_.id_at(doc()), match_count_));
  }
  return explanation;
}

DocId PhrasePrefixScorer::advance_plain() {
  term_positions_read_ = false;
  if (auto* single = std::get_if<SingleTerm>(&plain_)) return single->postings.advance();
  return std::get<PhraseScorer>(plain_).advance();
}

DocId PhrasePrefixScorer::stop() {
  term_positions_read_ = false;
  if (auto* single = std::get_if<SingleTerm>(&plain_)) return single->postings.seek(DOC_SET_END);
  return std::get<PhraseScorer>(plain_).seek(DOC_SET_END);
}

DocId PhrasePrefixScorer::find_match(DocId doc) {
  while (doc != DOC_SET_END) {
    if (matches_prefix()) return doc;
    // matches_prefix() returns false for damage as well as for a mere mismatch, so the two are
    // told apart before stepping on.
    if (!damage_) return stop();
    doc = advance_plain();
  }
  match_count_ = 0;
  return DOC_SET_END;
}

std::span<const uint32_t> PhrasePrefixScorer::plain_positions() {
  if (auto* phrase = std::get_if<PhraseScorer>(&plain_)) {
    // The inner scorer stands on an exact phrase; the positions its last
    // step leaves are the phrase's starts moved past its last term.
    return phrase->intersect_last_step();
  }
  if (!term_positions_read_) {
    auto& single = std::get<SingleTerm>(plain_);
    auto read = single.postings.positions_with_offset(single.term_shift, term_positions_);
    if (!read) {
      damage_ = std::move(read);
      term_positions_.clear();
    }
    // A failed read is marked as done too: the emptied list makes matches_prefix() report no
    // match, and the decode is not tried again for this document.
    term_positions_read_ = true;
  }
  return term_positions_;
}

bool PhrasePrefixScorer::matches_prefix() {
  match_count_ = 0;
  const std::span<const uint32_t> positions = plain_positions();
  if (positions.empty()) return false;
  const DocId target = doc();
  uint32_t count = 0;
  for (postings::SegmentPostings& expansion : expansions_) {
    // An expansion that an earlier seek left on document 20 cannot contain document 12; it stays
    // put until the plain part catches up.
    if (expansion.doc() > target) continue;
    if (expansion.seek(target) != target) continue;
    auto read = expansion.positions_with_offset(expansion_shift_, expansion_positions_);
    if (!read) {
      damage_ = std::move(read);
      return false;
    }
    // With plain positions shifted to 4 and 9, an expansion at 4 and 7 adds one pair and another
    // at 9 adds a second, giving 2.
    count += count_equal_positions(positions, expansion_positions_);
  }
  match_count_ = count;
  return count > 0;
}

}  // namespace skelvan::query
