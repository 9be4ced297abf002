#include "skelvan/postings/term_pair_cache.h"

#include <algorithm>

namespace skelvan::postings {

void TermPairCache::clear() { std::fill(slots_.begin(), slots_.end(), Slot{}); }

}  // namespace skelvan::postings
