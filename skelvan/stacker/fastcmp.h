// Equality of short byte strings, the key comparison of the arena hash maps.
#ifndef SKELVAN_STACKER_FASTCMP_H_
#define SKELVAN_STACKER_FASTCMP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace skelvan::stacker::fastcmp {

namespace internal {

template <class Word>
inline Word load(const std::uint8_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof(Word));
  return w;
}

// Whether the first and the last sizeof(Word) bytes of a and b agree; the two
// windows overlap, which covers every length in [sizeof(Word), 2 * sizeof(Word)].
template <class Word>
inline bool ends_equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  const std::size_t last = n - sizeof(Word);
  return load<Word>(a) == load<Word>(b) && load<Word>(a + last) == load<Word>(b + last);
}

struct Word128 {
  std::uint64_t lo, hi;
  bool operator==(const Word128&) const = default;
};

}  // namespace internal

// Whether `a` and `b` hold the same bytes. Always equal to plain byte-wise
// equality; lengths are compared first, then the usual short terms are
// settled with one or two word comparisons.
inline bool fast_short_slice_compare(std::span<const std::uint8_t> a,
                                     std::span<const std::uint8_t> b) {
  using internal::ends_equal;
  using internal::Word128;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const std::uint8_t* pa = a.data();
  const std::uint8_t* pb = b.data();
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (pa[i] != pb[i]) return false;
    }
    return true;
  }
  if (n < 8) return ends_equal<std::uint32_t>(pa, pb, n);
  if (n <= 16) return ends_equal<std::uint64_t>(pa, pb, n);
  // Whole 16-byte chunks from the start, then the last 16 bytes.
  for (std::size_t i = 0; i + 16 <= n; i += 16) {
    if (!(internal::load<Word128>(pa + i) == internal::load<Word128>(pb + i))) return false;
  }
  return internal::load<Word128>(pa + n - 16) == internal::load<Word128>(pb + n - 16);
}

}  // namespace skelvan::stacker::fastcmp

#endif  // SKELVAN_STACKER_FASTCMP_H_
