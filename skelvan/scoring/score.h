// Score: the relevance of a document to a query, a 32-bit float. Scores are
// computed in one fixed order of operations everywhere (see bm25_weight.h),
// so that equal inputs give bit-identical scores.
#ifndef SKELVAN_SCORING_SCORE_H_
#define SKELVAN_SCORING_SCORE_H_

namespace skelvan::scoring {

using Score = float;

}  // namespace skelvan::scoring

#endif  // SKELVAN_SCORING_SCORE_H_
