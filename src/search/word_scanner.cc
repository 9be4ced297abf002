#include "search/word_scanner.h"

#include <simde/x86/sse2.h>

#include <cstring>

namespace velmo::search {
namespace {

constexpr size_t kBlock = 16;  // bytes of one SSE2 register
constexpr size_t kChunk = 64;  // bytes classified at once: a mask of 64 bits

// The classes of 16 bytes, bit i for byte i.
struct ByteClasses {
  uint32_t word;  // ASCII letters and digits
  uint32_t high;  // bytes of characters beyond ASCII
};

ByteClasses classify_block(const char* p) {
  const simde__m128i bytes = simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(p));
  const auto between = [](simde__m128i v, char first, char last) {
    // Signed compares: bytes from 0x80 up are negative and never in range.
    return simde_mm_and_si128(simde_mm_cmpgt_epi8(v, simde_mm_set1_epi8(first - 1)),
                              simde_mm_cmplt_epi8(v, simde_mm_set1_epi8(last + 1)));
  };
  // The case bit maps "A" to "Z" onto "a" to "z" and no other byte into them.
  const simde__m128i letters =
      between(simde_mm_or_si128(bytes, simde_mm_set1_epi8(0x20)), 'a', 'z');
  const simde__m128i digits = between(bytes, '0', '9');
  return {static_cast<uint32_t>(simde_mm_movemask_epi8(simde_mm_or_si128(letters, digits))),
          static_cast<uint32_t>(simde_mm_movemask_epi8(bytes))};
}

}  // namespace

void WordScanner::load_chunk(size_t at) {
  chunk_from_ = at - at % kChunk;
  chunk_end_ = chunk_from_ + kChunk;
  const char* p = text_.data() + chunk_from_;
  // Past the end of the text the chunk reads as NUL bytes, which are
  // neither letters, digits nor beyond ASCII.
  char padded[kChunk];
  if (text_.size() - chunk_from_ < kChunk) {
    std::memset(padded, 0, kChunk);
    std::memcpy(padded, p, text_.size() - chunk_from_);
    p = padded;
  }
  chunk_word_ = 0;
  chunk_high_ = 0;
  for (size_t i = 0; i < kChunk / kBlock; ++i) {
    const ByteClasses block = classify_block(p + i * kBlock);
    chunk_word_ |= uint64_t{block.word} << (i * kBlock);
    chunk_high_ |= uint64_t{block.high} << (i * kBlock);
  }
}

}  // namespace velmo::search
