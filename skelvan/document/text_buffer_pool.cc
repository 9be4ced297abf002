#include "skelvan/document/text_buffer_pool.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace skelvan::document {

void TextBufferPool::keep_up_to(size_t bytes) {
  std::vector<std::string> dropped;
  std::vector<SkelvanDocument> dropped_documents;
  std::lock_guard lock(mutex_);
  max_bytes_ = bytes;
  if (bytes == 0) {
    dropped.swap(buffers_);
    dropped_documents.swap(spent_);
    bytes_ = 0;
  } else if (buffers_.capacity() == 0) {
    buffers_.reserve(kMaxKeptBuffers);
    spent_.reserve(kMaxSpentDocuments);
  }
}

std::string TextBufferPool::take(size_t capacity) {
  std::string text;
  // A few at a time, so that their blocks fit the allocator's cache of
  // this thread's free blocks, whence this thread's next documents take
  // blocks of the same sizes.
  std::array<SkelvanDocument, kDocumentsFreedPerTake> spent;
  {
    std::lock_guard lock(mutex_);
    for (SkelvanDocument& document : spent) {
      if (spent_.empty()) break;
      document = std::move(spent_.back());
      spent_.pop_back();
    }
    size_t best = buffers_.size();
    for (size_t i = 0; i < buffers_.size(); ++i) {
      const size_t held = buffers_[i].capacity();
      if (held >= capacity && (best == buffers_.size() || held < buffers_[best].capacity())) {
        best = i;
      }
    }
    if (best < buffers_.size()) {
      text = std::move(buffers_[best]);
      buffers_[best] = std::move(buffers_.back());
      buffers_.pop_back();
      bytes_ -= text.capacity();
    }
  }
  text.clear();
  text.reserve(capacity);
  for (SkelvanDocument& document : spent) {
    document.release_texts([this](std::string released) { give_back(std::move(released)); });
  }
  return text;
}

bool TextBufferPool::give_back_documents(std::vector<SkelvanDocument>& documents) {
  std::lock_guard lock(mutex_);
  if (max_bytes_ == 0 || spent_.size() + documents.size() > kMaxSpentDocuments) return false;
  std::move(documents.begin(), documents.end(), std::back_inserter(spent_));
  documents.clear();
  return true;
}

void TextBufferPool::give_back(std::string text) {
  const size_t capacity = text.capacity();
  if (capacity < kMinKeptCapacity || capacity > kMaxKeptCapacity) return;
  std::lock_guard lock(mutex_);
  if (buffers_.size() >= kMaxKeptBuffers) {
    // Full by count: a larger buffer takes the smallest one's place, so that
    // the many small notes do not keep the large ones, which hold most of
    // the bytes (and of the pages), out.
    auto smallest =
        std::min_element(buffers_.begin(), buffers_.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() >= capacity || bytes_ - smallest->capacity() + capacity > max_bytes_) {
      return;
    }
    bytes_ -= smallest->capacity();
    std::swap(*smallest, text);  // the smallest is freed with `text`
    bytes_ += capacity;
    return;
  }
  if (bytes_ + capacity > max_bytes_) return;
  buffers_.push_back(std::move(text));
  bytes_ += capacity;
}

size_t TextBufferPool::kept() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

size_t TextBufferPool::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

size_t TextBufferPool::spent_documents() const {
  std::lock_guard lock(mutex_);
  return spent_.size();
}

}  // namespace skelvan::document
