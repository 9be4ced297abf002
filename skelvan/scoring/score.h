// Score: the relevance of a document to a query, a 32-bit float. Scores are
// computed in one fixed order of operations everywhere (see bm25_weight.h),
// so that equal inputs give bit-identical scores.
#ifndef SKELVAN_SCORING_SCORE_H_
#define SKELVAN_SCORING_SCORE_H_

#include <bit>
#include <cstdint>
#include <limits>

namespace skelvan::scoring {

using Score = float;

// The next float above `score`, as std::nextafter(score, +infinity) gives
// it (a NaN and +infinity stay, either zero steps to the smallest
// subnormal), without the library call: a pruning walk widens a bound by it
// for every candidate document.
constexpr Score next_up(Score score) {
  if (score != score || score == std::numeric_limits<Score>::infinity()) return score;
  if (score == 0.0f) return std::numeric_limits<Score>::denorm_min();
  const auto bits = std::bit_cast<uint32_t>(score);
  return std::bit_cast<Score>(score > 0.0f ? bits + 1 : bits - 1);
}

}  // namespace skelvan::scoring

#endif  // SKELVAN_SCORING_SCORE_H_
