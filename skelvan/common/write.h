// Write and TerminatingWrite: the byte writers every index file goes through.
//
// A file is written through a short chain: the directory opens it as a boxed
// TerminatingWrite, writers put a BufWriter in front of it and, where they
// need offsets, a CountingWriter. A file is complete only once terminated
// (the directory's writer appends the footer and syncs there), and the only
// way to terminate is TerminatingWrite::terminate, which gives the writer up.
#ifndef SKELVAN_COMMON_WRITE_H_
#define SKELVAN_COMMON_WRITE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/common/io_error.h"

namespace skelvan::common {

// The bytes of a text, for writing.
inline std::span<const uint8_t> as_byte_span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A byte writer. Implementations belong to one thread at a time.
class Write {
 public:
  virtual ~Write() = default;

  // Writes some prefix of `bytes` and returns its length. A non-empty write
  // that returns 0 means the writer can take no more.
  virtual IoResult<size_t> write(std::span<const uint8_t> bytes) = 0;

  // Writes all of `bytes`, or fails. The default repeats write(), retries an
  // interrupted write and fails with kWriteZero ("failed to write whole
  // buffer") when a write accepts nothing; bytes already written stay written.
  virtual IoResult<void> write_all(std::span<const uint8_t> bytes);

  // Pushes buffered bytes to where they go.
  virtual IoResult<void> flush() = 0;

  // Writes each of `parts` in order with write_all; stops at the first error.
  IoResult<void> write_all_vectored(std::span<const std::span<const uint8_t>> parts);
};

class TerminatingWrite;

// Proof that termination was asked through TerminatingWrite::terminate: only
// that function makes one. Writers that receive a token pass it on to the
// writer beneath them.
class TerminationToken {
 private:
  TerminationToken() = default;
  friend class TerminatingWrite;
};

// A writer that must be ended explicitly, where footers are written and
// files are synced.
class TerminatingWrite : public Write {
 public:
  // Ends the writer; reached only through terminate(). Implementations write
  // out what they buffer, then end the writer beneath them (if any).
  virtual IoResult<void> terminate_ref(TerminationToken token) = 0;

  // Ends `writer` and releases it whatever the result; the result is that of
  // terminate_ref.
  static IoResult<void> terminate(std::unique_ptr<TerminatingWrite> writer) {
    return writer->terminate_ref(TerminationToken());
  }
  // The same for a writer held by value: call as terminate(std::move(w)).
  template <std::derived_from<TerminatingWrite> W>
  requires(!std::is_reference_v<W>) static IoResult<void> terminate(W&& writer) {
    W owned = std::move(writer);
    return owned.terminate_ref(TerminationToken());
  }
};

// A writer into a byte vector it owns; never fails.
class VecWriter final : public Write {
 public:
  VecWriter() = default;
  explicit VecWriter(std::vector<uint8_t> initial) : bytes_(std::move(initial)) {}

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& mutable_bytes() { return bytes_; }
  // Gives the bytes away and leaves the writer empty.
  std::vector<uint8_t> take() { return std::exchange(bytes_, {}); }

 private:
  std::vector<uint8_t> bytes_;  // everything written
};

// How the layered writers (CountingWriter, BufWriter) hold the writer beneath
// them: by value (owned), by std::unique_ptr (owned, boxed) or by plain
// pointer (borrowed; the pointee must outlive the layer).
namespace writer_internal {

template <class W>
struct Holder {
  static W& get(W& w) { return w; }
};
template <class T>
struct Holder<T*> {
  static T& get(T* w) { return *w; }
};
template <class T, class D>
struct Holder<std::unique_ptr<T, D>> {
  static T& get(const std::unique_ptr<T, D>& w) { return *w; }
};

template <class W>
using Target = std::remove_reference_t<decltype(Holder<W>::get(std::declval<W&>()))>;

// The base of a layer over W: a TerminatingWrite when W is one, so that
// termination passes through the layer, else a plain Write. `Self` provides
// terminate_inner(token).
template <class Self, bool kTerminating>
class LayerBase : public Write {};

template <class Self>
class LayerBase<Self, true> : public TerminatingWrite {
 public:
  IoResult<void> terminate_ref(TerminationToken token) override {
    return static_cast<Self*>(this)->terminate_inner(token);
  }
};

template <class Self, class W>
using LayerBaseFor = LayerBase<Self, std::derived_from<Target<W>, TerminatingWrite>>;

}  // namespace writer_internal

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_WRITE_H_
