#include "skelvan/columnar/bit_unpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "skelvan/columnar/bit_packer.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<uint8_t> pack(const std::vector<uint64_t>& values, uint8_t width) {
  std::vector<uint8_t> out;
  BitPacker packer;
  for (uint64_t v : values) packer.write(v, width, out);
  packer.close(out);
  return out;
}

uint64_t mask_of(uint32_t width) { return width == 64 ? UINT64_MAX : (uint64_t{1} << width) - 1; }

TEST(BitWidth, WidthsAbove56BecomeSixtyFour) {
  EXPECT_EQ(compute_num_bits(0), 0);
  EXPECT_EQ(compute_num_bits(1), 1);
  EXPECT_EQ(compute_num_bits(2), 2);
  EXPECT_EQ(compute_num_bits(255), 8);
  EXPECT_EQ(compute_num_bits((uint64_t{1} << 56) - 1), 56);
  EXPECT_EQ(compute_num_bits(uint64_t{1} << 56), 64);
  EXPECT_EQ(compute_num_bits(UINT64_MAX), 64);
}

TEST(BitPacker, LittleEndianStreamFixtures) {
  // 0, 1, 2 at width 2: bits 0-1, 2-3, 4-5 of one byte.
  EXPECT_THAT(pack({0, 1, 2}, 2), ElementsAre(0x24));
  // Width 0 has no bytes.
  EXPECT_THAT(pack({0, 0, 0}, 0), IsEmpty());
  // 3 values of width 5 = 15 bits: two bytes, the unused top bit 0.
  // 0b11111 | 0b00001 << 5 | 0b10000 << 10 = 0x403F
  EXPECT_THAT(pack({31, 1, 16}, 5), ElementsAre(0x3F, 0x40));
  // Width 64 straddles nothing.
  EXPECT_THAT(pack({0x0102030405060708u}, 64),
              ElementsAre(0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01));
}

TEST(BitPacker, SeveralStreamsThroughOnePacker) {
  std::vector<uint8_t> out;
  BitPacker packer;
  packer.write(1, 1, out);
  packer.write(3, 2, out);  // bits 1-2
  packer.close(out);
  packer.write(0xFF, 8, out);
  packer.close(out);
  EXPECT_THAT(out, ElementsAre(0x07, 0xFF));

  // A 56-bit value after 12 pending bits spills into the next word.
  out.clear();
  packer.write(0xABC, 12, out);
  packer.write(0x00FFEEDDCCBBAA99u, 56, out);
  packer.close(out);
  EXPECT_THAT(out, ElementsAre(0xBC, 0x9A, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F));
}

TEST(BitUnpacker, ReadsEveryWidthUpToTheLastValue) {
  std::mt19937_64 rng(17);
  for (uint32_t width = 0; width <= 64; ++width) {
    if (!is_valid_num_bits(width)) continue;
    for (size_t n : {size_t{1}, size_t{7}, size_t{100}}) {
      std::vector<uint64_t> values(n);
      for (uint64_t& v : values) v = rng() & mask_of(width);
      const std::vector<uint8_t> bytes = pack(values, static_cast<uint8_t>(width));
      ASSERT_EQ(bytes.size(), packed_len(n, width));
      const BitUnpacker unpacker(static_cast<uint8_t>(width));
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(unpacker.get(i, bytes), values[i]) << width << " " << i;
      // Past the end: no read outside the bytes (ASan watches), value unspecified.
      (void)unpacker.get(n + 50, bytes);
    }
  }
}

TEST(BitUnpackerDeathTest, RefusesWidthsThatCannotOccur) {
  EXPECT_DEATH(BitUnpacker(57), "width");
  EXPECT_DEATH(BitUnpacker(65), "width");
}

// The property the range search must keep: its rows are those of the row
// by row filter, for every width, alignment and bound.
TEST(BitUnpacker, RangeSearchEqualsRowFilterForEveryWidth) {
  std::mt19937_64 rng(23);
  for (uint32_t width = 0; width <= 64; ++width) {
    if (!is_valid_num_bits(width)) continue;
    const uint32_t n = 300 + static_cast<uint32_t>(rng() % 200);
    std::vector<uint64_t> values(n);
    // Few distinct values, so that ranges select some rows and skip others.
    std::vector<uint64_t> palette(6);
    for (uint64_t& p : palette) p = rng() & mask_of(width);
    for (uint64_t& v : values) v = rng() % 4 == 0 ? rng() & mask_of(width) : palette[rng() % 6];
    const std::vector<uint8_t> bytes = pack(values, static_cast<uint8_t>(width));
    const BitUnpacker unpacker(static_cast<uint8_t>(width));
    for (int round = 0; round < 60; ++round) {
      uint32_t a = static_cast<uint32_t>(rng() % (n + 1));
      if (round % 5 == 0) a &= ~7u;  // a multiple of 8: the ramp is 8 rows
      const uint32_t b = a + static_cast<uint32_t>(rng() % (n - a + 1));
      uint64_t low = values[rng() % n];
      uint64_t high = values[rng() % n];
      if (round % 3 != 0 && low > high) std::swap(low, high);  // some inverted ranges
      if (round % 7 == 0) high = UINT64_MAX;
      if (round % 11 == 0) low = 0;
      std::vector<uint32_t> want;
      for (uint32_t r = a; r < b; ++r) {
        if (low <= values[r] && values[r] <= high) want.push_back(r);
      }
      std::vector<uint32_t> got = {1, 2, 3};  // replaced, not appended to
      unpacker.get_ids_for_value_range({low, high}, {a, b}, bytes, got);
      ASSERT_EQ(got, want) << "width " << width << " rows " << a << ".." << b << " range " << low
                           << ".." << high;
    }
  }
}

TEST(BitUnpacker, RangeSearchAboveThirtyTwoBitsOnNarrowStreams) {
  const std::vector<uint64_t> values(40, 5);
  const std::vector<uint8_t> bytes = pack(values, 3);
  const BitUnpacker unpacker(3);
  std::vector<uint32_t> got = {9};
  unpacker.get_ids_for_value_range({uint64_t{1} << 32, UINT64_MAX}, {0, 40}, bytes, got);
  EXPECT_THAT(got, IsEmpty());
  unpacker.get_ids_for_value_range({5, UINT64_MAX}, {0, 40}, bytes, got);  // end capped
  EXPECT_EQ(got.size(), 40u);
}

TEST(BitUnpackerDeathTest, RangeSearchPastTheStreamStops) {
  const std::vector<uint8_t> bytes = pack({1, 2, 3}, 4);
  const BitUnpacker unpacker(4);
  std::vector<uint32_t> got;
  EXPECT_DEATH(unpacker.get_ids_for_value_range({0, 9}, {0, 100}, bytes, got),
               "Requested index is out of bounds.");
}

}  // namespace
}  // namespace skelvan::columnar
