// SmallVector: a vector that keeps its first N elements inside the object
// and moves to the heap only when it grows past them.
//
// The index writer sends one batch per added document; keeping a batch of a
// few operations inline spares an allocation per document. Move-only: a batch
// travels from the writer to one worker.
#ifndef SKELVAN_INDEXER_SMALL_VECTOR_H_
#define SKELVAN_INDEXER_SMALL_VECTOR_H_

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::indexer {

template <class T, size_t N>
class SmallVector {
  static_assert(N > 0, "a small vector keeps at least one element inline");

 public:
  SmallVector() = default;
  SmallVector(const SmallVector&) = delete;
  SmallVector& operator=(const SmallVector&) = delete;

  // Takes `other`'s elements; `other` is left empty (and inline).
  SmallVector(SmallVector&& other) noexcept { take(other); }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SmallVector() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  // Whether the elements live inside the object.
  bool is_inline() const { return data_ == inline_data(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

  // REQUIRES: index < size().
  T& operator[](size_t index) {
    SKELVAN_CHECK(index < size_, "SmallVector index out of range");
    return data_[index];
  }
  const T& operator[](size_t index) const {
    SKELVAN_CHECK(index < size_, "SmallVector index out of range");
    return data_[index];
  }

  // Appends an element built from `args`, which may refer to an element of
  // this vector; past the inline room the elements move to a heap block
  // twice as large as before.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) return grow_and_emplace_back(std::forward<Args>(args)...);
    T* slot = std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  // Destroys every element; a heap block is kept for reuse.
  void clear() {
    std::destroy_n(data_, size_);
    size_ = 0;
  }

 private:
  T* inline_data() { return reinterpret_cast<T*>(inline_); }
  const T* inline_data() const { return reinterpret_cast<const T*>(inline_); }

  // Moves the elements to a block twice as large and appends the new one.
  // The new element is built first, in the new block, while the old ones
  // are still in place: `args` may be one of them.
  template <class... Args>
  T& grow_and_emplace_back(Args&&... args) {
    const size_t new_capacity = capacity_ * 2;
    std::allocator<T> allocator;
    T* block = allocator.allocate(new_capacity);
    T* slot = std::construct_at(block + size_, std::forward<Args>(args)...);
    std::uninitialized_move_n(data_, size_, block);
    std::destroy_n(data_, size_);
    if (!is_inline()) allocator.deallocate(data_, capacity_);
    data_ = block;
    capacity_ = new_capacity;
    ++size_;
    return *slot;
  }

  // Destroys the elements and frees a heap block; leaves the object inline
  // and empty.
  void release() {
    clear();
    if (!is_inline()) std::allocator<T>().deallocate(data_, capacity_);
    data_ = inline_data();
    capacity_ = N;
  }

  // REQUIRES: this object is inline and empty.
  void take(SmallVector& other) {
    if (other.is_inline()) {
      std::uninitialized_move_n(other.data_, other.size_, data_);
      size_ = other.size_;
      other.clear();
      return;
    }
    data_ = std::exchange(other.data_, other.inline_data());
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, N);
  }

  alignas(T) std::byte inline_[N * sizeof(T)];  // room for the first N elements
  T* data_ = inline_data();                     // inline_ or a heap block
  size_t size_ = 0;                             // constructed elements
  size_t capacity_ = N;                         // room at data_
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SMALL_VECTOR_H_
