// BlockBufferPool: the uncompressed block buffers a store writer hands to its
// compressor thread, given back by that thread once the block is written, so
// that the next block is copied into memory already in use instead of a
// fresh allocation. A fresh buffer per block cost its pages a fault each on
// the writing thread, and its free on the compressor thread left those pages
// to the allocator's trims, to be faulted in again by a later block.
//
// Shared by the two threads; every method may be called from either.
#ifndef SKELVAN_STORE_BLOCK_BUFFER_POOL_H_
#define SKELVAN_STORE_BLOCK_BUFFER_POOL_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace skelvan::store {

class BlockBufferPool {
 public:
  // Keeps at most `max_buffers` buffers, each of a capacity of at most
  // `max_capacity` bytes.
  BlockBufferPool(size_t max_buffers, size_t max_capacity)
      : max_buffers_(max_buffers), max_capacity_(max_capacity) {}

  BlockBufferPool(const BlockBufferPool&) = delete;
  BlockBufferPool& operator=(const BlockBufferPool&) = delete;

  // An empty buffer of capacity at least `capacity`: the smallest kept one
  // that is large enough, or a new one reserved to it.
  std::vector<uint8_t> take(size_t capacity);

  // Keeps `buffer` for a later take() when its capacity is within
  // max_capacity (one block grown large by a large document is not held for
  // the store's life); with max_buffers kept, in the place of the smallest
  // when it is larger. Frees what is not kept.
  void give_back(std::vector<uint8_t> buffer);

  // How many buffers are kept.
  size_t kept() const;

 private:
  const size_t max_buffers_;                   // the most buffers kept at once
  const size_t max_capacity_;                  // the largest capacity kept, in bytes
  mutable std::mutex mutex_;                   // guards buffers_
  std::vector<std::vector<uint8_t>> buffers_;  // given back, not yet taken again
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_BLOCK_BUFFER_POOL_H_
