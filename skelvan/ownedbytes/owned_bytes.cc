/*
 * Makes and cuts views of bytes that share one reference-counted owner. Vectors and copied spans
 * pass through from_vec into from_owner, which settles the data pointer; slice and split then
 * derive further views by pointer arithmetic alone. Bounds are checked before a new view is
 * formed, and a breach aborts.
 */
#include "skelvan/ownedbytes/owned_bytes.h"

#include <fmt/format.h>

#include <cstring>

namespace skelvan::ownedbytes {

const uint8_t OwnedBytes::kEmptyBuffer[1] = {0};

OwnedBytes OwnedBytes::from_owner(std::shared_ptr<const void> owner,
                                  std::span<const uint8_t> bytes) {
  // An empty span may carry a null pointer, so the static buffer stands in to keep data_ non-null;
  // the owner is still held.
  if (bytes.empty()) return OwnedBytes(std::move(owner), kEmptyBuffer, 0);
  return OwnedBytes(std::move(owner), bytes.data(), bytes.size());
}

OwnedBytes OwnedBytes::from_vec(std::vector<uint8_t> bytes) {
  // The vector is never touched again, so its buffer never moves.
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  // Taken in its own statement: argument order is unspecified, so the move could empty `owner`
  // before it was read.
  std::span<const uint8_t> view(*owner);
  return from_owner(std::move(owner), view);
}

OwnedBytes OwnedBytes::copy_from(std::span<const uint8_t> bytes) {
  return from_vec(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

OwnedBytes OwnedBytes::copy_from(std::string_view bytes) {
  return from_vec(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

OwnedBytes OwnedBytes::slice(size_t start, size_t end) const {
  SKELVAN_CHECK(start <= end && end <= len_,
                fmt::format("OwnedBytes range {}..{} out of range for a view of length {}", start,
                            end, len_));
  return OwnedBytes(owner_, data_ + start, end - start);
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(size_t at) && {
  SKELVAN_CHECK(at <= len_,
                fmt::format("OwnedBytes split point {} beyond the length {}", at, len_));
  // Built before len_ shrinks: cutting 6 bytes at 4 leaves 2 here.
  OwnedBytes right(owner_, data_ + at, len_ - at);
  len_ = at;
  return {std::move(*this), std::move(right)};
}

size_t OwnedBytes::read(std::span<uint8_t> out) {
  const size_t n = std::min(out.size(), len_);
  // memcpy must not get a null pointer even for zero bytes, and an empty `out` may hold one.
  if (n == 0) return 0;
  std::memcpy(out.data(), data_, n);
  advance(n);
  return n;
}

std::string OwnedBytes::debug_string() const {
  // Lengths up to 10 show every byte; longer views show the first 10.
  const size_t shown = std::min<size_t>(len_, 10);
  return fmt::format("OwnedBytes([{}], len={})", fmt::join(data_, data_ + shown, ", "), len_);
}

}  // namespace skelvan::ownedbytes
