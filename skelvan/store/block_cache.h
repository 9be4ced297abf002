// BlockCache: the most recently used decompressed blocks of a store reader,
// keyed by the block's start offset in the file.
//
// Thread-safe: one mutex guards the entries, held only for a lookup or an
// insertion; reading and decompressing happen outside it.
#ifndef SKELVAN_STORE_BLOCK_CACHE_H_
#define SKELVAN_STORE_BLOCK_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::store {

// Counters of a cache, for tests and diagnostics.
struct CacheStats {
  size_t num_entries = 0;
  uint64_t cache_hits = 0;
  uint64_t cache_misses = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

class BlockCache {
 public:
  // REQUIRES: capacity > 0.
  explicit BlockCache(size_t capacity);

  // The block stored under `byte_start`, which becomes the most recently
  // used; nothing on a miss. Counts a hit or a miss.
  std::optional<ownedbytes::OwnedBytes> get(uint64_t byte_start);

  // Stores `block` under `byte_start`, replacing an entry with that key and
  // evicting the least recently used entry when full.
  void put(uint64_t byte_start, ownedbytes::OwnedBytes block);

  CacheStats stats() const;

 private:
  using Entry = std::pair<uint64_t, ownedbytes::OwnedBytes>;

  const size_t capacity_;                                           // the most entries kept
  mutable std::mutex mutex_;                                        // guards everything below
  std::list<Entry> entries_;                                        // most recently used first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> index_;  // key -> its entry
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_BLOCK_CACHE_H_
