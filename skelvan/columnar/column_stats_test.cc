/*
 * Pins down how column statistics are gathered, written and read back. Values go through a
 * StatsCollector to fix the expected gcd, bounds and row count, while hand-built statistics are
 * written and their length compared with num_bytes. Reading is also driven by hand-made bytes, so
 * that damaged, oversized and wrapping input can be tried.
 */
#include "skelvan/columnar/column_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "skelvan/columnar/stats_collector.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ownedbytes::OwnedBytes;

ColumnStats collect(const std::vector<uint64_t>& values) {
  StatsCollector collector;
  for (uint64_t v : values) collector.collect(v);
  return collector.stats();
}

TEST(StatsCollector, GcdMinimumMaximumAndRows) {
  struct Case {
    std::vector<uint64_t> values;
    ColumnStats want;  // gcd, min, max, rows
  };
  // The gcd is taken over distances from the minimum, not over the values: 7, 13, 9 give 6 and 2,
  // hence 2, while 5, 8, 11, 100 give 3, 6 and 95, hence 1.
  const Case cases[] = {
      {{}, {1, 0, 0, 0}},
      {{42, 42, 42}, {1, 42, 42, 3}},
      {{10, 20, 40}, {10, 10, 40, 3}},
      {{40, 10, 20}, {10, 10, 40, 3}},
      {{0, UINT64_MAX}, {UINT64_MAX, 0, UINT64_MAX, 2}},
      {{7, 13, 9}, {2, 7, 13, 3}},
      {{5, 8, 11, 100}, {1, 5, 100, 4}},
      {{1000, 3000, 6000, 1000}, {1000, 1000, 6000, 4}},
  };
  for (const Case& c : cases) {
    const ColumnStats got = collect(c.values);
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.values);
    // The byte form stores amplitude / gcd, so a remainder here would make the maximum
    // unrecoverable.
    EXPECT_EQ(got.amplitude() % got.gcd, 0u);
  }
  EXPECT_EQ(collect({10, 20, 40}).reduced_amplitude(), 3u);
  EXPECT_EQ(collect({0, UINT64_MAX}).reduced_amplitude(), 1u);
  EXPECT_EQ(collect({42, 42}).reduced_amplitude(), 0u);
}

TEST(ColumnStats, ByteForm) {
  const ColumnStats stats{10, 10, 40, 3};
  std::vector<uint8_t> bytes;
  stats.serialize_into(bytes);
  // The minimum is written first although gcd is the first field; 30 / 10 gives the 3, and each
  // one-byte VInt carries the stop bit 0x80.
  EXPECT_THAT(bytes, ElementsAre(0x8A, 0x8A, 0x83, 0x83));
  EXPECT_EQ(stats.num_bytes(), 4u);

  common::VecWriter writer;
  ASSERT_TRUE((ColumnStats{UINT64_MAX, 0, UINT64_MAX, 2}.serialize(writer)));
  // A gcd of 64 set bits needs ten groups of 7 bits; the other three numbers take one byte each.
  EXPECT_EQ(writer.bytes().size(), 1 + 10 + 1 + 1u);
  EXPECT_EQ((ColumnStats{UINT64_MAX, 0, UINT64_MAX, 2}.num_bytes()), 13u);

  OwnedBytes input = OwnedBytes::from_vec(writer.take());
  auto back = ColumnStats::deserialize(input);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (ColumnStats{UINT64_MAX, 0, UINT64_MAX, 2}));
  EXPECT_TRUE(input.is_empty());
}

TEST(ColumnStats, ReadingDamagedForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    const char* text;
  };
  // The first form is complete but has a gcd of 0, the second lacks the row count, the third never
  // reaches a stop bit.
  const Case cases[] = {
      {{0x80, 0x80, 0x80, 0x80}, IoErrorKind::kInvalidData, "GCD of 0 is forbidden"},
      {{0x80, 0x81, 0x80}, IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"},
      {{0x05}, IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"},
      {{}, IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"},
  };
  for (const Case& c : cases) {
    OwnedBytes input = OwnedBytes::copy_from(c.bytes);
    auto got = ColumnStats::deserialize(input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST(ColumnStats, RowCountKeepsItsLow32Bits) {
  std::vector<uint8_t> bytes = {0x80, 0x81, 0x80};
  // 2^32 + 7 as a VInt: groups of 7 bits, stop bit on the last.
  uint64_t rows = (uint64_t{1} << 32) + 7;
  // Writes the groups 7, 0, 0, 0 and leaves 16 for the last byte, 0x90.
  while (rows >= 0x80) {
    bytes.push_back(static_cast<uint8_t>(rows & 0x7F));
    rows >>= 7;
  }
  bytes.push_back(static_cast<uint8_t>(rows | 0x80));
  OwnedBytes input = OwnedBytes::copy_from(bytes);
  auto got = ColumnStats::deserialize(input);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->num_rows, 7u);
}

TEST(ColumnStats, MaximumIsComputedWrapping) {
  // minimum 2, gcd 2^63, reduced amplitude 2: 2 + 2^64 wraps to 2.
  std::vector<uint8_t> bytes = {0x82};
  uint64_t gcd = uint64_t{1} << 63;
  // Nine zero groups go out before the single remaining bit, written as 0x81.
  while (gcd >= 0x80) {
    bytes.push_back(static_cast<uint8_t>(gcd & 0x7F));
    gcd >>= 7;
  }
  bytes.push_back(static_cast<uint8_t>(gcd | 0x80));
  bytes.push_back(0x82);
  bytes.push_back(0x81);
  OwnedBytes input = OwnedBytes::copy_from(bytes);
  auto got = ColumnStats::deserialize(input);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->max_value, 2u);
}

}  // namespace
}  // namespace skelvan::columnar
