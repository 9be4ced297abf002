// BufWriter: a buffered writer, the one layer that batches small writes.
//
// Encoders write values of a few bytes at a time; BufWriter copies them into
// its buffer and hands the writer beneath one large write when it fills.
// Bytes still buffered when a BufWriter is destroyed are lost: call flush()
// or terminate it (destructors do no I/O, whose errors would go unseen).
#ifndef SKELVAN_COMMON_BUF_WRITER_H_
#define SKELVAN_COMMON_BUF_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "skelvan/common/write.h"

namespace skelvan::common {

// W is held as in CountingWriter. Over a TerminatingWrite, termination writes
// out the buffer, flushes the writer beneath and then terminates it, so the
// content always precedes what the termination appends (the footer).
template <class W>
class BufWriter final : public writer_internal::LayerBaseFor<BufWriter<W>, W> {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  explicit BufWriter(W inner, size_t capacity = kDefaultCapacity)
      : inner_(std::move(inner)),
        buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity)),
        capacity_(capacity) {}

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > capacity_ - used_) {
      if (auto done = write_out(); !done) return std::unexpected(done.error());
      // Too large to be worth copying: one write of the writer beneath.
      if (bytes.size() >= capacity_) return inner().write(bytes);
    }
    append(bytes);
    return bytes.size();
  }

  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    if (bytes.size() <= capacity_ - used_) [[likely]] {
      append(bytes);
      return {};
    }
    if (auto done = write_out(); !done) return done;
    if (bytes.size() >= capacity_) return inner().write_all(bytes);
    append(bytes);
    return {};
  }

  // Writes out the buffer, then flushes the writer beneath.
  IoResult<void> flush() override {
    if (auto done = write_out(); !done) return done;
    return inner().flush();
  }

  writer_internal::Target<W>& inner() { return writer_internal::Holder<W>::get(inner_); }
  // Bytes waiting in the buffer.
  size_t buffered() const { return used_; }

  // Writes out the buffer and gives the writer beneath back (not flushed).
  IoResult<W> into_inner() && {
    if (auto done = write_out(); !done) return std::unexpected(done.error());
    return std::move(inner_);
  }

 private:
  friend class writer_internal::LayerBase<BufWriter<W>, true>;
  IoResult<void> terminate_inner(TerminationToken token) {
    if (auto done = flush(); !done) return done;
    return inner().terminate_ref(token);
  }

  void append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Hands the buffered bytes to the writer beneath in one write_all. On
  // failure the buffer is dropped: how much of it reached the writer is
  // unknown, and writing it again could duplicate bytes.
  IoResult<void> write_out() {
    if (used_ == 0) return {};
    const size_t n = std::exchange(used_, 0);
    return inner().write_all({buffer_.get(), n});
  }

  W inner_;                            // the writer beneath
  std::unique_ptr<uint8_t[]> buffer_;  // capacity_ bytes, the first used_ in use
  size_t capacity_;                    // size of buffer_
  size_t used_ = 0;                    // bytes waiting in buffer_
};

template <class W>
BufWriter(W) -> BufWriter<W>;
template <class W>
BufWriter(W, size_t) -> BufWriter<W>;

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_BUF_WRITER_H_
