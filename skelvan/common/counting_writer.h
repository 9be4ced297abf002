// CountingWriter: a writer that counts the bytes written through it.
//
// Offsets recorded inside index files (tables of contents, skip indexes,
// column ranges, block addresses) are read from this count. Counting writers
// nest: a write through an inner layer adds its length to every count.
#ifndef SKELVAN_COMMON_COUNTING_WRITER_H_
#define SKELVAN_COMMON_COUNTING_WRITER_H_

#include <cstdint>
#include <span>
#include <utility>

#include "skelvan/common/write.h"

namespace skelvan::common {

// W is the writer beneath: a writer held by value, a std::unique_ptr to one
// (owned) or a plain pointer (borrowed). Over a TerminatingWrite the counting
// writer is one too, and termination passes straight through.
template <class W>
class CountingWriter final : public writer_internal::LayerBaseFor<CountingWriter<W>, W> {
 public:
  // A counting writer over `inner`, with a count of 0.
  explicit CountingWriter(W inner) : inner_(std::move(inner)) {}
  static CountingWriter wrap(W inner) { return CountingWriter(std::move(inner)); }

  // One write of the inner writer; the count grows by what it accepted.
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    auto written = inner().write(bytes);
    if (written) written_bytes_ += *written;
    return written;
  }

  // The count grows by the whole length once the inner writer succeeded,
  // and not at all when it failed (even if it took part of the bytes).
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    auto done = inner().write_all(bytes);
    if (done) written_bytes_ += bytes.size();
    return done;
  }

  IoResult<void> flush() override { return inner().flush(); }

  // Bytes written through this writer since it was made.
  uint64_t written_bytes() const { return written_bytes_; }

  writer_internal::Target<W>& inner() { return writer_internal::Holder<W>::get(inner_); }
  // Takes the writer apart; read written_bytes() first.
  W into_inner() && { return std::move(inner_); }

 private:
  friend class writer_internal::LayerBase<CountingWriter<W>, true>;
  IoResult<void> terminate_inner(TerminationToken token) { return inner().terminate_ref(token); }

  W inner_;                     // the writer beneath
  uint64_t written_bytes_ = 0;  // bytes the inner writer accepted through this layer
};

template <class W>
CountingWriter(W) -> CountingWriter<W>;

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_COUNTING_WRITER_H_
