/*
 * Recycles byte vectors by capacity through one shared list. take() moves the best fit out of the
 * list and give_back() moves a vector in, so a buffer has one owner at a time. Clearing and
 * allocating in take() happen after the lock is released.
 */
#include "skelvan/store/block_buffer_pool.h"

#include <algorithm>
#include <utility>

namespace skelvan::store {

std::vector<uint8_t> BlockBufferPool::take(size_t capacity) {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    size_t best = buffers_.size();
    for (size_t i = 0; i < buffers_.size(); ++i) {
      const size_t held = buffers_[i].capacity();
      // `best` equal to size() means no fit yet. With 4096, 1000 and 2000 kept, a request for 1500
      // settles on 2000.
      if (held >= capacity && (best == buffers_.size() || held < buffers_[best].capacity()))
        best = i;
    }
    if (best < buffers_.size()) {
      buffer = std::move(buffers_[best]);
      // Order carries no meaning here, so the last buffer fills the gap without shifting the rest.
      buffers_[best] = std::move(buffers_.back());
      buffers_.pop_back();
    }
  }
  buffer.clear();
  buffer.reserve(capacity);
  return buffer;
}

void BlockBufferPool::give_back(std::vector<uint8_t> buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > max_capacity_) return;
  std::lock_guard lock(mutex_);
  if (buffers_.size() >= max_buffers_) {
    auto smallest =
        std::min_element(buffers_.begin(), buffers_.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() < buffer.capacity()) std::swap(*smallest, buffer);
    return;
  }
  if (buffers_.capacity() == 0) buffers_.reserve(max_buffers_);
  buffers_.push_back(std::move(buffer));
}

size_t BlockBufferPool::kept() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

}  // namespace skelvan::store
