/*
 * Resets the cache by overwriting its sets in place.
 */
#include "skelvan/postings/short_token_cache.h"

#include <algorithm>

namespace skelvan::postings {

// Assigning `Set{}` keeps the number of sets unchanged.
void ShortTokenCache::clear() { std::fill(sets_.begin(), sets_.end(), Set{}); }

}  // namespace skelvan::postings
