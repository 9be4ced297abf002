/*
 * Checks the integer images of the value types against exact constants, then their order and round
 * trips on pseudorandom input, and last the float coercions and the composed policies. The helpers
 * to_u64 and from_u64 forward to the mapping of a type that the call names or lets the compiler
 * deduce. The cases share nothing but these helpers and one constant, so they can run in any
 * order.
 */
#include "skelvan/columnar/monotonic_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace skelvan::columnar {
namespace {

template <class T>
uint64_t to_u64(T v) {
  return MonotonicallyMappableToU64<T>::to_u64(v);
}
template <class T>
T from_u64(uint64_t u) {
  return MonotonicallyMappableToU64<T>::from_u64(u);
}

// 2^63, the image of signed zero. A signed n has the image kTop + n, so expected values on both
// sides of zero are written as offsets from it.
constexpr uint64_t kTop = uint64_t{1} << 63;

TEST(MonotonicMapping, SignedIntegerImages) {
  EXPECT_EQ(to_u64<int64_t>(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(to_u64<int64_t>(-1), kTop - 1);
  EXPECT_EQ(to_u64<int64_t>(0), 0x8000000000000000u);
  EXPECT_EQ(to_u64<int64_t>(std::numeric_limits<int64_t>::max()), UINT64_MAX);
  EXPECT_EQ(from_u64<int64_t>(kTop - 5), -5);
}

TEST(MonotonicMapping, DatesMapTheirNanosecondCount) {
  using common::DateTime;
  EXPECT_EQ(to_u64(DateTime::from_timestamp_nanos(-1)), kTop - 1);
  EXPECT_EQ(to_u64(DateTime::from_timestamp_nanos(0)), kTop);
  EXPECT_EQ(from_u64<DateTime>(kTop + 1'500'000'000), DateTime::from_timestamp_nanos(1'500'000'000));
}

TEST(MonotonicMapping, DoubleImagesKeepTheSignOfZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint64_t image;
  };
  // Non-negative doubles get their sign bit set, negative ones have every bit inverted: -inf is
  // 0xFFF0000000000000 and gives 0x000FFFFFFFFFFFFF. The two zeros thus land on neighbouring
  // images.
  for (const Case& c : {Case{+0.0, 0x8000000000000000u}, Case{-0.0, 0x7FFFFFFFFFFFFFFFu},
                        Case{inf, 0xFFF0000000000000u}, Case{-inf, 0x000FFFFFFFFFFFFFu}}) {
    EXPECT_EQ(to_u64(c.value), c.image) << c.value;
    const double back = from_u64<double>(c.image);
    EXPECT_EQ(back, c.value);
    // The equality above holds between -0.0 and +0.0, so only the sign bit shows that the right
    // zero came back.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN has the exponent bits of infinity and a non-zero fraction, so its image lies beyond that
  // of the infinity with the same sign.
  EXPECT_GT(to_u64(nan), to_u64(inf));
  EXPECT_LT(to_u64(-nan), to_u64(-inf));
}

TEST(MonotonicMapping, BoolAndU32) {
  EXPECT_EQ(to_u64(true), 1u);
  EXPECT_EQ(to_u64(false), 0u);
  // The way back accepts every u64, not just the images 0 and 1.
  EXPECT_TRUE(from_u64<bool>(2));
  EXPECT_FALSE(from_u64<bool>(0));
  EXPECT_EQ(from_u64<uint32_t>((uint64_t{1} << 32) + 5), 5u);
  EXPECT_EQ(to_u64<uint32_t>(UINT32_MAX), uint64_t{UINT32_MAX});
}

TEST(MonotonicMapping, Ipv6AddressesAreBigEndianNumbers) {
  using Address = std::array<uint8_t, 16>;
  using Mapping = MonotonicallyMappableToU128<Address>;
  Address loopback{};
  loopback[15] = 1;
  EXPECT_TRUE(Mapping::to_u128(loopback) == 1);
  Address doc{};
  doc[0] = 0x20;
  // The first octet is the most significant, with 15 octets of 8 bits below it: hence the shift by
  // 120.
  EXPECT_TRUE(Mapping::to_u128(doc) == static_cast<uint128>(0x20) << 120);
  EXPECT_EQ(Mapping::from_u128(static_cast<uint128>(0x20) << 120), doc);
  using Internal = StrictlyMonotonicMappingToInternal<Address>;
  static_assert(std::is_same_v<Internal::Out, uint128>);
  Address mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 7};
  EXPECT_EQ(Internal::inverse(Internal::map(mapped)), mapped);
  EXPECT_TRUE(Internal::map(loopback) < Internal::map(mapped));
}

TEST(MonotonicMapping, ImagesAreIncreasingAndInvertible) {
  std::mt19937_64 rng(3);
  std::vector<int64_t> ints;
  std::vector<double> doubles = {-0.0, 0.0, -1e308, 1e308, 5e-324, -5e-324};
  for (int i = 0; i < 2000; ++i) {
    ints.push_back(static_cast<int64_t>(rng()));
    // Dividing a random integer by a power of two up to 2^79 spreads the inputs from about 2^63 in
    // magnitude down to small fractions.
    doubles.push_back(std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), -int(rng() % 80)));
  }
  std::ranges::sort(ints);
  for (size_t i = 1; i < ints.size(); ++i) {
    // Not strict, because random input may hold duplicates.
    EXPECT_LE(to_u64(ints[i - 1]), to_u64(ints[i]));
    EXPECT_EQ(from_u64<int64_t>(to_u64(ints[i])), ints[i]);
  }
  std::ranges::sort(doubles);  // -0.0 and 0.0 compare equal: images may be in either order
  for (size_t i = 1; i < doubles.size(); ++i) {
    // Skips equal neighbours, which are duplicates or the two zeros.
    if (doubles[i - 1] < doubles[i]) {
      EXPECT_LT(to_u64(doubles[i - 1]), to_u64(doubles[i]));
    }
    // Compares bit patterns, since == would let a zero of the wrong sign pass.
    EXPECT_EQ(std::bit_cast<uint64_t>(from_u64<double>(to_u64(doubles[i]))),
              std::bit_cast<uint64_t>(doubles[i]));
  }
}

TEST(MonotonicMapping, FloatCoercionsSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(MapI64ToF64::inverse(2.9), 2);
  EXPECT_EQ(MapI64ToF64::inverse(-2.9), -2);
  EXPECT_EQ(MapI64ToF64::inverse(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(MapI64ToF64::inverse(-1e300), std::numeric_limits<int64_t>::min());
  // 2^63 is one past the largest i64 and saturates, while -2^63 below is exactly the smallest i64.
  EXPECT_EQ(MapI64ToF64::inverse(0x1p63), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(MapI64ToF64::inverse(-0x1p63), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(MapI64ToF64::inverse(nan), 0);
  EXPECT_EQ(MapU64ToF64::inverse(-3.5), 0u);
  EXPECT_EQ(MapU64ToF64::inverse(1e30), UINT64_MAX);
  EXPECT_EQ(MapU64ToF64::inverse(0x1p64), UINT64_MAX);
  EXPECT_EQ(MapU64ToF64::inverse(nan), 0u);
  EXPECT_EQ(MapU64ToF64::inverse(7.99), 7u);
  EXPECT_EQ(MapI64ToF64::map(-3), -3.0);
  // 2^64 - 1 needs 64 significant bits and a double has 53, so it rounds up to 2^64.
  EXPECT_EQ(MapU64ToF64::map(UINT64_MAX), 0x1p64);  // nearest double
}

TEST(MonotonicMapping, PoliciesComposeBothWays) {
  using ToInternal = StrictlyMonotonicMappingToInternal<int64_t>;
  using Inverter = StrictlyMonotonicMappingInverter<ToInternal>;
  static_assert(std::is_same_v<Inverter::In, uint64_t>);
  static_assert(std::is_same_v<Inverter::Out, int64_t>);
  EXPECT_EQ(Inverter::map(kTop + 7), 7);
  EXPECT_EQ(Inverter::inverse(-1), kTop - 1);
  // Outside the range where these two policies keep order, they still carry the bits over
  // unchanged.
  EXPECT_EQ(MapI64ToU64::map(-1), UINT64_MAX);
  EXPECT_EQ(MapU64ToI64::map(UINT64_MAX), -1);
}

}  // namespace
}  // namespace skelvan::columnar
