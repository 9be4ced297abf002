/*
 * Moves packed bits from the 64-bit accumulator to the output: whole words as they fill, then only
 * the occupied bytes of the last one.
 */
#include "skelvan/columnar/bit_packer.h"

#include "skelvan/common/little_endian.h"

namespace skelvan::columnar {

void BitPacker::emit_word(std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + 8);
  common::store_le<uint64_t>(accumulator_, out.data() + at);
}

void BitPacker::close(std::vector<uint8_t>& out) {
  if (pending_ > 0) {
    uint8_t word[8];
    common::store_le<uint64_t>(accumulator_, word);
    // 13 pending bits give (13 + 7) / 8 = 2 bytes.
    out.insert(out.end(), word, word + (pending_ + 7) / 8);
  }
  accumulator_ = 0;
  pending_ = 0;
}

}  // namespace skelvan::columnar
