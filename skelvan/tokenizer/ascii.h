// Word-at-a-time ASCII tests for the filters' fast paths: most tokens of
// English text are plain ASCII and never reach the character database.
#ifndef SKELVAN_TOKENIZER_ASCII_H_
#define SKELVAN_TOKENIZER_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace skelvan::tokenizer {

namespace ascii_internal {
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;
}  // namespace ascii_internal

// Whether every byte of `text` is below 0x80; eight bytes per step.
inline bool is_ascii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<uint8_t>(*p);
  return (high & ascii_internal::kHighBits) == 0;
}

// Replaces "A" to "Z" by "a" to "z" in place. REQUIRES: is_ascii(*text).
inline void ascii_lowercase_in_place(std::string& text) {
  using ascii_internal::kHighBits;
  using ascii_internal::kOnes;
  char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // Each byte is below 0x80, so these sums never carry into the next byte:
    // the high bit of a byte is set in `at_least_a` when the byte is >= 'A'
    // and in `above_z` when it is > 'Z'.
    const uint64_t at_least_a = word + kOnes * (0x80 - 'A');
    const uint64_t above_z = word + kOnes * (0x80 - 'Z' - 1);
    const uint64_t upper = (at_least_a ^ above_z) & kHighBits;
    word |= upper >> 2;  // 0x80 >> 2 is 0x20, the case bit
    std::memcpy(p, &word, 8);
  }
  for (; n > 0; ++p, --n) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 0x20);
  }
}

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_ASCII_H_
