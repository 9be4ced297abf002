/*
 * Resets each set to default slots, whose equal field ids 0 and 0 match no valid lookup.
 */
#include "skelvan/postings/term_pair_cache.h"

#include <algorithm>

namespace skelvan::postings {

void TermPairCache::clear() { std::fill(sets_.begin(), sets_.end(), Set{}); }

}  // namespace skelvan::postings
