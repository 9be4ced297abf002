// The 32-bit hash of the arena hash maps' keys.
#ifndef SKELVAN_STACKER_KEY_HASH_H_
#define SKELVAN_STACKER_KEY_HASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace skelvan::stacker {

namespace key_hash_internal {

inline constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15;
inline constexpr std::uint64_t kWordMul = 0xBF58476D1CE4E5B9;
inline constexpr std::uint64_t kFinalMul = 0x94D049BB133111EB;

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// The state after taking in one 8-byte word: the multiply carries each bit
// of the word upwards, the shift brings the high half back down, so the next
// word and the final mix see all of it.
inline std::uint64_t absorb(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * kWordMul;
  return h ^ (h >> 32);
}

}  // namespace key_hash_internal

// The hash of `key`, 8 bytes at a time: a term of the term index (a 5-byte
// header and a word of a few letters) takes two words, where a 4-byte
// block hash takes three or four rounds and a byte loop for its tail.
// Every byte of the key counts and its length too; a key of 8 bytes or more
// ends with the word of its last 8 bytes (which overlaps the word before),
// a shorter one is read as one word without a byte loop. Never reads
// outside the key. The same on every machine; not a format: nothing stores
// it, so it may change with the maps that use it.
inline std::uint32_t key_hash(std::span<const std::uint8_t> key) {
  using namespace key_hash_internal;
  const std::uint8_t* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t h = kSeed ^ n;
  if (n >= 8) {
    const std::uint8_t* last = p + n - 8;
    for (; p < last; p += 8) h = absorb(h, load_le64(p));
    h = absorb(h, load_le64(last));
  } else if (n >= 4) {
    // Two 4-byte loads that overlap for n < 8 hold every byte.
    h = absorb(h, load_le32(p) | load_le32(p + n - 4) << 32);
  } else if (n > 0) {
    // For 1 to 3 bytes these three are all of them (some twice).
    h = absorb(h,
               std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << 8 | std::uint64_t{p[n - 1]} << 16);
  }
  h ^= h >> 29;
  h *= kFinalMul;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_KEY_HASH_H_
