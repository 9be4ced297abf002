/*
 * Pairs a recency list with a hash map from block start to list node, changing both under one
 * mutex. A hit in get moves its node to the front; put inserts there, then drops nodes from the
 * back until the byte total fits the budget.
 */
#include "skelvan/sstable/block_key_cache.h"

namespace skelvan::sstable {

std::shared_ptr<const BlockKeys> BlockKeyCache::get(uint64_t start) {
  std::lock_guard lock(mutex_);
  const auto found = by_start_.find(start);
  if (found == by_start_.end()) return nullptr;
  // Splicing relinks the node without invalidating the iterators held in by_start_.
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second->second;
}

void BlockKeyCache::put(uint64_t start, std::shared_ptr<const BlockKeys> keys) {
  const size_t size = keys->size_bytes();
  if (size > budget_bytes_) return;
  std::lock_guard lock(mutex_);
  if (by_start_.contains(start)) return;  // another thread decoded it meanwhile
  bytes_ += size;
  recency_.emplace_front(start, std::move(keys));
  by_start_.emplace(start, recency_.begin());
  // This stops before reaching the new front entry, whose size alone passed the check above.
  while (bytes_ > budget_bytes_) {
    const Entry& oldest = recency_.back();
    bytes_ -= oldest.second->size_bytes();
    by_start_.erase(oldest.first);
    recency_.pop_back();
  }
}

size_t BlockKeyCache::size_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace skelvan::sstable
