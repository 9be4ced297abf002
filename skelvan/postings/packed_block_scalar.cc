// The reference form of the packed block: each value's bits placed in its
// lane's words one value at a time, exactly as the layout reads.
#include <bit>
#include <cstring>

#include "skelvan/common/little_endian.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {
namespace {

constexpr size_t kLanes = 4;
constexpr size_t kValuesPerLane = kBlockLen / kLanes;

// The byte offset of word `word` of lane `lane`.
constexpr size_t word_offset(size_t word, size_t lane) { return 16 * word + 4 * lane; }

}  // namespace

namespace scalar {

// Each value must fit in num_bits: nothing masks it, so extra bits would be ORed into its
// neighbour's.
void pack(const uint32_t* values, uint32_t num_bits, uint8_t* out) {
  if (num_bits == 0) return;
  // A lane's 32 values of num_bits bits fill exactly num_bits words, so the last value never
  // spills past them.
  uint32_t words[kMaxBlockNumBits][kLanes] = {};
  for (size_t lane = 0; lane < kLanes; ++lane) {
    for (size_t k = 0; k < kValuesPerLane; ++k) {
      const uint64_t value = values[lane + kLanes * k];
      const size_t bit = k * num_bits;
      const size_t word = bit / 32;
      const size_t shift = bit % 32;
      words[word][lane] |= static_cast<uint32_t>(value << shift);
      // At width 3, k = 10 starts at bit 30: its low two bits go in word 0, the third in word 1.
      if (shift + num_bits > 32)
        words[word + 1][lane] |= static_cast<uint32_t>(value >> (32 - shift));
    }
  }
  for (size_t word = 0; word < num_bits; ++word) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
      common::store_le<uint32_t>(words[word][lane], out + word_offset(word, lane));
    }
  }
}

void unpack(const uint8_t* in, uint32_t num_bits, uint32_t* out) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    for (size_t k = 0; k < kValuesPerLane; ++k) {
      out[lane + kLanes * k] = unpack_one(in, num_bits, lane + kLanes * k);
    }
  }
}

// Differences wrap modulo 2^32: base 0, first value 0 and minus_one 1 give 2^32 - 1, which
// delta_decode undoes. `out` must not be `values`, since values[i] is read again after out[i] is
// written.
void delta_encode(const uint32_t* values, uint32_t base, uint32_t minus_one, uint32_t* out) {
  uint32_t previous = base;
  for (size_t i = 0; i < kBlockLen; ++i) {
    out[i] = values[i] - previous - minus_one;
    previous = values[i];
  }
}

void delta_decode(uint32_t* values, uint32_t base, uint32_t plus_one) {
  uint32_t previous = base;
  for (size_t i = 0; i < kBlockLen; ++i) {
    previous += values[i] + plus_one;
    values[i] = previous;
  }
}

// The OR keeps the highest bit set in any value: 5 and 8 give 13, so 4 bits; all zeros give 0.
uint32_t num_bits(const uint32_t* values) {
  uint32_t all = 0;
  for (size_t i = 0; i < kBlockLen; ++i) all |= values[i];
  return static_cast<uint32_t>(std::bit_width(all));
}

}  // namespace scalar
}  // namespace skelvan::postings
