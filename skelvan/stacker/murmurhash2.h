// The 32-bit hash of the arena hash maps' keys.
#ifndef SKELVAN_STACKER_MURMURHASH2_H_
#define SKELVAN_STACKER_MURMURHASH2_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace skelvan::stacker {

// The seed every arena hash map hashes with.
inline constexpr std::uint32_t kMurmurHash2Seed = 0xC13F64AF;

// 32-bit MurmurHash2 (multiplier 0x5BD1E995, shift 24) of `key` with `seed`:
// 4-byte blocks read little-endian, the 1 to 3 remaining bytes and the final
// mix as the published algorithm has them. Independent of the host's byte order.
inline std::uint32_t murmurhash2(std::span<const std::uint8_t> key,
                                 std::uint32_t seed = kMurmurHash2Seed) {
  constexpr std::uint32_t kM = 0x5BD1E995;
  constexpr int kR = 24;
  const std::uint8_t* p = key.data();
  std::size_t n = key.size();
  // The state starts from the length taken modulo 2^32.
  std::uint32_t h = seed ^ static_cast<std::uint32_t>(n);
  while (n >= 4) {
    std::uint32_t k = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    k *= kM;
    k ^= k >> kR;
    k *= kM;
    h *= kM;
    h ^= k;
    p += 4;
    n -= 4;
  }
  switch (n) {
    case 3:
      h ^= static_cast<std::uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<std::uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= kM;
  }
  h ^= h >> 13;
  h *= kM;
  h ^= h >> 15;
  return h;
}

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_MURMURHASH2_H_
