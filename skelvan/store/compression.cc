/*
 * Turns a block of the document store into its stored bytes and back. Writing goes through
 * compress_block, which returns a view of either the input or the caller's buffer, while both
 * reading calls return bytes that own their memory. For LZ4 the length in front of the data ties
 * the two directions together: the reader sizes its buffer from it, after checking it against what
 * the data could expand to. A full read explains a failure with an error, a prefix read just gives
 * nothing.
 */
#include "skelvan/store/compression.h"

#include <lz4.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "skelvan/common/little_endian.h"

namespace skelvan::store {

namespace {

constexpr size_t kLengthBytes = 4;

// Compresses behind a gap of 4 bytes and fills in the length afterwards, so header and data form
// one contiguous view without a second copy.
IoResult<std::span<const uint8_t>> lz4_compress(std::span<const uint8_t> block,
                                                std::vector<uint8_t>& room) {
  // Must come before the cast: LZ4 takes lengths as int, and below this limit the cast loses
  // nothing.
  if (block.size() > LZ4_MAX_INPUT_SIZE) {
    return std::unexpected(IoError::invalid_data("block too large for LZ4 compression"));
  }
  const int source_len = static_cast<int>(block.size());
  const int bound = LZ4_compressBound(source_len);
  // The bound is LZ4's worst case for incompressible input: 16384 bytes give 16384 + 64 + 16 =
  // 16464, so the buffer needs 16468 with the length.
  const size_t needed = kLengthBytes + static_cast<size_t>(bound);
  if (room.size() < needed) room.resize(needed);
  const int written =
      LZ4_compress_default(reinterpret_cast<const char*>(block.data()),
                           reinterpret_cast<char*>(room.data() + kLengthBytes), source_len, bound);
  // An empty block still compresses to one token byte, which makes its stored form 5 bytes long.
  if (written <= 0 && source_len > 0) {
    return std::unexpected(IoError::invalid_data("LZ4 compression failed"));
  }
  common::store_le(static_cast<uint32_t>(block.size()), room.data());
  return std::span<const uint8_t>(room.data(), kLengthBytes + static_cast<size_t>(written));
}

// An LZ4 block expands at most 255 times: a larger announced length is
// damage, refused before making room for it.
bool possible_lz4_length(uint32_t announced, size_t body_size) {
  // For a body of 10 bytes the limit is 255 * 10 + 16 = 2566.
  return announced <= 255 * body_size + 16;
}

IoResult<ownedbytes::OwnedBytes> lz4_decompress(std::span<const uint8_t> stored) {
  if (stored.size() < kLengthBytes) {
    return std::unexpected(IoError::make(IoErrorKind::kInvalidData, ""));
  }
  const uint32_t announced = common::load_le<uint32_t>(stored.data());
  const std::span<const uint8_t> body = stored.subspan(kLengthBytes);
  // Both sizes are passed to LZ4 as int below, so larger values have to be turned away before the
  // casts.
  if (body.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      announced > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(IoError::invalid_data("doc store block too large to decompress"));
  }
  if (!possible_lz4_length(announced, body.size())) {
    return std::unexpected(
        IoError::invalid_data("doc store block not completely decompressed, data corruption"));
  }
  // Not zero-filled first: a block is only kept when the decoder wrote
  // every one of its bytes, and a search decodes a block for each hit.
  std::shared_ptr<uint8_t[]> block = std::make_shared_for_overwrite<uint8_t[]>(announced);
  const int decoded = LZ4_decompress_safe(
      reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(block.get()),
      static_cast<int>(body.size()), static_cast<int>(announced));
  if (decoded < 0) {
    return std::unexpected(IoError::invalid_data("LZ4 block does not decode"));
  }
  // The decoder accepts a stream that ends before the buffer is full; the unwritten tail would be
  // uninitialized memory, so a short result is refused.
  if (static_cast<uint32_t>(decoded) != announced) {
    return std::unexpected(
        IoError::invalid_data("doc store block not completely decompressed, data corruption"));
  }
  // Taken before the pointer is moved away; the buffer itself stays where it is, so the span
  // remains valid under its new owner.
  const std::span<const uint8_t> bytes(block.get(), announced);
  return ownedbytes::OwnedBytes::from_owner(std::move(block), bytes);
}

}  // namespace

std::optional<size_t> Decompressor::announced_length(std::span<const uint8_t> stored) const {
  if (compressor_ != Compressor::kLz4 || stored.size() < kLengthBytes) return std::nullopt;
  const uint32_t announced = common::load_le<uint32_t>(stored.data());
  if (!possible_lz4_length(announced, stored.size() - kLengthBytes)) return std::nullopt;
  return announced;
}

std::optional<ownedbytes::OwnedBytes> Decompressor::decompress_prefix(
    std::span<const uint8_t> stored, size_t length) const {
  const std::optional<size_t> announced = announced_length(stored);
  // Clamped because this runs before the result of announced_length is looked at: for 3 stored
  // bytes a subspan from 4 would be out of range, whereas this gives an empty body.
  const std::span<const uint8_t> body = stored.subspan(std::min(stored.size(), kLengthBytes));
  if (!announced || length > *announced ||
      body.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      length > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  std::shared_ptr<uint8_t[]> prefix = std::make_shared_for_overwrite<uint8_t[]>(length);
  // Stops at exactly `length` bytes; the room needs no margin.
  const int decoded = LZ4_decompress_safe_partial(
      reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(prefix.get()),
      static_cast<int>(body.size()), static_cast<int>(length), static_cast<int>(length));
  // The partial decoder returns fewer bytes when the data ends early, so only an exact match
  // counts as a prefix.
  if (decoded < 0 || static_cast<size_t>(decoded) != length) return std::nullopt;
  const std::span<const uint8_t> bytes(prefix.get(), length);
  return ownedbytes::OwnedBytes::from_owner(std::move(prefix), bytes);
}

std::optional<Compressor> compressor_from_id(uint8_t id) {
  // Mapped case by case rather than cast, so that a byte read from a file never becomes a
  // Compressor value without an enumerator.
  switch (id) {
    case 0:
      return Compressor::kNone;
    case 1:
      return Compressor::kLz4;
    default:
      return std::nullopt;
  }
}

IoResult<std::span<const uint8_t>> compress_block(Compressor compressor,
                                                  std::span<const uint8_t> block,
                                                  std::vector<uint8_t>& room) {
  switch (compressor) {
    case Compressor::kNone:
      return block;
    case Compressor::kLz4:
      return lz4_compress(block, room);
  }
  return std::unexpected(IoError::invalid_data("unknown compressor"));
}

IoResult<ownedbytes::OwnedBytes> Decompressor::decompress(std::span<const uint8_t> stored) const {
  switch (compressor_) {
    case Compressor::kNone:
      // Copied so that the result does not depend on the lifetime of `stored`, as with the LZ4
      // branch.
      return ownedbytes::OwnedBytes::copy_from(stored);
    case Compressor::kLz4:
      return lz4_decompress(stored);
  }
  return std::unexpected(IoError::invalid_data("unknown compressor"));
}

}  // namespace skelvan::store
