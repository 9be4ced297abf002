/*
 * Builds a map from a requested capacity; zero is stopped first because bit_floor(0) would give no
 * buckets.
 */
#include "skelvan/stacker/arena_hash_map.h"

#include <bit>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::stacker {

ArenaHashMap ArenaHashMap::with_capacity(std::size_t capacity) {
  SKELVAN_CHECK(capacity > 0, "hash map: capacity must be above 0");
  return ArenaHashMap(std::bit_floor(capacity));
}

}  // namespace skelvan::stacker
