// Score: the relevance of a document to a query, a 32-bit float. Scores are
// computed in one fixed order of operations everywhere (see bm25_weight.h),
// so that equal inputs give bit-identical scores.
#ifndef SKELVAN_QUERY_SCORE_H_
#define SKELVAN_QUERY_SCORE_H_

namespace skelvan::query {

using Score = float;

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_SCORE_H_
