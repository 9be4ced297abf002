/*
 * Round-trips small columns through the bit-packed writer and reader. encode() gathers statistics
 * in one pass and serializes in a second, load() opens the resulting body, and search() queries
 * all of its rows. The tests cover the exact bytes, the extreme widths, range bounds and bodies
 * that must be refused.
 */
#include "skelvan/columnar/bitpacked_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "skelvan/columnar/bitpacked_estimator.h"
#include "skelvan/columnar/stats_collector.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ownedbytes::OwnedBytes;

// The bit-packed body of `values` (no codec byte).
std::vector<uint8_t> encode(const std::vector<uint64_t>& values) {
  // The statistics must be complete before serialize runs, because minimum, gcd and width apply
  // from the first packed value on.
  StatsCollector collector;
  for (uint64_t v : values) collector.collect(v);
  const ColumnStats stats = collector.stats();
  BitpackedCodecEstimator estimator;
  SliceIterable<uint64_t> source(values);
  auto pass = source.boxed_iter();
  common::VecWriter writer;
  EXPECT_TRUE(estimator.serialize(stats, *pass, writer));
  // The estimate must equal the bytes written, not just come near them.
  EXPECT_EQ(estimator.estimate(stats), writer.bytes().size());
  return writer.take();
}

BitpackedReader load(const std::vector<uint8_t>& body) {
  // Callers may pass a temporary, as load(encode(...)) does, so the reader needs bytes that
  // outlive `body`.
  auto reader = BitpackedCodec::load(OwnedBytes::copy_from(body));
  // The message is evaluated only on failure, so error() is not called on a loaded reader.
  EXPECT_TRUE(reader) << reader.error().text();
  return std::move(*reader);
}

std::vector<uint32_t> search(const BitpackedReader& reader, uint64_t low, uint64_t high) {
  std::vector<uint32_t> hits;
  reader.get_row_ids_for_value_range({low, high}, {0, reader.num_vals()}, hits);
  return hits;
}

TEST(BitpackedCodec, GcdReducedBodyAndRangeSearch) {
  const std::vector<uint8_t> body = encode({5, 7, 9});
  // Four bytes of statistics, then the packed values 0, 1, 2 at width 2: 0 | 1 << 2 | 2 << 4 =
  // 0x24.
  EXPECT_THAT(body, ElementsAre(0x85, 0x82, 0x82, 0x83, 0x24));
  const BitpackedReader reader = load(body);
  EXPECT_EQ(reader.get_val(0), 5u);
  EXPECT_EQ(reader.get_val(1), 7u);
  EXPECT_EQ(reader.get_val(2), 9u);
  EXPECT_EQ(reader.min_value(), 5u);
  EXPECT_EQ(reader.max_value(), 9u);
  EXPECT_EQ(reader.num_vals(), 3u);
  EXPECT_THAT(search(reader, 6, 9), ElementsAre(1, 2));
  EXPECT_THAT(search(reader, 10, 20), IsEmpty());
  EXPECT_THAT(search(reader, 0, 4), IsEmpty());
  EXPECT_THAT(search(reader, 6, 6), IsEmpty());  // between two multiples of the gcd
  EXPECT_THAT(search(reader, 9, 5), IsEmpty());
  EXPECT_THAT(search(reader, 0, UINT64_MAX), ElementsAre(0, 1, 2));
}

TEST(BitpackedCodec, EqualValuesHaveWidthZero) {
  const std::vector<uint64_t> values(1000, 123456);
  const std::vector<uint8_t> body = encode(values);
  // The reduced amplitude is 0, so 1000 rows add no bytes after the statistics.
  EXPECT_EQ(body.size(), 3 + 1 + 1 + 2u);  // statistics only
  const BitpackedReader reader = load(body);
  EXPECT_EQ(reader.get_val(999), 123456u);
  std::vector<uint32_t> hits;
  reader.get_row_ids_for_value_range({123456, 123456}, {10, 20}, hits);
  EXPECT_THAT(hits, ElementsAre(10, 11, 12, 13, 14, 15, 16, 17, 18, 19));
}

TEST(BitpackedCodec, WideAmplitudesTakeSixtyFourBits) {
  // The minimum is 0 and the gcd 1, so the reduced amplitude is 2^64 - 1 and the width 64. The
  // search below then takes the unpacker's path for widths above 32.
  const std::vector<uint64_t> values = {0, uint64_t{1} << 56, 3, UINT64_MAX};
  const std::vector<uint8_t> body = encode(values);
  const BitpackedReader reader = load(body);
  for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(reader.get_val(i), values[i]);
  // Both bounds are values of the column, which shows that each end is inclusive.
  EXPECT_THAT(search(reader, 3, uint64_t{1} << 56), ElementsAre(1, 2));
}

TEST(BitpackedCodec, RowsBeyondTheColumnAreNotVisited) {
  const BitpackedReader reader = load(encode({1, 2, 3, 4, 5}));
  std::vector<uint32_t> hits;
  // The end row 1000 is cut to 5; rows 0 to 2 match the range too but lie before the start row.
  reader.get_row_ids_for_value_range({0, 10}, {3, 1000}, hits);
  EXPECT_THAT(hits, ElementsAre(3, 4));
}

TEST(BitpackedCodec, StreamShorterThanItsRowsIsAnError) {
  // The packed values 0 to 4 take 3 bits each, 15 bits in 2 bytes, so dropping one byte leaves the
  // stream too short.
  std::vector<uint8_t> body = encode({5, 7, 9, 11, 13});
  body.pop_back();
  auto reader = BitpackedCodec::load(OwnedBytes::copy_from(body));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind(), IoErrorKind::kInvalidData);
  // A row count far beyond the bytes, as a damaged file might hold.
  auto huge = BitpackedCodec::load(OwnedBytes::copy_from(std::vector<uint8_t>{
      0x80, 0x81, 0xFF, 0x7F, 0x7F, 0x7F, 0x8F}));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), IoErrorKind::kInvalidData);
}

}  // namespace
}  // namespace skelvan::columnar
