/*
 * Picks the current block's score bound: its stored maximum or the term-wide one.
 */
#include "skelvan/query/term_scorer.h"

namespace skelvan::query {

Score TermScorer::block_max_score() {
  if (!stored_maxima_apply_) return weight_.max_score();
  return postings_.block_cursor().block_max_score(fieldnorms_, weight_);
}

}  // namespace skelvan::query
