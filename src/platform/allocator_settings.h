// How the C library's allocator keeps memory the program has freed. Its
// defaults suit short programs: an arena per thread that allocates, up to
// eight per processor, each keeping what its thread freed, and thresholds
// that grow with the largest block ever freed, so that after one large
// buffer every later one of that size stays in an arena once freed. An
// indexing run frees large buffers on many threads (segments, merges, the
// store's compressor), and the arenas kept tens of megabytes that nothing
// used. These settings are process-wide: the program's startup applies them
// once, before it starts any thread, and so do the benchmarks that measure
// its memory.
#ifndef VELMO_PLATFORM_ALLOCATOR_SETTINGS_H_
#define VELMO_PLATFORM_ALLOCATOR_SETTINGS_H_

#include <cstddef>

namespace velmo::platform {

// Blocks of this size or more are mapped on their own and given back to the
// system when freed, whatever was freed before.
inline constexpr std::size_t kDirectMappingThreshold = std::size_t{256} << 10;
// Free memory at the top of an arena beyond this is given back to the system.
inline constexpr std::size_t kArenaTrimThreshold = std::size_t{1} << 20;
// Arenas the allocator makes at most, whatever the number of threads.
inline constexpr int kMaxArenas = 2;

// Applies the settings above. Returns false where the allocator is not the C
// library's (a sanitizer's), which keeps its own rules. REQUIRES: called
// before the process starts its second thread, so that no thread has an
// arena of its own yet.
bool limit_allocator_retention();

// Gives the free pages inside the allocator's arenas back to the system, not
// only those at an arena's top: after a large structure made of many small
// blocks is freed (a page cache, say), its pages sit between live blocks
// where the trim threshold never reaches them. Costs a walk of the arenas'
// free lists. Returns false where the allocator is not the C library's.
bool release_free_heap();

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_ALLOCATOR_SETTINGS_H_
