// PhraseCeilings: the bound a pruning phrase walk weighs for every candidate
// document, a score that no phrase count of at most `most` can pass in a
// document of field-norm id `id`:
//   next_up(max(score(id, 1), score(id, most)))
// (the score is monotone in the count whichever way a boost points; one
// step up covers the rounding). The bound at a count of one is kept per id
// as ids are met: most candidates' counts are one, and a field length is a
// one-byte id, so the walk's division is taken once per length met rather
// than once per candidate.
#ifndef SKELVAN_QUERY_PHRASE_CEILINGS_H_
#define SKELVAN_QUERY_PHRASE_CEILINGS_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/scoring/score.h"

namespace skelvan::query {

class PhraseCeilings {
 public:
  using Score = scoring::Score;

  // The bound worked out anew, with no table: what at() must equal bit for bit.
  static Score computed(const scoring::Bm25Weight& weight, uint8_t id, uint32_t most);

  // computed(weight, id, most), the count of one's bound read from the
  // table once `id` was met. REQUIRES: the same weight at every call.
  Score at(const scoring::Bm25Weight& weight, uint8_t id, uint32_t most) {
    const Score at_one = at_one_known(weight, id);
    if (most == 1) return at_one;
    // next_up is strictly increasing on finite scores and keeps a NaN, so
    // widening each side before taking the larger gives the same bits as
    // widening the larger.
    return std::max(at_one, scoring::next_up(weight.score(id, most)));
  }

 private:
  // Marks an id not met yet: next_up never gives -infinity.
  static constexpr Score kNotMet = -std::numeric_limits<Score>::infinity();

  Score at_one_known(const scoring::Bm25Weight& weight, uint8_t id) {
    if (!at_one_) fill_unmet();
    Score& known = (*at_one_)[id];
    if (known == kNotMet) known = scoring::next_up(weight.score(id, 1));
    return known;
  }
  void fill_unmet();

  // The bounds at a count of one by id, kNotMet where not met yet; made on
  // first use, since a scorer is built for every segment and most never
  // prune (and moving a scorer then moves a pointer, not a kilobyte).
  std::unique_ptr<std::array<Score, 256>> at_one_;
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_CEILINGS_H_
