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

inline uint64_t load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
inline void store8(char* p, uint64_t word) { std::memcpy(p, &word, 8); }
inline uint32_t load4(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
inline void store4(char* p, uint32_t word) { std::memcpy(p, &word, 4); }

// `word` with the bytes "A" to "Z" replaced by "a" to "z". REQUIRES: every
// byte is below 0x80 (a zero-extended 4-byte word qualifies).
inline uint64_t lowercase_word(uint64_t word) {
  // Each byte is below 0x80, so these sums never carry into the next byte:
  // the high bit of a byte is set in `at_least_a` when the byte is >= 'A'
  // and in `above_z` when it is > 'Z'.
  const uint64_t at_least_a = word + kOnes * (0x80 - 'A');
  const uint64_t above_z = word + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = (at_least_a ^ above_z) & kHighBits;
  return word | upper >> 2;  // 0x80 >> 2 is 0x20, the case bit
}

// Sixteen bytes 0xFF, then sixteen 0x00: the eight bytes from
// kPrefixBytes + 16 - n keep the first n bytes of a word and clear the rest,
// in memory order whatever the byte order of the machine.
inline constexpr char kPrefixBytes[32] = {'\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF',
                                          '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF',
                                          '\xFF', '\xFF', '\xFF', '\xFF'};  // the rest zero

// Whether `text` may be read and written as two machine words: a string
// shorter than 16 bytes whose buffer holds 16 (the capacity is never below
// 15 in the libraries in use, and the terminator follows it; the test keeps
// any other library safe).
inline bool fits_two_words(const std::string& text) {
  return text.size() < 16 && text.capacity() >= 15;
}

// The first 16 bytes of `text`'s buffer as two words, the bytes past its
// size cleared. REQUIRES: fits_two_words(text).
struct TwoWords {
  uint64_t lo;  // bytes 0 to 7
  uint64_t hi;  // bytes 8 to 15
};
inline TwoWords load_two_words(const std::string& text) {
  const char* p = text.data();
  const size_t n = text.size();
  return {load8(p) & load8(kPrefixBytes + 16 - n), load8(p + 8) & load8(kPrefixBytes + 24 - n)};
}
}  // namespace ascii_internal

// Whether every byte of `text` is below 0x80. Eight bytes per step, the
// last step overlapping the one before, and short texts in two overlapping
// loads, so that a word-sized token costs no loop.
inline bool is_ascii(std::string_view text) {
  using namespace ascii_internal;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) high |= load8(p);
    high |= load8(p + n - 8);
  } else if (n >= 4) {
    high = load4(p) | load4(p + n - 4);
  } else if (n > 0) {
    // For one to three bytes these three are all of them.
    high = static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[n / 2]) |
           static_cast<uint8_t>(p[n - 1]);
  }
  return (high & kHighBits) == 0;
}

// As is_ascii, without a branch on the length of a string shorter than 16
// bytes: word lengths in text vary too much for a branch predictor, and a
// token filter asks this of every token.
inline bool string_is_ascii(const std::string& text) {
  using namespace ascii_internal;
  if (!fits_two_words(text)) [[unlikely]] {
    return is_ascii(text);
  }
  const TwoWords words = load_two_words(text);
  return ((words.lo | words.hi) & kHighBits) == 0;
}

// Replaces "A" to "Z" by "a" to "z" in place, in the steps of is_ascii:
// lower-casing a byte twice changes nothing, so the steps may overlap.
// REQUIRES: is_ascii(*text).
inline void ascii_lowercase_in_place(std::string& text) {
  using namespace ascii_internal;
  char* p = text.data();
  size_t n = text.size();
  if (n >= 8) {
    // Read before the steps below write over part of it.
    const uint64_t last = load8(p + n - 8);
    for (; n > 8; p += 8, n -= 8) store8(p, lowercase_word(load8(p)));
    store8(p + n - 8, lowercase_word(last));
  } else if (n >= 4) {
    const uint64_t first = lowercase_word(load4(p));
    const uint64_t last = lowercase_word(load4(p + n - 4));
    store4(p, static_cast<uint32_t>(first));
    store4(p + n - 4, static_cast<uint32_t>(last));
  } else {
    for (; n > 0; ++p, --n) {
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 0x20);
    }
  }
}

// Lower-cases `text` in place and returns true when every byte is below
// 0x80; otherwise leaves it as it is and returns false. A string shorter
// than 16 bytes is tested and lower-cased as two words without a branch on
// its length; the cleared bytes written back past its size leave the
// terminator a terminator.
inline bool ascii_lowercase_if_ascii(std::string& text) {
  using namespace ascii_internal;
  if (!fits_two_words(text)) [[unlikely]] {
    if (!is_ascii(text)) return false;
    ascii_lowercase_in_place(text);
    return true;
  }
  const TwoWords words = load_two_words(text);
  if (((words.lo | words.hi) & kHighBits) != 0) return false;
  char* p = text.data();
  store8(p, lowercase_word(words.lo));
  store8(p + 8, lowercase_word(words.hi));
  return true;
}

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_ASCII_H_
