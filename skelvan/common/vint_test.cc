/*
 * Checks the integer forms against bytes worked out by hand, in both directions, for the 64-bit,
 * 128-bit and 32-bit readers. Valid cases compare the value and how far the cursor moved, since
 * callers read several values from one span. Damaged cases check that a reader stops with an
 * invalid-data error instead of running past the bytes it was given.
 */
#include "skelvan/common/vint.h"

#include <gtest/gtest.h>

#include <vector>

namespace skelvan::common {
namespace {

using Bytes = std::vector<uint8_t>;

uint128 u128_max() { return ~uint128{0}; }

TEST(VInt, EncodesTheHandCheckedForms) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  // The values sit on both sides of a length step: 16383 = 2^14 - 1 is the last to fit two bytes
  // and 16384 needs a third. 2^56 is bit 0 of the ninth group (8 x 7 = 56), hence eight zero bytes
  // before 81.
  const Case cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xff}},
      {128, {0x00, 0x81}},
      {300, {0x2c, 0x82}},
      {16383, {0x7f, 0xff}},
      {16384, {0x00, 0x00, 0x81}},
      {4294967295u, {0x7f, 0x7f, 0x7f, 0x7f, 0x8f}},
      {uint64_t{1} << 56, {0, 0, 0, 0, 0, 0, 0, 0, 0x81}},
      {uint64_t{1} << 63, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81}},
      {UINT64_MAX, {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x81}},
  };
  for (const Case& c : cases) {
    Bytes out;
    VInt::serialize_into_vec(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(VInt::num_bytes(c.value), c.bytes.size()) << c.value;

    uint8_t buffer[VInt::kMaxBytes];
    // The three ways of writing must agree; here only the length is compared, the bytes being
    // checked through the other two.
    EXPECT_EQ(VInt::serialize_into(c.value, buffer), c.bytes.size());

    VecWriter writer;
    ASSERT_TRUE(VInt::serialize(c.value, writer).has_value());
    EXPECT_EQ(writer.bytes(), c.bytes);

    std::span<const uint8_t> cursor(c.bytes);
    auto back = VInt::deserialize_u64(cursor);
    ASSERT_TRUE(back.has_value()) << c.value;
    EXPECT_EQ(*back, c.value);
    // Nothing may be left over: the reader has to stop exactly behind the stop bit.
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(VInt, LengthStepsAtEverySevenBits) {
  // Stops at 63 because a shift of a 64-bit value by 64 is undefined.
  for (int bits = 1; bits < 64; ++bits) {
    const uint64_t below = (uint64_t{1} << bits) - 1;
    const uint64_t at = uint64_t{1} << bits;
    // `below` has `bits` significant bits and `at` has one more. With bits = 7 that is 127 in (7 +
    // 6) / 7 = 1 byte and 128 in (7 + 7) / 7 = 2 bytes.
    EXPECT_EQ(VInt::num_bytes(below), static_cast<size_t>((bits + 6) / 7)) << bits;
    EXPECT_EQ(VInt::num_bytes(at), static_cast<size_t>((bits + 7) / 7)) << bits;
    for (uint64_t v : {below, at, at + 1}) {
      Bytes out;
      VInt::serialize_into_vec(v, out);
      std::span<const uint8_t> cursor(out);
      EXPECT_EQ(VInt::deserialize_u64(cursor).value(), v);
    }
  }
}

TEST(VInt, ReadsOneValueAndLeavesTheRest) {
  // Two forms back to back, 00 81 for 128 and 85 for 5, then 07, which has no stop bit and must
  // stay unread.
  const Bytes bytes = {0x00, 0x81, 0x85, 0x07};
  std::span<const uint8_t> cursor(bytes);
  EXPECT_EQ(VInt::deserialize_u64(cursor).value(), 128u);
  EXPECT_EQ(VInt::deserialize_u64(cursor).value(), 5u);
  EXPECT_EQ(cursor.size(), 1u);

  // The OwnedBytes overload moves the owner itself forward, from 4 bytes to 2.
  OwnedBytes owned = OwnedBytes::copy_from(bytes);
  EXPECT_EQ(VInt::deserialize_u64(owned).value(), 128u);
  EXPECT_EQ(owned.len(), 2u);
}

TEST(VInt, DamagedInputGivesErrors) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Reach end of buffer while reading VInt"},
      {{0x00}, "Reach end of buffer while reading VInt"},
      {{0x7f, 0x7f, 0x7f}, "Reach end of buffer while reading VInt"},
      // Eleven bytes: more than 64 bits.
      {Bytes(10, 0x00), "Corrupted data. VInt holds more bits than its type"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81}, "Corrupted data. VInt holds more bits than its type"},
      // Ten bytes whose last carries more than bit 63.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x82}, "Corrupted data. VInt holds more bits than its type"},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> cursor(c.bytes);
    auto r = VInt::deserialize_u64(cursor);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), IoErrorKind::kInvalidData);
    EXPECT_EQ(r.error().text(), c.text);
    // The eleven-byte case leaves one byte, because the reader gives up at the tenth; the other
    // cases are used up entirely.
    EXPECT_TRUE(cursor.size() <= 1);
  }
  // A read that ran out leaves the reader empty.
  OwnedBytes owned = OwnedBytes::copy_from(Bytes{0x01, 0x02});
  EXPECT_FALSE(VInt::deserialize_u64(owned).has_value());
  EXPECT_TRUE(owned.is_empty());
}

TEST(VIntU128, EncodesAndDecodes) {
  // Eighteen full groups carry 126 bits; the last byte, 83, adds bits 126 and 127 under the stop
  // bit.
  Bytes max_form(18, 0x7f);
  max_form.push_back(0x83);
  struct Case {
    uint128 value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x80}},
      {300, {0x2c, 0x82}},
      {uint128{UINT64_MAX}, {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x81}},
      {u128_max(), max_form},
  };
  for (const Case& c : cases) {
    Bytes out;
    serialize_vint_u128(c.value, out);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(VIntU128::num_bytes(c.value), c.bytes.size());
    VecWriter writer;
    ASSERT_TRUE(VIntU128::serialize(c.value, writer).has_value());
    EXPECT_EQ(writer.bytes(), c.bytes);
    std::span<const uint8_t> cursor(c.bytes);
    auto back = VIntU128::deserialize_u128(cursor);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == c.value);
    EXPECT_TRUE(cursor.empty());
  }

  Bytes lone = {0x00};
  std::span<const uint8_t> cursor(lone);
  EXPECT_EQ(VIntU128::deserialize_u128(cursor).error().text(),
            "Reach end of buffer while reading VInt");
  // Same length as the largest value, but 84 carries bit 128 (126 + 2), which the type cannot
  // hold.
  Bytes too_many(18, 0x7f);
  too_many.push_back(0x84);
  cursor = too_many;
  EXPECT_EQ(VIntU128::deserialize_u128(cursor).error().kind(), IoErrorKind::kInvalidData);
  // The nineteenth byte has no stop bit, so the read fails there and never reaches the 80 behind
  // it.
  Bytes too_long(19, 0x00);
  too_long.push_back(0x80);
  cursor = too_long;
  EXPECT_FALSE(VIntU128::deserialize_u128(cursor).has_value());
}

TEST(ReadU32VInt, ReadsFormsOfUpToFiveBytes) {
  struct Case {
    Bytes bytes;
    uint32_t value;
    size_t used;
  };
  // The trailing 12 and 99 belong to whatever follows, so `used` leaves them out. In the last case
  // four 7f bytes give bits 0 to 27 and the low four bits of 8f give bits 28 to 31.
  const Case cases[] = {
      {{0x80}, 0, 1},
      {{0xff, 0x12}, 127, 1},
      {{0x00, 0x81}, 128, 2},
      {{0x2c, 0x82, 0x99}, 300, 2},
      {{0x00, 0x00, 0x81}, 16384, 3},
      {{0x7f, 0x7f, 0x7f, 0xff}, (1u << 28) - 1, 4},
      {{0x7f, 0x7f, 0x7f, 0x7f, 0x8f}, 4294967295u, 5},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> cursor(c.bytes);
    auto r = read_u32_vint(cursor);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.value);
    EXPECT_EQ(c.bytes.size() - cursor.size(), c.used);
  }
}

TEST(ReadU32VInt, CorruptFormsAreErrorsNotReadsPastTheData) {
  // The first three end before a stop bit. The last has one, but in the sixth byte, past the five
  // the reader looks at, and gives the same error.
  const Bytes cases[] = {
      {},
      {0x00},
      {0x7f, 0x7f, 0x7f, 0x7f},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x81},
  };
  for (const Bytes& bytes : cases) {
    std::span<const uint8_t> cursor(bytes);
    auto r = read_u32_vint(cursor);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), IoErrorKind::kInvalidData);
    EXPECT_EQ(r.error().text(), "Corrupted data. Invalid VInt 32");
  }
}

}  // namespace
}  // namespace skelvan::common
