// DividerU64: division of many u64 values by one divisor, prepared once.
//
// The codecs divide every value of a column by the column's gcd, and the
// statistics test each value's divisibility by the current gcd. A hardware
// 64-bit division costs tens of cycles; a multiply-high by a precomputed
// magic number and a shift costs a few. The magic number is the rounded-up
// reciprocal 2^(64+l) / d (l = floor(log2 d)); divisors whose reciprocal
// needs 65 bits take the extra add-and-halve step.
#ifndef SKELVAN_COLUMNAR_DIVIDER_U64_H_
#define SKELVAN_COLUMNAR_DIVIDER_U64_H_

#include <bit>
#include <cstdint>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

class DividerU64 {
 public:
  // REQUIRES: divisor != 0.
  explicit DividerU64(uint64_t divisor);

  // n / divisor, rounded down.
  uint64_t divide(uint64_t n) const {
    if (magic_ == 0) return n >> shift_;  // a power of two
    const uint64_t q =
        static_cast<uint64_t>((static_cast<unsigned __int128>(magic_) * n) >> 64);
    if (!add_) return q >> shift_;
    return (((n - q) >> 1) + q) >> shift_;
  }

  // Whether divisor divides n exactly.
  bool divides(uint64_t n) const { return divide(n) * divisor_ == n; }

  uint64_t divisor() const { return divisor_; }

 private:
  uint64_t divisor_;  // d
  uint64_t magic_;    // 0 for powers of two, else the low 64 bits of the reciprocal
  uint8_t shift_;     // final right shift
  bool add_;          // the reciprocal needs a 65th bit: add-and-halve before shifting
};

inline DividerU64::DividerU64(uint64_t divisor) : divisor_(divisor), magic_(0), shift_(0), add_(false) {
  SKELVAN_CHECK(divisor != 0, "DividerU64: division by zero");
  const auto l = static_cast<uint8_t>(63 - std::countl_zero(divisor));
  shift_ = l;
  if (std::has_single_bit(divisor)) return;
  // 2^(64+l) / d fits in 64 bits because d > 2^l.
  const unsigned __int128 numerator = static_cast<unsigned __int128>(uint64_t{1} << l) << 64;
  uint64_t m = static_cast<uint64_t>(numerator / divisor);
  const uint64_t rem = static_cast<uint64_t>(numerator % divisor);
  const uint64_t e = divisor - rem;
  if (e < (uint64_t{1} << l)) {
    // floor(2^(64+l) / d) + 1 is exact enough for every n.
    magic_ = m + 1;
    return;
  }
  // Use 2^(65+l) / d, rounded up, whose top (65th) bit is implied by add_.
  m += m;
  const uint64_t twice_rem = rem + rem;
  if (twice_rem >= divisor || twice_rem < rem) m += 1;
  magic_ = m + 1;
  add_ = true;
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_DIVIDER_U64_H_
