// OwnedBytes: an immutable, shared view of bytes in memory.
//
// Every index file reaches its readers as OwnedBytes: a memory map or a byte
// vector held by a reference-counted owner, and a (start, length) view into it.
// Copying, slicing, splitting and advancing change only the view and the
// reference count, never the bytes. Copies may be used from any thread.
#ifndef SKELVAN_OWNEDBYTES_OWNED_BYTES_H_
#define SKELVAN_OWNEDBYTES_OWNED_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::ownedbytes {

class OwnedBytes {
 public:
  // An empty view over the static empty buffer (same as empty()).
  OwnedBytes() = default;

  // A view of length 0 that owns nothing.
  static OwnedBytes empty() { return OwnedBytes(); }

  // Views all of `bytes`. REQUIRES: `bytes` stay valid and unchanged for as
  // long as `owner` is alive (a memory map, a vector that is never modified).
  static OwnedBytes from_owner(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes);

  // Takes `bytes` as the backing and views all of them.
  static OwnedBytes from_vec(std::vector<uint8_t> bytes);

  // A view over a private copy of `bytes` (tests, small in-memory tables).
  static OwnedBytes copy_from(std::span<const uint8_t> bytes);
  static OwnedBytes copy_from(std::string_view bytes);

  size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }

  // The viewed bytes, for reading in place; valid while this view (or any
  // other view of the same backing) is alive.
  std::span<const uint8_t> as_slice() const { return {data_, len_}; }
  const uint8_t* data() const { return data_; }
  // The viewed bytes as characters (keys, texts), without a copy.
  std::string_view as_string_view() const { return {reinterpret_cast<const char*>(data_), len_}; }

  // The byte at `index`. REQUIRES: index < len().
  uint8_t operator[](size_t index) const {
    SKELVAN_CHECK(index < len_, "OwnedBytes index out of range");
    return data_[index];
  }

  // The sub-range start..end of this view, sharing the backing.
  // REQUIRES: start <= end <= len().
  OwnedBytes slice(size_t start, size_t end) const;
  // The bytes from `start` to the end. REQUIRES: start <= len().
  OwnedBytes slice_from(size_t start) const { return slice(start, len_); }

  // The first `at` bytes and the rest, both sharing the backing.
  // REQUIRES: at <= len(); callers check lengths read from files first.
  std::pair<OwnedBytes, OwnedBytes> split(size_t at) &&;
  std::pair<OwnedBytes, OwnedBytes> split(size_t at) const& { return OwnedBytes(*this).split(at); }

  // Drops the first `n` bytes from the view. REQUIRES: n <= len().
  void advance(size_t n) {
    SKELVAN_CHECK(n <= len_, "OwnedBytes::advance beyond the end of the view");
    data_ += n;
    len_ -= n;
  }

  // Reads as an input stream: copies min(out.size(), len()) bytes from the
  // front into `out`, advances past them and returns their number (0 once
  // the view is empty).
  size_t read(std::span<uint8_t> out);

  // "OwnedBytes([b0, b1, ...], len=N)": the first (at most 10) byte values in
  // decimal and the length.
  std::string debug_string() const;

  // Content equality (the backings may differ).
  friend bool operator==(const OwnedBytes& a, const OwnedBytes& b) {
    return std::ranges::equal(a.as_slice(), b.as_slice());
  }

 private:
  OwnedBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t len)
      : owner_(std::move(owner)), data_(data), len_(len) {}

  static const uint8_t kEmptyBuffer[1];

  std::shared_ptr<const void> owner_;   // keeps the backing alive; null when empty
  const uint8_t* data_ = kEmptyBuffer;  // first viewed byte, never null
  size_t len_ = 0;                      // number of viewed bytes
};

}  // namespace skelvan::ownedbytes

#endif  // SKELVAN_OWNEDBYTES_OWNED_BYTES_H_
