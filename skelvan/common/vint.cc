/*
 * Holds the out-of-line half of the variable-length integers: the errors their readers return, and
 * the 128-bit writer and reader, which work through a value seven bits at a time, lowest group
 * first.
 */
#include "skelvan/common/vint.h"

namespace skelvan::common {

IoError vint_end_of_buffer_error() {
  return IoError::invalid_data("Reach end of buffer while reading VInt");
}

IoError vint_too_long_error() {
  return IoError::invalid_data("Corrupted data. VInt holds more bits than its type");
}

IoError vint32_corrupted_error() {
  return IoError::invalid_data("Corrupted data. Invalid VInt 32");
}

// The loop ends once the rest fits in seven bits, so 0 still gives one byte, 80, and 300 gives 2c,
// then 2 | 80 = 82.
void serialize_vint_u128(uint128 value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value & 0x7f));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value | 0x80));
}

IoResult<void> VIntU128::serialize(uint128 value, Write& writer) {
  std::vector<uint8_t> form;
  form.reserve(kMaxBytes);
  serialize_vint_u128(value, form);
  return writer.write_all(form);
}

IoResult<uint128> VIntU128::deserialize_u128(std::span<const uint8_t>& cursor) {
  uint128 value = 0;
  for (size_t i = 0; i < cursor.size();) {
    const uint8_t b = cursor[i++];
    // The nineteenth byte may only carry bits 126 and 127.
    if (i == kMaxBytes && (b & 0x7c) != 0) {
      cursor = cursor.subspan(i);
      return std::unexpected(vint_too_long_error());
    }
    // i already counts this byte, so the first shifts by 0 and the nineteenth by 126.
    value |= static_cast<uint128>(b & 0x7f) << (7 * (i - 1));
    if (b & 0x80) {
      cursor = cursor.subspan(i);
      return value;
    }
    if (i == kMaxBytes) {
      cursor = cursor.subspan(i);
      return std::unexpected(vint_too_long_error());
    }
  }
  cursor = cursor.subspan(cursor.size());
  return std::unexpected(vint_end_of_buffer_error());
}

}  // namespace skelvan::common
