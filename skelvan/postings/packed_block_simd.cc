// The packed block four lanes at a time. One 128-bit vector holds the k-th
// value of every lane, which is values 4k .. 4k+3 in block order, so a block
// is 32 vector loads (or stores) of consecutive values, each shifted into
// place in the lanes' current word. The shifts of every step depend only on
// the width, so each width gets its own fully unrolled kernel.
#include <simde/x86/sse2.h>

#include <array>
#include <bit>
#include <utility>

#include "skelvan/postings/packed_block.h"
#include "skelvan/postings/packed_block_delta.h"

namespace skelvan::postings::simd {
namespace {

// Lanes are stored as the vector holds them: the layout's little-endian words.
static_assert(std::endian::native == std::endian::little);

using Vec = simde__m128i;
constexpr size_t kSteps = kBlockLen / 4;

Vec load(const void* p) { return simde_mm_loadu_si128(static_cast<const Vec*>(p)); }
void store(void* p, Vec v) { simde_mm_storeu_si128(static_cast<Vec*>(p), v); }

// Step K of packing at width B: or the K-th vector into the current words
// at its bit offset; write the words out when they are full, keeping the
// bits that spill into the next ones.
template <uint32_t B, size_t K>
inline void pack_step(const uint32_t* in, Vec& words, uint8_t*& out) {
  constexpr uint32_t shift = (K * B) % 32;
  const Vec v = load(in + 4 * K);
  if constexpr (shift == 0) {
    words = v;
  } else {
    words = simde_mm_or_si128(words, simde_mm_slli_epi32(v, shift));
  }
  if constexpr (shift + B >= 32) {
    store(out, words);
    out += 16;
    if constexpr (shift + B > 32) words = simde_mm_srli_epi32(v, 32 - shift);
  }
}

template <uint32_t B>
void pack_width(const uint32_t* in, uint8_t* out) {
  if constexpr (B != 0) {
    Vec words = simde_mm_setzero_si128();
    [&]<size_t... K>(std::index_sequence<K...>) { (pack_step<B, K>(in, words, out), ...); }
    (std::make_index_sequence<kSteps>{});
  }
}

// Step K of unpacking at width B: the K-th vector from the current words,
// and from the next ones when it crosses into them.
template <uint32_t B, size_t K>
inline Vec unpack_step(const uint8_t* in, Vec& words) {
  if constexpr (B == 0) {
    return simde_mm_setzero_si128();
  } else {
    constexpr uint32_t shift = (K * B) % 32;
    constexpr size_t word = (K * B) / 32;
    if constexpr (shift == 0) words = load(in + 16 * word);
    Vec v = words;
    if constexpr (shift != 0) v = simde_mm_srli_epi32(words, shift);
    if constexpr (shift + B > 32) {
      words = load(in + 16 * (word + 1));
      v = simde_mm_or_si128(v, simde_mm_slli_epi32(words, 32 - shift));
    }
    if constexpr (B < 32) {
      v = simde_mm_and_si128(v, simde_mm_set1_epi32(static_cast<int32_t>((uint32_t{1} << B) - 1)));
    }
    return v;
  }
}

// The four values after `running`'s lane 3 whose differences (less `one`)
// are `deltas`: a prefix sum of the four lanes in two shifted additions,
// then the running total of the vectors before, broadcast from lane 3.
inline Vec summed(Vec deltas, Vec running, Vec one) {
  Vec v = simde_mm_add_epi32(deltas, one);
  v = simde_mm_add_epi32(v, simde_mm_slli_si128(v, 4));
  v = simde_mm_add_epi32(v, simde_mm_slli_si128(v, 8));
  return simde_mm_add_epi32(v, simde_mm_shuffle_epi32(running, 0xFF));
}

template <uint32_t B>
void unpack_width(const uint8_t* in, uint32_t* out) {
  Vec words = simde_mm_setzero_si128();
  [&]<size_t... K>(std::index_sequence<K...>) {
    (store(out + 4 * K, unpack_step<B, K>(in, words)), ...);
  }
  (std::make_index_sequence<kSteps>{});
}

// unpack_width then delta_decode, each vector summed as it is unpacked:
// the differences are neither stored nor loaded again.
template <uint32_t B>
void unpack_delta_width(const uint8_t* in, uint32_t base, uint32_t plus_one, uint32_t* out) {
  const Vec one = simde_mm_set1_epi32(static_cast<int32_t>(plus_one));
  Vec running = simde_mm_set1_epi32(static_cast<int32_t>(base));
  Vec words = simde_mm_setzero_si128();
  [&]<size_t... K>(std::index_sequence<K...>) {
    ((running = summed(unpack_step<B, K>(in, words), running, one), store(out + 4 * K, running)),
     ...);
  }
  (std::make_index_sequence<kSteps>{});
}

using PackFn = void (*)(const uint32_t*, uint8_t*);
using UnpackFn = void (*)(const uint8_t*, uint32_t*);

constexpr auto kPack = []<size_t... B>(std::index_sequence<B...>) {
  return std::array<PackFn, sizeof...(B)>{&pack_width<B>...};
}
(std::make_index_sequence<kMaxBlockNumBits + 1>{});

constexpr auto kUnpack = []<size_t... B>(std::index_sequence<B...>) {
  return std::array<UnpackFn, sizeof...(B)>{&unpack_width<B>...};
}
(std::make_index_sequence<kMaxBlockNumBits + 1>{});

using UnpackDeltaFn = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t*);

constexpr auto kUnpackDelta = []<size_t... B>(std::index_sequence<B...>) {
  return std::array<UnpackDeltaFn, sizeof...(B)>{&unpack_delta_width<B>...};
}
(std::make_index_sequence<kMaxBlockNumBits + 1>{});

}  // namespace

void pack(const uint32_t* values, uint32_t num_bits, uint8_t* out) { kPack[num_bits](values, out); }

void unpack(const uint8_t* in, uint32_t num_bits, uint32_t* out) { kUnpack[num_bits](in, out); }

void unpack_delta_decode(const uint8_t* in, uint32_t num_bits, uint32_t base, uint32_t plus_one,
                         uint32_t* out) {
  kUnpackDelta[num_bits](in, base, plus_one, out);
}

void delta_encode(const uint32_t* values, uint32_t base, uint32_t minus_one, uint32_t* out) {
  const Vec one = simde_mm_set1_epi32(static_cast<int32_t>(minus_one));
  // Lane 3 of `previous` is the value before the current vector.
  Vec previous = simde_mm_set1_epi32(static_cast<int32_t>(base));
  for (size_t k = 0; k < kSteps; ++k) {
    const Vec current = load(values + 4 * k);
    const Vec before =
        simde_mm_or_si128(simde_mm_slli_si128(current, 4), simde_mm_srli_si128(previous, 12));
    store(out + 4 * k, simde_mm_sub_epi32(simde_mm_sub_epi32(current, before), one));
    previous = current;
  }
}

void delta_decode(uint32_t* values, uint32_t base, uint32_t plus_one) {
  const Vec one = simde_mm_set1_epi32(static_cast<int32_t>(plus_one));
  Vec running = simde_mm_set1_epi32(static_cast<int32_t>(base));
  for (size_t k = 0; k < kSteps; ++k) {
    running = summed(load(values + 4 * k), running, one);
    store(values + 4 * k, running);
  }
}

uint32_t num_bits(const uint32_t* values) {
  Vec all = simde_mm_setzero_si128();
  for (size_t k = 0; k < kSteps; ++k) all = simde_mm_or_si128(all, load(values + 4 * k));
  all = simde_mm_or_si128(all, simde_mm_srli_si128(all, 8));
  all = simde_mm_or_si128(all, simde_mm_srli_si128(all, 4));
  return static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(simde_mm_cvtsi128_si32(all))));
}

}  // namespace skelvan::postings::simd
