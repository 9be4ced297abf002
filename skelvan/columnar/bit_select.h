// Population count and select within one 64-bit word, for the rank and
// select queries of bitmaps (optional_index.h).
//
// On x86-64 without the POPCNT instruction in the target (the default build
// targets), std::popcount is a call into the compiler's runtime library;
// these are inline broadword versions instead. Elsewhere std::popcount
// compiles to an instruction and is used directly.
#ifndef SKELVAN_COLUMNAR_BIT_SELECT_H_
#define SKELVAN_COLUMNAR_BIT_SELECT_H_

#include <array>
#include <bit>
#include <cstdint>

namespace skelvan::columnar {

namespace bit_select_internal {

constexpr uint64_t kOnes = 0x0101'0101'0101'0101;

// Byte i of the result holds the number of set bits of byte i of x.
constexpr uint64_t byte_counts(uint64_t x) {
  x = x - ((x >> 1) & 0x5555'5555'5555'5555);
  x = (x & 0x3333'3333'3333'3333) + ((x >> 2) & 0x3333'3333'3333'3333);
  return (x + (x >> 4)) & 0x0F0F'0F0F'0F0F'0F0F;
}

// kSelectInByte[b][k]: the index of the k-th set bit of byte b, 8 if none.
constexpr std::array<std::array<uint8_t, 8>, 256> make_select_in_byte() {
  std::array<std::array<uint8_t, 8>, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t k = 0;
    for (auto& entry : table[b]) entry = 8;
    for (uint8_t i = 0; i < 8; ++i) {
      if ((b >> i) & 1) table[b][k++] = i;
    }
  }
  return table;
}

inline constexpr std::array<std::array<uint8_t, 8>, 256> kSelectInByte = make_select_in_byte();

}  // namespace bit_select_internal

// The number of set bits of x.
constexpr uint32_t popcount64(uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  return static_cast<uint32_t>((bit_select_internal::byte_counts(x) * bit_select_internal::kOnes) >>
                               56);
#else
  return static_cast<uint32_t>(std::popcount(x));
#endif
}

// The index (0 to 63) of the k-th set bit of x, counting from 0 at the least
// significant end; 64 when x has k or fewer set bits.
constexpr uint32_t select_in_word(uint64_t x, uint32_t k) {
  using namespace bit_select_internal;
  if (k >= 64) return 64;
  // Byte i of `prefix` counts the set bits of bytes 0 to i.
  const uint64_t prefix = byte_counts(x) * kOnes;
  uint32_t byte = 0;
  while (byte < 8 && ((prefix >> (8 * byte)) & 0xFF) <= k) ++byte;
  if (byte == 8) return 64;
  const uint32_t before = byte == 0 ? 0 : static_cast<uint32_t>((prefix >> (8 * byte - 8)) & 0xFF);
  return 8 * byte + kSelectInByte[(x >> (8 * byte)) & 0xFF][k - before];
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BIT_SELECT_H_
