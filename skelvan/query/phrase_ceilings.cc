#include "skelvan/query/phrase_ceilings.h"

#include <algorithm>

namespace skelvan::query {

PhraseCeilings::Score PhraseCeilings::computed(const scoring::Bm25Weight& weight, uint8_t id,
                                               uint32_t most) {
  Score highest = weight.score(id, 1);
  // A count of one, the common case, needs only the one score.
  if (most != 1) highest = std::max(highest, weight.score(id, most));
  return scoring::next_up(highest);
}

void PhraseCeilings::fill_unmet() {
  at_one_ = std::make_unique<std::array<Score, 256>>();
  at_one_->fill(kNotMet);
}

}  // namespace skelvan::query
