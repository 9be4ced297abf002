#include "skelvan/stacker/arena_hash_map.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace skelvan::stacker {

ArenaHashMap ArenaHashMap::with_capacity(std::size_t capacity) {
  if (capacity == 0) {
    std::fprintf(stderr, "[stacker] hash map: capacity must be above 0\n");
    std::abort();
  }
  return ArenaHashMap(std::bit_floor(capacity));
}

}  // namespace skelvan::stacker
