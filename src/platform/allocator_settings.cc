#include "platform/allocator_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmo::platform {

bool limit_allocator_retention() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Setting either threshold also stops the allocator from raising both
  // after each large free, which is what let the arenas keep large buffers.
  bool applied = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kDirectMappingThreshold)) == 1;
  applied = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaTrimThreshold)) == 1 && applied;
  applied = mallopt(M_ARENA_MAX, kMaxArenas) == 1 && applied;
  return applied;
#else
  return false;
#endif
}

bool release_free_heap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

}  // namespace velmo::platform
