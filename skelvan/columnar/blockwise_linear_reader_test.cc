/*
 * Encodes columns with the estimator and reads them back through load, so that writer and reader
 * are checked against each other; two tiny bodies are also compared byte by byte. encode follows
 * the order an estimator needs: collect, finalize, estimate, then serialize over a second pass.
 * Other tests vary the shape of the data, compare range searches with a plain scan of the source
 * values, and damage a valid body to pin the resulting errors. The random generators have fixed
 * seeds, so a failure repeats.
 */
#include "skelvan/columnar/blockwise_linear_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "skelvan/columnar/blockwise_linear_estimator.h"
#include "skelvan/columnar/stats_collector.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ownedbytes::OwnedBytes;

struct Encoded {
  uint64_t estimate;
  std::vector<uint8_t> body;
};

// The blockwise linear body of `values` (no codec byte) and its estimate.
Encoded encode(const std::vector<uint64_t>& values) {
  StatsCollector collector;
  BlockwiseLinearEstimator estimator;
  for (uint64_t v : values) {
    collector.collect(v);
    estimator.collect(v);
  }
  // Accounts for a last block shorter than 512 rows; without this call the estimate would leave
  // those rows out.
  estimator.finalize();
  const ColumnStats stats = collector.stats();
  const std::optional<uint64_t> estimate = estimator.estimate(stats);
  EXPECT_TRUE(estimate);
  SliceIterable<uint64_t> source(values);
  // serialize needs the values again from the first one, because the estimator buffers no more
  // than one block.
  auto pass = source.boxed_iter();
  common::VecWriter writer;
  EXPECT_TRUE(estimator.serialize(stats, *pass, writer));
  return {estimate.value_or(0), writer.take()};
}

BlockwiseLinearReader load(const std::vector<uint8_t>& body) {
  // The reader can outlive `body`, as in expect_round_trip, which passes a temporary, so it is
  // given its own copy of the bytes.
  auto reader = BlockwiseLinearCodec::load(OwnedBytes::copy_from(body));
  EXPECT_TRUE(reader) << reader.error().text();
  return std::move(*reader);
}

// A failed ASSERT returns from this helper only; the calling test goes on with its next column.
void expect_round_trip(const std::vector<uint64_t>& values) {
  const BlockwiseLinearReader reader = load(encode(values).body);
  ASSERT_EQ(reader.num_vals(), values.size());
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(reader.get_val(i), values[i]) << i;
}

TEST(BlockwiseLinearCodec, SmallColumnFixture) {
  const Encoded encoded = encode({10, 20, 30});
  // The reduced values 0, 1, 2 lie exactly on a line, so no packed bytes stand between the
  // statistics and the table, whose single entry is a 5-byte slope, a 1-byte intercept and width
  // 0.
  EXPECT_THAT(encoded.body, ElementsAre(0x8A, 0x8A, 0x82, 0x83,                    // statistics
                                        0x00, 0x00, 0x00, 0x00, 0x90, 0x80, 0x00,  // block table
                                        0x07, 0x00, 0x00, 0x00));                  // table length
  EXPECT_EQ(encoded.estimate, 15u);  // 16 less a gain of 1 for gcd 10
  const BlockwiseLinearReader reader = load(encoded.body);
  EXPECT_EQ(reader.get_val(0), 10u);
  EXPECT_EQ(reader.get_val(2), 30u);
  (void)reader.get_val(100'000);  // outside the contract, but no read outside the reader
}

TEST(BlockwiseLinearCodec, EmptyColumnHasNoBlock) {
  const Encoded encoded = encode({});
  EXPECT_THAT(encoded.body, ElementsAre(0x80, 0x81, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00));
  // 4 bytes of statistics and 4 of table length: finalize on an empty buffer must not count a
  // table entry.
  EXPECT_EQ(encoded.estimate, 8u);
  EXPECT_EQ(load(encoded.body).num_vals(), 0u);
}

TEST(BlockwiseLinearCodec, LastBlockOfOneRow) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 513; ++i) values.push_back(3 * i + 7);
  // 5 is below the 7 that starts the trend, so it becomes the minimum and the second block's only
  // reduced value is 0, which gives a line with neither slope nor intercept.
  values[512] = 5;
  const BlockwiseLinearReader reader = load(encode(values).body);
  ASSERT_EQ(reader.blocks().size(), 2u);
  EXPECT_EQ(reader.blocks()[1].line, (Line{0, 0}));
  EXPECT_EQ(reader.get_val(512), 5u);
  expect_round_trip(values);
}

TEST(BlockwiseLinearCodec, GcdGain) {
  EXPECT_EQ(BlockwiseLinearEstimator::gcd_gain(1, 1000), 0u);
  EXPECT_EQ(BlockwiseLinearEstimator::gcd_gain(3, 1000), 125u);
  EXPECT_EQ(BlockwiseLinearEstimator::gcd_gain(1000, 1000), 1125u);
  // floor(log2 10) is 3, and 3 * 3 / 8 = 1.125 is cut to 1.
  EXPECT_EQ(BlockwiseLinearEstimator::gcd_gain(10, 3), 1u);
  // In single precision UINT64_MAX rounds up to 2^64 and UINT32_MAX to 2^32, so the gain is 64 *
  // 2^32 / 8 = 2^35. Exact integer arithmetic would use a logarithm of 63 and give less.
  EXPECT_EQ(BlockwiseLinearEstimator::gcd_gain(UINT64_MAX, UINT32_MAX), 34359738368u);
}

TEST(BlockwiseLinearCodec, WidthZeroBlocksReadTheirLine) {
  // Two full blocks on exact lines (width 0) and a noisy third.
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 1024; ++i) values.push_back(50 + 4 * i);
  std::mt19937_64 rng(2);
  for (uint64_t i = 0; i < 300; ++i) values.push_back(4 * (rng() % 100000));
  const BlockwiseLinearReader reader = load(encode(values).body);
  ASSERT_EQ(reader.blocks().size(), 3u);
  EXPECT_EQ(reader.blocks()[0].unpacker.num_bits(), 0);
  EXPECT_EQ(reader.blocks()[1].unpacker.num_bits(), 0);
  // Blocks of width 0 take up no packed bytes, so the third block starts where the first two do.
  EXPECT_EQ(reader.blocks()[2].data_offset, 0u);
  expect_round_trip(values);
}

TEST(BlockwiseLinearCodec, VariedColumnsRoundTrip) {
  std::mt19937_64 rng(4);
  std::vector<uint64_t> trend;
  for (uint64_t i = 0; i < 5000; ++i) trend.push_back(1'700'000'000'000'000'000u + i * 1'000'003 + rng() % 5000);
  expect_round_trip(trend);
  std::vector<uint64_t> falling;
  // The last term groups as (rng() % 3) * 17, so the values differ by multiples of 17 and the
  // reduction by the gcd is tested together with a falling line.
  for (uint64_t i = 0; i < 2000; ++i) falling.push_back(UINT64_MAX - 17 * i - rng() % 3 * 17);
  expect_round_trip(falling);
  std::vector<uint64_t> random(1500);
  for (uint64_t& v : random) v = rng();
  expect_round_trip(random);
  // The only nonzero offset from the minimum is UINT64_MAX, which is therefore the gcd; the
  // reduced values are just 0 and 1.
  std::vector<uint64_t> extremes = {0, UINT64_MAX, 0, UINT64_MAX};
  expect_round_trip(extremes);
}

TEST(BlockwiseLinearCodec, RangeSearchOverGcdReducedValues) {
  std::mt19937_64 rng(12);
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 1500; ++i) values.push_back(1000 + 30 * (i / 3 + rng() % 4));
  const BlockwiseLinearReader reader = load(encode(values).body);
  ASSERT_EQ(reader.stats().gcd, 30u);
  for (int round = 0; round < 200; ++round) {
    uint64_t low = 900 + rng() % 16000;
    // Every fifth range is at most 39 wide, close to the step of 30, so it may fall between two
    // stored values. The other rounds draw both ends independently, so low can exceed high, which
    // must match nothing.
    uint64_t high = round % 5 == 0 ? low + rng() % 40 : 900 + rng() % 16000;
    const uint32_t first = static_cast<uint32_t>(rng() % 1500);
    // May reach well past row 1499, so the reader has to cut the row range itself.
    const uint32_t end = first + static_cast<uint32_t>(rng() % 1600);
    std::vector<uint32_t> want = {7};
    for (uint32_t r = first; r < std::min<uint32_t>(end, 1500); ++r) {
      if (low <= values[r] && values[r] <= high) want.push_back(r);
    }
    std::vector<uint32_t> got = {7};  // appended to, like the default
    reader.get_row_ids_for_value_range({low, high}, {first, end}, got);
    ASSERT_EQ(got, want) << low << ".." << high << " rows " << first << ".." << end;
  }
}

TEST(BlockwiseLinearCodec, DamagedBodiesAreErrors) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 1100; ++i) values.push_back(i * i);
  const std::vector<uint8_t> body = encode(values).body;
  const size_t stats_len = 1 + 1 + 3 + 2;  // minimum 0, gcd 1, 1208001, 1100 rows
  const uint32_t table_len = common::load_le<uint32_t>(body.data() + body.size() - 4);

  auto with_table_len = [&](uint32_t len) {
    std::vector<uint8_t> b = body;
    common::store_le<uint32_t>(len, b.data() + b.size() - 4);
    return b;
  };
  // The body with the last `n` bytes of its block table removed.
  auto cut_table = [&](uint32_t n) {
    std::vector<uint8_t> b = body;
    // The table length shrinks with the table, so the earlier entries still parse and the last one
    // runs short: cutting 1 byte takes its width, cutting 2 also takes the end of its intercept.
    b.erase(b.end() - 4 - n, b.end() - 4);
    common::store_le<uint32_t>(table_len - n, b.data() + b.size() - 4);
    return b;
  };
  std::vector<uint8_t> bad_width = body;
  bad_width[body.size() - 5] = 61;  // the last block's width byte
  std::vector<uint8_t> short_packed = body;
  // Takes 10 bytes from the front of the packed data; the table and its length stay intact, so
  // only the check of a block's extent can fail.
  short_packed.erase(short_packed.begin() + stats_len, short_packed.begin() + stats_len + 10);

  struct Case {
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(body.begin(), body.begin() + stats_len + 2), IoErrorKind::kInvalidData,
       "Blockwise linear column values too short for a table length"},
      {with_table_len(100000), IoErrorKind::kInvalidData,
       "Blockwise linear block table of 100000 bytes in " + std::to_string(body.size() - stats_len) +
           " bytes of column values"},
      {cut_table(1), IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {cut_table(2), IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
      {bad_width, IoErrorKind::kInvalidData, "Invalid bit width 61 in blockwise linear block 2"},
  };
  for (const Case& c : cases) {
    auto reader = BlockwiseLinearCodec::load(OwnedBytes::copy_from(c.bytes));
    ASSERT_FALSE(reader) << c.text;
    EXPECT_EQ(reader.error().kind(), c.kind);
    EXPECT_EQ(reader.error().text(), c.text);
  }
  auto reader = BlockwiseLinearCodec::load(OwnedBytes::copy_from(short_packed));
  ASSERT_FALSE(reader);
  EXPECT_THAT(reader.error().text(), ::testing::HasSubstr("lies beyond"));
}

}  // namespace
}  // namespace skelvan::columnar
