// Loads and stores of fixed-width little-endian integers, the order of every
// fixed-width integer in Skelvan's files.
#ifndef SKELVAN_COMMON_LITTLE_ENDIAN_H_
#define SKELVAN_COMMON_LITTLE_ENDIAN_H_

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace skelvan::common {

// The unsigned integer T stored little-endian at `p`. REQUIRES: sizeof(T)
// readable bytes at p (no alignment needed).
template <std::unsigned_integral T>
inline T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

// Stores `value` little-endian at `p`. REQUIRES: sizeof(T) writable bytes.
template <std::unsigned_integral T>
inline void store_le(T value, uint8_t* p) {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  std::memcpy(p, &value, sizeof(T));
}

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_LITTLE_ENDIAN_H_
