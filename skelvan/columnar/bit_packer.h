// BitPacker: the writer of fixed-width bit streams, and the widths they use.
//
// Stream layout: n values of width w (0 to 56, or 64) form the little-endian
// bit string in which value i occupies bits i*w .. i*w + w - 1, least
// significant bit first; bit k of the stream is bit (k mod 8) of byte k / 8.
// The stream is ceil(n*w / 8) bytes, with no padding; unused high bits of the
// last byte are 0. Width 0 has no bytes. One packer may write several streams
// back to back (the blockwise codec does); a stream then starts on a byte
// boundary only when the bits before it fill whole bytes.
#ifndef SKELVAN_COLUMNAR_BIT_PACKER_H_
#define SKELVAN_COLUMNAR_BIT_PACKER_H_

#include <bit>
#include <cstdint>
#include <vector>

namespace skelvan::columnar {

// The width a value is stored with: 0 for 0, else the position of its highest
// set bit plus one, except that every value of 2^56 or more takes 64. Widths
// 57 to 63 never occur, so every value can be read with one 8-byte window.
constexpr uint8_t compute_num_bits(uint64_t value) {
  const int width = std::bit_width(value);
  return static_cast<uint8_t>(width <= 56 ? width : 64);
}

// Whether `width` can occur in a stream (0 to 56, or 64).
constexpr bool is_valid_num_bits(uint32_t width) { return width <= 56 || width == 64; }

// ceil(num_values * width / 8): the byte length of a stream.
constexpr uint64_t packed_len(uint64_t num_values, uint32_t width) {
  return (num_values * width + 7) / 8;
}

class BitPacker {
 public:
  // Appends `value` at `width` bits to the stream in `out`.
  // REQUIRES: is_valid_num_bits(width) and value < 2^width.
  void write(uint64_t value, uint8_t width, std::vector<uint8_t>& out) {
    const uint32_t total = pending_ + width;
    accumulator_ |= value << pending_;  // pending_ < 64
    if (total < 64) {
      pending_ = total;
      return;
    }
    emit_word(out);
    // The bits of `value` that did not fit (none when total == 64).
    accumulator_ = total == 64 ? 0 : value >> (64 - pending_);
    pending_ = total - 64;
  }

  // Writes out the bits still pending: ceil(pending / 8) bytes. The packer can
  // then start a new stream.
  void close(std::vector<uint8_t>& out);

 private:
  void emit_word(std::vector<uint8_t>& out);

  uint64_t accumulator_ = 0;  // pending bits, from bit 0
  uint32_t pending_ = 0;      // number of pending bits, 0 to 63
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BIT_PACKER_H_
