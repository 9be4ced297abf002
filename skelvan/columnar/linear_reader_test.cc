/*
 * Exercises the linear codec from fitting a line to loading a body. encode() acts as the column
 * writer: it feeds statistics and estimator together, finalizes, and serializes from a second pass
 * over the values. expect_round_trip() then loads the bytes and compares every row. Other tests
 * pin exact lines and body sizes, or cut and alter a valid body and match the error.
 */
#include "skelvan/columnar/linear_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skelvan/columnar/linear_estimator.h"
#include "skelvan/columnar/stats_collector.h"
#include "skelvan/columnar/vec_column.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ownedbytes::OwnedBytes;

// For a column too short to train a line, `estimate` and `line` are none and `body` stays empty.
struct Encoded {
  std::optional<uint64_t> estimate;
  std::optional<Line> line;
  std::vector<uint8_t> body;
};

// The linear body of `values` (no codec byte), when the codec answers.
Encoded encode(const std::vector<uint64_t>& values) {
  StatsCollector collector;
  LinearCodecEstimator estimator;
  for (uint64_t v : values) {
    collector.collect(v);
    estimator.collect(v);
  }
  estimator.finalize();
  const ColumnStats stats = collector.stats();
  Encoded out{estimator.estimate(stats), estimator.line(), {}};
  if (!out.estimate) return out;
  // The estimator keeps no values once its line is trained, so serialize() gets a fresh pass over
  // the same ones.
  SliceIterable<uint64_t> source(values);
  auto pass = source.boxed_iter();
  common::VecWriter writer;
  EXPECT_TRUE(estimator.serialize(stats, *pass, writer));
  out.body = writer.take();
  // Holds every encoded column to an exact estimate, not an upper bound.
  EXPECT_EQ(*out.estimate, out.body.size());
  return out;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void expect_round_trip(const std::vector<uint64_t>& values, const std::vector<uint8_t>& body) {
  auto reader = LinearCodec::load(OwnedBytes::copy_from(body));
  ASSERT_TRUE(reader) << reader.error().text();
  ASSERT_EQ(reader->num_vals(), values.size());
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(reader->get_val(i), values[i]) << i;
}

std::vector<uint64_t> ramp(uint64_t start, int64_t step, size_t n) {
  std::vector<uint64_t> values;
  // A negative step wraps: -1 becomes 2^64 - 1, and adding it i times modulo 2^64 gives start - i.
  for (size_t i = 0; i < n; ++i) values.push_back(start + static_cast<uint64_t>(step) * i);
  return values;
}

TEST(Line, TrainingExamples) {
  EXPECT_EQ(Line::train(ramp(0, 1, 512)), (Line{uint64_t{1} << 32, 0}));
  // A fall of 511 over 511 steps gives 2^32, whose complement 2^64 - 1 - 2^32 is the slope,
  // slightly steeper than -1 per row.
  EXPECT_EQ(Line::train(ramp(1000, -1, 512)), (Line{18446744069414584319u, 1000}));
  EXPECT_EQ(Line::train(std::vector<uint64_t>{77}), (Line{0, 0}));
  // A rise of 2^32 or more gives slope 0.
  EXPECT_EQ(Line::train(std::vector<uint64_t>{0, 5, uint64_t{1} << 32}).slope, 0u);
  // Training through the interface gives the same line.
  const VecColumn column(ramp(1000, -1, 512));
  EXPECT_EQ(Line::train(column), Line::train(ramp(1000, -1, 512)));
}

TEST(Line, EvaluationIsFixedPointWithArithmeticShift) {
  const Line falling{18446744069414584319u, 0};
  EXPECT_EQ(falling.eval(0), 0u);
  // The product is -2^32 - 1, and the arithmetic shift rounds it down to -2, not toward zero to
  // -1.
  EXPECT_EQ(falling.eval(1), static_cast<uint64_t>(-2));
  const Line half{uint64_t{1} << 31, 10};
  // 3 * 0.5 is 1.5, which the shift cuts to 1 before the intercept 10 is added.
  EXPECT_EQ(half.eval(3), 11u);
}

TEST(LinearCodec, RampIsALineWithNoResiduals) {
  const std::vector<uint64_t> values = ramp(0, 1, 512);
  const Encoded encoded = encode(values);
  ASSERT_TRUE(encoded.estimate);
  // Statistics 6 bytes, slope 2^32 5, intercept 0 1, width 1; at width 0 the residuals take no
  // bytes.
  EXPECT_EQ(*encoded.estimate, 13u);
  EXPECT_EQ(*encoded.line, (Line{uint64_t{1} << 32, 0}));
  expect_round_trip(values, encoded.body);
}

TEST(LinearCodec, FallingSequenceRunsOneBelowTheLine) {
  const std::vector<uint64_t> values = ramp(1000, -1, 512);
  const Encoded encoded = encode(values);
  ASSERT_TRUE(encoded.line);
  EXPECT_EQ(encoded.line->slope, 18446744069414584319u);
  // Row 0 lies on the line, so the smallest deviation is 0 and finalize() leaves the intercept
  // alone.
  EXPECT_EQ(encoded.line->intercept, 1000u);
  auto reader = LinearCodec::load(OwnedBytes::copy_from(encoded.body));
  ASSERT_TRUE(reader);
  for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(reader->get_val(i), 1000 - i);
  // Statistics 7 bytes, slope 10, intercept 2, width 1, then the residuals
  // 0, 1, 1, ... at width 1.
  EXPECT_EQ(encoded.body.size(), 7 + 10 + 2 + 1 + 64u);
}

TEST(LinearCodec, FewerThan512ValuesHaveNoLine) {
  // One value short of kTrainLen, so the line is not trained and finalize() changes nothing.
  const Encoded encoded = encode(ramp(0, 3, 511));
  EXPECT_FALSE(encoded.estimate);
  EXPECT_FALSE(encoded.line);
}

TEST(LinearCodec, NoisyAndSteepSequencesRoundTrip) {
  std::mt19937_64 rng(9);
  std::vector<uint64_t> noisy;
  for (uint64_t i = 0; i < 3000; ++i) noisy.push_back(1'000'000 + 37 * i + rng() % 1000);
  const Encoded a = encode(noisy);
  ASSERT_TRUE(a.estimate);
  expect_round_trip(noisy, a.body);

  // A rise of 2^32 or more: slope 0, wide residuals.
  std::vector<uint64_t> steep = ramp(5, int64_t{1} << 24, 600);
  // The 512 training values already rise by 511 * 2^24, about 8.6 * 10^9, which is past 2^32.
  const Encoded b = encode(steep);
  ASSERT_TRUE(b.line);
  EXPECT_EQ(b.line->slope, 0u);
  expect_round_trip(steep, b.body);

  // Values beyond the first 512 below the trained line lower it.
  std::vector<uint64_t> dip = ramp(100000, 10, 1024);
  // The line gives 109000 at row 900, so the deviation is -108997. The intercept becomes 100000 -
  // 108997, wrapped modulo 2^64, and the other rows get residual 108997, which needs 17 bits.
  dip[900] = 3;
  const Encoded c = encode(dip);
  expect_round_trip(dip, c.body);

  // Random full-width values: residuals of width 64.
  std::vector<uint64_t> random(700);
  for (uint64_t& v : random) v = rng();
  expect_round_trip(random, encode(random).body);
}

TEST(LinearCodec, DamagedBodiesAreErrors) {
  // The values lie exactly on a line, so the residual width is 0 and the width byte is the last
  // byte of the body. The cases below depend on that.
  const Encoded encoded = encode(ramp(0, 7, 600));
  const std::vector<uint8_t>& body = encoded.body;
  const size_t stats_len = 1 + 1 + 2 + 2;  // minimum 0, gcd 7, 599, 600 rows
  const size_t line_len = encoded.line->num_bytes();
  struct Case {
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string text;
  };
  std::vector<uint8_t> bad_width(body.begin(), body.begin() + stats_len + line_len);
  // 60 falls in the gap between the allowed widths 0 to 56 and 64.
  bad_width.push_back(60);
  std::vector<uint8_t> short_residuals = body;
  // Overwrites the width byte, so 675 bytes of residuals are called for where none follow.
  short_residuals[stats_len + line_len] = 9;  // residuals need 600 * 9 bits
  const Case cases[] = {
      {std::vector<uint8_t>(body.begin(), body.begin() + stats_len + 1), IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
      {std::vector<uint8_t>(body.begin(), body.begin() + stats_len + line_len),
       IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {bad_width, IoErrorKind::kInvalidData, "Invalid bit width 60 in linear column values"},
      {short_residuals, IoErrorKind::kInvalidData,
       "Linear column values cut short: 0 bytes for 600 rows of 9 bits"},
  };
  for (const Case& c : cases) {
    auto reader = LinearCodec::load(OwnedBytes::copy_from(c.bytes));
    ASSERT_FALSE(reader) << c.text;
    EXPECT_EQ(reader.error().kind(), c.kind);
    EXPECT_EQ(reader.error().text(), c.text);
  }
}

}  // namespace
}  // namespace skelvan::columnar
