// BlockKeyCache: the keys of recently looked-up blocks of one table, decoded
// and laid out whole, so that turning an ordinal into its key (a text column
// reading the term ordinals of search hits) costs one copy instead of a
// block decompression and a walk over the block's key deltas.
//
// Entries are keyed by the block's start offset in the table's data. The
// cache keeps at most its budget of bytes (keys plus their end offsets) and
// evicts the least recently used entries first. Safe to use from any thread;
// the lock is held only to look up, insert and evict, never to decode.
#ifndef SKELVAN_SSTABLE_BLOCK_KEY_CACHE_H_
#define SKELVAN_SSTABLE_BLOCK_KEY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace skelvan::sstable {

// Every key of one block, in order.
class BlockKeys {
 public:
  void push_back(std::span<const uint8_t> key) {
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  size_t size() const { return ends_.size(); }
  // The key at `index` within the block. REQUIRES: index < size().
  std::span<const uint8_t> key(size_t index) const {
    const size_t from = index == 0 ? 0 : ends_[index - 1];
    return std::span<const uint8_t>(bytes_).subspan(from, ends_[index] - from);
  }
  size_t size_bytes() const { return bytes_.size() + ends_.size() * sizeof(uint32_t); }

 private:
  std::vector<uint8_t> bytes_;  // the keys back to back
  std::vector<uint32_t> ends_;  // the end offset of each key in bytes_
};

class BlockKeyCache {
 public:
  // The budget of a table's cache: enough for the text dictionary of a
  // column holding the paths of some 100,000 notes.
  static constexpr size_t kDefaultBudgetBytes = size_t{8} << 20;

  explicit BlockKeyCache(size_t budget_bytes = kDefaultBudgetBytes) : budget_bytes_(budget_bytes) {}

  size_t budget_bytes() const { return budget_bytes_; }

  // The keys of the block starting at `start`, now the most recently used;
  // null when they are not kept.
  std::shared_ptr<const BlockKeys> get(uint64_t start);
  // Keeps `keys` for the block starting at `start`, then evicts the least
  // recently used entries while the total is over the budget (an entry
  // larger than the whole budget is not kept at all).
  void put(uint64_t start, std::shared_ptr<const BlockKeys> keys);

  size_t size_bytes() const;

 private:
  using Entry = std::pair<uint64_t, std::shared_ptr<const BlockKeys>>;  // block start, keys

  const size_t budget_bytes_;
  mutable std::mutex mutex_;  // guards everything below
  std::list<Entry> recency_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> by_start_;
  size_t bytes_ = 0;  // sum of the entries' size_bytes()
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_BLOCK_KEY_CACHE_H_
