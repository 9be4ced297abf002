#include "skelvan/store/block_buffer_pool.h"

#include <utility>

namespace skelvan::store {

std::vector<uint8_t> BlockBufferPool::take() {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return buffer;
    buffer = std::move(buffers_.back());
    buffers_.pop_back();
  }
  buffer.clear();
  return buffer;
}

void BlockBufferPool::give_back(std::vector<uint8_t> buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > max_capacity_) return;
  std::lock_guard lock(mutex_);
  if (buffers_.size() >= max_buffers_) return;
  if (buffers_.capacity() == 0) buffers_.reserve(max_buffers_);
  buffers_.push_back(std::move(buffer));
}

size_t BlockBufferPool::kept() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

}  // namespace skelvan::store
