/*
 * Keeps blocks in a recency list, with a hash index from key to list node. Both get() and put()
 * move the touched node to the front, so the back is the one to evict. List and index change
 * together under the mutex, one index entry per node.
 */
#include "skelvan/store/block_cache.h"

#include "skelvan/ownedbytes/check.h"

namespace skelvan::store {

BlockCache::BlockCache(size_t capacity) : capacity_(capacity) {
  SKELVAN_CHECK(capacity > 0, "a block cache needs room for one block");
  index_.reserve(capacity);
}

std::optional<ownedbytes::OwnedBytes> BlockCache::get(uint64_t byte_start) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(byte_start);
  if (found == index_.end()) {
    ++misses_;
    return std::nullopt;
  }
  ++hits_;
  // splice() relinks the node without copying it, so the iterator held in index_ stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void BlockCache::put(uint64_t byte_start, ownedbytes::OwnedBytes block) {
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(byte_start); found != index_.end()) {
    found->second->second = std::move(block);
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (entries_.size() == capacity_) {
    // The index entry goes first because its key is read from the node that pop_back() destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(byte_start, std::move(block));
  index_.emplace(byte_start, entries_.begin());
}

CacheStats BlockCache::stats() const {
  std::lock_guard lock(mutex_);
  return CacheStats{entries_.size(), hits_, misses_};
}

}  // namespace skelvan::store
