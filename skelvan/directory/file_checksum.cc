#include "skelvan/directory/file_checksum.h"

#include <zlib.h>

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace skelvan::directory {
namespace {

// zlib over a run of any length.
uint32_t table_checksum(uint32_t crc, const uint8_t* data, std::size_t len) {
  if (len == 0) return crc;
  return static_cast<uint32_t>(crc32_z(crc, data, len));
}

#if defined(__x86_64__)

// The folding constants of the reflected polynomial: x^(T) mod P for the
// distances a fold spans, bit-reflected and shifted as the method requires.
constexpr uint64_t kFold512Low = 0x0154442bd4;  // a fold across four blocks of 16 bytes
constexpr uint64_t kFold512High = 0x01c6e41596;
constexpr uint64_t kFold128Low = 0x01751997d0;  // a fold across one block
constexpr uint64_t kFold128High = 0x00ccaa009e;
constexpr uint64_t kFold64 = 0x0163cd6124;      // from 64 bits down to 32
constexpr uint64_t kPolynomial = 0x01db710641;  // P, reflected, for Barrett's reduction
constexpr uint64_t kBarrettMu = 0x01f7011641;   // floor(x^64 / P), reflected

// Carries block `x` across the distance whose constants `k` holds, onto
// `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The running register (zlib's value inverted) after `len` bytes at `data`.
// REQUIRES: len >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_register(uint32_t reg, const uint8_t* data,
                                                                std::size_t len) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load(data + 16);
  __m128i x3 = load(data + 32);
  __m128i x4 = load(data + 48);
  data += 64;
  len -= 64;

  const __m128i fold512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (len >= 64) {
    x1 = fold(x1, fold512, load(data));
    x2 = fold(x2, fold512, load(data + 16));
    x3 = fold(x3, fold512, load(data + 32));
    x4 = fold(x4, fold512, load(data + 48));
    data += 64;
    len -= 64;
  }

  const __m128i fold128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  x1 = fold(x1, fold128, x2);
  x1 = fold(x1, fold128, x3);
  x1 = fold(x1, fold128, x4);
  while (len >= 16) {
    x1 = fold(x1, fold128, load(data));
    data += 16;
    len -= 16;
  }

  // 128 bits to 64: the low half carried onto the high one.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold128, 0x10));
  // 64 bits to 32 and a carry.
  const __m128i fold64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), fold64, 0x00),
                    _mm_srli_si128(x, 4));
  // Barrett's reduction to the 32-bit remainder.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPolynomial));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

bool can_fold() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

uint32_t extend_checksum(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  std::size_t len = bytes.size();
#if defined(__x86_64__)
  if (len >= 64 && can_fold()) {
    const std::size_t folded = len & ~std::size_t{15};
    crc = ~fold_register(~crc, data, folded);
    data += folded;
    len -= folded;
  }
#endif
  return table_checksum(crc, data, len);
}

}  // namespace skelvan::directory
