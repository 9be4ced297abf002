// Shared constants and small encodings of the transducer's byte format.
//
// A transducer of n bytes (integers little-endian):
//   [0, 8)        version, 2 when written (1 is still read)
//   [8, 16)       fst type, 0 in this system
//   [16, n - 16)  the nodes, each after every node it points to, root last
//   [n - 16, n-8) number of keys
//   [n - 8, n)    root address
// A node's address is the position of its last byte, its state byte; it is
// read from there towards lower addresses. Address 0 is the empty final
// state, which is never written. node_writer.cc and node.cc describe the
// three node encodings.
#ifndef SKELVAN_FST_FORMAT_H_
#define SKELVAN_FST_FORMAT_H_

#include <array>
#include <bit>
#include <cstdint>

namespace skelvan::fst {

inline constexpr std::uint64_t kVersion = 2;
inline constexpr std::uint64_t kHeaderSize = 16;
inline constexpr std::uint64_t kFooterSize = 16;
// The address of the empty final state.
inline constexpr std::uint64_t kEmptyAddress = 0;
// Nodes with more transitions than this carry a 256-byte index (version 2).
inline constexpr std::uint32_t kIndexThreshold = 32;

// The 63 input bytes that fold into a state byte, by common index 1..63.
inline constexpr char kCommonInputs[] =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(sizeof(kCommonInputs) == 64);

namespace format_internal {
constexpr std::array<std::uint8_t, 256> make_common_index() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t i = 0; i < 63; ++i) {
    table[static_cast<std::uint8_t>(kCommonInputs[i])] = i + 1;
  }
  return table;
}
}  // namespace format_internal

inline constexpr std::array<std::uint8_t, 256> kCommonIndex = format_internal::make_common_index();

// The common index of `input`, 1..63, or 0 when it has none.
inline std::uint8_t common_index(std::uint8_t input) { return kCommonIndex[input]; }

// The input byte of common index `index`; REQUIRES: 1 <= index <= 63.
inline std::uint8_t common_input(std::uint8_t index) {
  return static_cast<std::uint8_t>(kCommonInputs[index - 1]);
}

// The fewest bytes that hold `value` (1 for 0, at most 8).
inline std::uint8_t pack_size(std::uint64_t value) {
  return value == 0 ? 1 : static_cast<std::uint8_t>((64 - std::countl_zero(value) + 7) / 8);
}

// Writes the `size` low bytes of `value` little-endian at `out`.
inline void pack_uint(std::uint8_t* out, std::uint64_t value, std::uint8_t size) {
  for (std::uint8_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads a `size`-byte little-endian value at `in`; REQUIRES: size <= 8.
inline std::uint64_t unpack_uint(const std::uint8_t* in, std::uint8_t size) {
  std::uint64_t value = 0;
  for (std::uint8_t i = 0; i < size; ++i) value |= std::uint64_t{in[i]} << (8 * i);
  return value;
}

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_FORMAT_H_
