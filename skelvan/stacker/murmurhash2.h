// 32-bit MurmurHash2 of byte keys (the arena hash maps hash with key_hash.h).
#ifndef SKELVAN_STACKER_MURMURHASH2_H_
#define SKELVAN_STACKER_MURMURHASH2_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace skelvan::stacker {

// The seed every arena hash map hashes with.
inline constexpr std::uint32_t kMurmurHash2Seed = 0xC13F64AF;

namespace murmurhash2_internal {

inline constexpr std::uint32_t kM = 0x5BD1E995;
inline constexpr int kR = 24;

// The mixed value of the 4-byte block at `p`, read little-endian.
inline std::uint32_t mixed_block(const std::uint8_t* p) {
  std::uint32_t k = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  k *= kM;
  k ^= k >> kR;
  k *= kM;
  return k;
}

// The hash from state `h` after the blocks before `p`, with `n` bytes left.
inline std::uint32_t finish(std::uint32_t h, const std::uint8_t* p, std::size_t n) {
  while (n >= 4) {
    h *= kM;
    h ^= mixed_block(p);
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

}  // namespace murmurhash2_internal

// 32-bit MurmurHash2 (multiplier 0x5BD1E995, shift 24) of `key` with `seed`:
// 4-byte blocks read little-endian, the 1 to 3 remaining bytes and the final
// mix as the published algorithm has them. Independent of the host's byte order.
inline std::uint32_t murmurhash2(std::span<const std::uint8_t> key,
                                 std::uint32_t seed = kMurmurHash2Seed) {
  // The state starts from the length taken modulo 2^32.
  return murmurhash2_internal::finish(seed ^ static_cast<std::uint32_t>(key.size()), key.data(),
                                      key.size());
}

// The first block of many keys that start with the same 4 bytes, mixed once
// (the term index's keys start with their field's id): murmurhash2 of each
// key through murmurhash2_after_first_block skips that block's mixing.
struct MurmurHash2FirstBlock {
  // REQUIRES: first.size() >= 4; only its first 4 bytes count.
  explicit MurmurHash2FirstBlock(std::span<const std::uint8_t> first)
      : mixed(murmurhash2_internal::mixed_block(first.data())) {}
  std::uint32_t mixed;  // the block's mixed value
};

// murmurhash2(key) with the map's seed. REQUIRES: key.size() >= 4 and its
// first 4 bytes are those `first` was made from.
inline std::uint32_t murmurhash2_after_first_block(const MurmurHash2FirstBlock& first,
                                                   std::span<const std::uint8_t> key) {
  using namespace murmurhash2_internal;
  const std::uint32_t h = (kMurmurHash2Seed ^ static_cast<std::uint32_t>(key.size())) * kM;
  return finish(h ^ first.mixed, key.data() + 4, key.size() - 4);
}

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_MURMURHASH2_H_
