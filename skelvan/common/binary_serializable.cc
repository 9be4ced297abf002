/*
 * Implements the length-prefixed encodings: a VInt count goes first, then the bytes or elements.
 * Readers move the caller's cursor forward as they go and hand any failure straight back, so after
 * an error the cursor does not return to where it began.
 */
#include "skelvan/common/binary_serializable.h"

#include <algorithm>

#include "skelvan/common/utf8.h"

namespace skelvan::common {

IoError fill_whole_buffer_error() { return IoError::unexpected_eof("failed to fill whole buffer"); }

IoResult<void> BinarySerializable<std::span<const uint8_t>>::serialize(
    std::span<const uint8_t> bytes, Write& writer) {
  // If the prefix fails, no payload is written; if the payload fails, the prefix has already been
  // handed to the writer.
  if (auto done = VInt::serialize(bytes.size(), writer); !done) return done;
  return writer.write_all(bytes);
}

IoResult<std::vector<uint8_t>> BinarySerializable<std::vector<uint8_t>>::deserialize(
    std::span<const uint8_t>& cursor) {
  auto len = VInt::deserialize_u64(cursor);
  if (!len) return std::unexpected(len.error());
  auto bytes = take_exact(cursor, *len);
  if (!bytes) return std::unexpected(bytes.error());
  // Copies the bytes, so the result does not depend on the buffer behind the cursor.
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

IoResult<std::string> BinarySerializable<std::string>::deserialize(
    std::span<const uint8_t>& cursor) {
  auto len = VInt::deserialize_u64(cursor);
  if (!len) return std::unexpected(len.error());
  auto bytes = take_exact(cursor, *len);
  if (!bytes) return std::unexpected(bytes.error());
  // The cursor has already passed the whole text here, so invalid UTF-8 is consumed too.
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

IoResult<void> BinarySerializable<std::vector<VInt>>::serialize(const std::vector<VInt>& values,
                                                                Write& writer) {
  if (auto done = VInt::serialize(values.size(), writer); !done) return done;
  for (VInt v : values) {
    if (auto done = VInt::serialize(v.value, writer); !done) return done;
  }
  return {};
}

IoResult<std::vector<VInt>> BinarySerializable<std::vector<VInt>>::deserialize(
    std::span<const uint8_t>& cursor) {
  auto count = VInt::deserialize_u64(cursor);
  if (!count) return std::unexpected(count.error());
  std::vector<VInt> values;
  // Every element takes at least one byte, so a damaged count cannot make
  // this reserve more than the input could hold.
  values.reserve(std::min<uint64_t>(*count, cursor.size()));
  // A count larger than the input ends at the first element that cannot be read, and the values
  // read so far are dropped.
  for (uint64_t i = 0; i < *count; ++i) {
    auto value = VInt::deserialize_u64(cursor);
    if (!value) return std::unexpected(value.error());
    values.push_back(VInt{*value});
  }
  return values;
}

// Must match serialize: {1, 128} takes 1 byte for the count, 1 for 1 and 2 for 128, so 4.
size_t BinarySerializable<std::vector<VInt>>::num_bytes(const std::vector<VInt>& values) {
  size_t n = VInt::num_bytes(values.size());
  for (VInt v : values) n += VInt::num_bytes(v.value);
  return n;
}

}  // namespace skelvan::common
