#include "skelvan/postings/block_max_choice.h"

#include <simde/x86/sse2.h>

#include <bit>
#include <limits>

namespace skelvan::postings {

namespace scalar {

size_t best_tf_factor_index(const LengthCache& cache,
                            std::span<const uint8_t, kBlockLen> fieldnorm_ids,
                            std::span<const uint32_t, kBlockLen> term_freqs) {
  const auto factor = [&](size_t i) {
    const auto tf = static_cast<scoring::Score>(term_freqs[i]);
    return tf / (cache[fieldnorm_ids[i]] + tf);
  };
  size_t best = 0;
  scoring::Score best_factor = factor(0);
  for (size_t i = 1; i < kBlockLen; ++i) {
    const scoring::Score f = factor(i);
    if (f >= best_factor) {
      best = i;
      best_factor = f;
    }
  }
  return best;
}

}  // namespace scalar

namespace {

using Floats = simde__m128;
using Ints = simde__m128i;

constexpr size_t kSteps = kBlockLen / 4;

// The vector form's answer when the scalar loop must decide.
constexpr size_t kNoChoice = kBlockLen;

// The vector form, the ids of documents 4k to 4k + 3 given by `id_of(4k)`
// to `id_of(4k + 3)`.
template <class IdOf>
size_t best_tf_factor_index_by(const LengthCache& cache, IdOf id_of,
                               std::span<const uint32_t, kBlockLen> term_freqs) {
  // Each lane's addition and division round as the scalar ones do, so the
  // factors are the same numbers. Without a factor that is not a number the
  // scalar loop ends on the last document whose factor equals the largest:
  // the largest is found across lanes, then that document from the end.
  alignas(16) std::array<scoring::Score, kBlockLen> factors;
  Floats largest = simde_mm_set1_ps(-std::numeric_limits<scoring::Score>::infinity());
  Floats unordered = simde_mm_setzero_ps();
  Ints freq_bits = simde_mm_setzero_si128();
  for (size_t k = 0; k < kSteps; ++k) {
    const Floats lengths = simde_mm_set_ps(cache[id_of(4 * k + 3)], cache[id_of(4 * k + 2)],
                                           cache[id_of(4 * k + 1)], cache[id_of(4 * k)]);
    const Ints freqs =
        simde_mm_loadu_si128(reinterpret_cast<const Ints*>(term_freqs.data() + 4 * k));
    freq_bits = simde_mm_or_si128(freq_bits, freqs);
    // Exact for frequencies below 2^31, the only ones let through below.
    const Floats tf = simde_mm_cvtepi32_ps(freqs);
    const Floats factor = simde_mm_div_ps(tf, simde_mm_add_ps(lengths, tf));
    simde_mm_store_ps(factors.data() + 4 * k, factor);
    largest = simde_mm_max_ps(largest, factor);
    unordered = simde_mm_or_ps(unordered, simde_mm_cmpunord_ps(factor, factor));
  }
  // A frequency with its top bit set would convert as a negative number.
  if (simde_mm_movemask_ps(unordered) != 0 ||
      simde_mm_movemask_ps(simde_mm_castsi128_ps(freq_bits)) != 0) {
    return kNoChoice;
  }
  largest = simde_mm_max_ps(largest, simde_mm_shuffle_ps(largest, largest, 0x4E));
  largest = simde_mm_max_ps(largest, simde_mm_shuffle_ps(largest, largest, 0xB1));
  for (size_t k = kSteps; k-- > 0;) {
    const int equal =
        simde_mm_movemask_ps(simde_mm_cmpeq_ps(simde_mm_load_ps(factors.data() + 4 * k), largest));
    if (equal != 0)
      return 4 * k + static_cast<size_t>(std::bit_width(static_cast<unsigned>(equal))) - 1;
  }
  // Unreachable: the largest factor is one of them.
  return kNoChoice;
}

}  // namespace

size_t best_tf_factor_index(const LengthCache& cache,
                            std::span<const uint8_t, kBlockLen> fieldnorm_ids,
                            std::span<const uint32_t, kBlockLen> term_freqs) {
  const size_t best = best_tf_factor_index_by(
      cache, [&](size_t i) { return fieldnorm_ids[i]; }, term_freqs);
  if (best != kNoChoice) return best;
  return scalar::best_tf_factor_index(cache, fieldnorm_ids, term_freqs);
}

size_t best_tf_factor_index_of_docs(const LengthCache& cache, std::span<const uint8_t> ids_by_doc,
                                    std::span<const uint32_t, kBlockLen> docs,
                                    std::span<const uint32_t, kBlockLen> term_freqs) {
  const uint8_t* const by_doc = ids_by_doc.data();
  const size_t best = best_tf_factor_index_by(
      cache, [&](size_t i) { return by_doc[docs[i]]; }, term_freqs);
  if (best != kNoChoice) return best;
  // The rare block the scalar loop decides: its ids gathered.
  std::array<uint8_t, kBlockLen> fieldnorm_ids;
  for (size_t i = 0; i < kBlockLen; ++i) fieldnorm_ids[i] = by_doc[docs[i]];
  return scalar::best_tf_factor_index(cache, fieldnorm_ids, term_freqs);
}

}  // namespace skelvan::postings
