/*
 * Tests the choice of codec, the dispatch on the codec byte and the typed view of the stored u64
 * values. Most cases encode a vector with a list of candidate codecs, check the bytes or the codec
 * byte, then open the result and compare rows or range searches. Typed cases first map their
 * values to u64 images, because the serializer takes only those. The last test compares range
 * searches with a plain filter over random columns, using fixed seeds so that a failure can be
 * repeated.
 */
#include "skelvan/columnar/u64_based_column_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ::testing::ElementsAre;
using ownedbytes::OwnedBytes;

// The codec list decides what is tested: a single entry forces that codec, several let the
// estimates choose.
std::vector<uint8_t> encode(const std::vector<uint64_t>& values, std::span<const CodecType> codecs) {
  common::VecWriter writer;
  auto done = serialize_u64_based_column_values(SliceIterable<uint64_t>(values), codecs, writer);
  EXPECT_TRUE(done) << done.error().text();
  return writer.take();
}

template <class T>
std::shared_ptr<const ColumnValues<T>> open(const std::vector<uint8_t>& bytes) {
  // Callers pass temporaries, as in open(encode(...)), so the returned column must not depend on
  // `bytes`.
  auto column = load_u64_based_column_values<T>(OwnedBytes::copy_from(bytes));
  EXPECT_TRUE(column) << column.error().text();
  // Gives null after a failed load, which is why callers assert on the pointer before using it.
  return column ? *column : nullptr;
}

std::vector<uint64_t> ramp(uint64_t start, uint64_t step, size_t n) {
  std::vector<uint64_t> values;
  for (size_t i = 0; i < n; ++i) values.push_back(start + step * i);
  return values;
}

// A writer that refuses every write.
class FailingWrite final : public common::Write {
 public:
  // Both write functions fail, so the tests do not depend on which one the serializer calls.
  IoResult<size_t> write(std::span<const uint8_t>) override {
    return std::unexpected(IoError::other("disk on fire"));
  }
  IoResult<void> write_all(std::span<const uint8_t>) override {
    return std::unexpected(IoError::other("disk on fire"));
  }
  IoResult<void> flush() override { return {}; }
};

TEST(CodecSelection, EmptySequenceIsBitPacked) {
  // With no values the statistics are minimum 0, gcd 1, amplitude 0 and 0 rows. These four
  // one-byte numbers follow the codec byte, and there are no codes after them.
  EXPECT_THAT(encode({}, kColumnValuesCodecs), ElementsAre(0x00, 0x80, 0x81, 0x80, 0x80));
  EXPECT_THAT(encode({}, kStartOffsetCodecs), ElementsAre(0x00, 0x80, 0x81, 0x80, 0x80));
  auto column = open<uint64_t>({0x00, 0x80, 0x81, 0x80, 0x80});
  ASSERT_TRUE(column);
  EXPECT_EQ(column->num_vals(), 0u);
}

TEST(CodecSelection, SmallGcdColumnStaysBitPacked) {
  // Blockwise linear estimates 15 bytes, bit-packing 5.
  EXPECT_THAT(encode({10, 20, 30}, kColumnValuesCodecs),
              ElementsAre(0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24));
}

TEST(CodecSelection, LinearRampOfStartOffsets) {
  const std::vector<uint64_t> values = ramp(0, 1, 512);
  const std::vector<uint8_t> bytes = encode(values, kStartOffsetCodecs);
  // The extra 1 is the codec byte. The 582 is 512 codes of 9 bits, or 576 bytes, plus 6 bytes of
  // statistics, since 511 and 512 need two bytes each.
  ASSERT_EQ(bytes.size(), 1 + 13u);  // against 582 bit-packed
  EXPECT_EQ(bytes[0], 1);
  // The start offsets are u32: the same bytes from a u32 source.
  const std::vector<uint32_t> narrow(values.begin(), values.end());
  common::VecWriter writer;
  ASSERT_TRUE(serialize_u64_based_column_values(SliceIterable<uint32_t>(narrow), kStartOffsetCodecs,
                                                writer));
  EXPECT_EQ(writer.bytes(), bytes);
  auto column = open<uint32_t>(bytes);
  ASSERT_TRUE(column);
  EXPECT_EQ(column->get_val(511), 511u);
  EXPECT_EQ(column->max_value(), 511u);
}

TEST(CodecSelection, TiesGoToTheFirstCandidate) {
  // 0 .. 16: bit-packing takes 17 values of 5 bits (11 bytes); the blockwise
  // line fits exactly (width 0) and costs 4 + 5 + 1 + 1 bytes.
  const std::vector<uint64_t> values = ramp(0, 1, 17);
  const std::vector<uint8_t> bit_packed = encode(values, std::array{CodecType::kBitpacked});
  const std::vector<uint8_t> blockwise = encode(values, std::array{CodecType::kBlockwiseLinear});
  // If the sizes differed, the checks below would show the cheaper codec winning, whatever the
  // order of the candidates. Both sizes also include the same codec byte and statistics.
  ASSERT_EQ(bit_packed.size(), blockwise.size()) << "the fixture must tie";
  EXPECT_EQ(encode(values, std::array{CodecType::kBitpacked, CodecType::kBlockwiseLinear}),
            bit_packed);
  EXPECT_EQ(encode(values, std::array{CodecType::kBlockwiseLinear, CodecType::kBitpacked}),
            blockwise);
}

TEST(CodecSelection, TrendingColumnIsBlockwiseLinear) {
  std::vector<uint64_t> values;
  std::mt19937_64 rng(8);
  // Bit-packing would need 20 bits a row, as the values span about 600,000. Around a fitted line
  // only the noise of 0 to 7 and the rounding remain.
  for (uint64_t i = 0; i < 10000; ++i) values.push_back(1'600'000'000 + 60 * i + rng() % 8);
  const std::vector<uint8_t> bytes = encode(values, kColumnValuesCodecs);
  EXPECT_EQ(bytes[0], 2);
  auto column = open<uint64_t>(bytes);
  ASSERT_TRUE(column);
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(column->get_val(i), values[i]);
}

TEST(CodecSelection, NoApplicableCodec) {
  common::VecWriter writer;
  const std::vector<uint64_t> values = ramp(0, 1, 100);
  // The values form a perfect line, but the linear codec gives no estimate for as few as 100 of
  // them, and it is the only candidate.
  auto done = serialize_u64_based_column_values(SliceIterable<uint64_t>(values),
                                                std::array{CodecType::kLinear}, writer);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), IoErrorKind::kInvalidData);
  EXPECT_EQ(done.error().text(), "No available applicable codec.");
  // The refusal must come before the codec byte is written.
  EXPECT_TRUE(writer.bytes().empty());
}

TEST(CodecSelection, WriteFailuresPassThrough) {
  FailingWrite writer;
  const std::vector<uint64_t> values = ramp(0, 1, 100);
  auto done = serialize_u64_based_column_values(SliceIterable<uint64_t>(values), kColumnValuesCodecs,
                                                writer);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "disk on fire");
}

TEST(LoadDispatch, CodecByteErrors) {
  // The empty range has no byte to read, and 0x03 is the first value past the three codecs. The
  // last case carries the body of an empty column, so only its codec byte can be at fault.
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x03},
                                            std::vector<uint8_t>{0xFF, 0x80, 0x81, 0x80, 0x80}}) {
    auto column = load_u64_based_column_values<uint64_t>(OwnedBytes::copy_from(bytes));
    ASSERT_FALSE(column);
    EXPECT_EQ(column.error().kind(), IoErrorKind::kInvalidData);
    EXPECT_EQ(column.error().text(), "Failed to read codec type");
  }
  // The loader's own errors pass through unchanged.
  auto gcd_zero = load_u64_based_column_values<int64_t>(
      OwnedBytes::copy_from(std::vector<uint8_t>{0x02, 0x80, 0x80, 0x80, 0x80}));
  // The body is that of an empty column except for its second number, the gcd, which is 0 here
  // instead of 1. Loading as int64_t also takes the error through the typed wrapper.
  ASSERT_FALSE(gcd_zero);
  EXPECT_EQ(gcd_zero.error().text(), "GCD of 0 is forbidden");
}

TEST(TypedColumns, SignedIntegers) {
  std::vector<int64_t> ints = {-5, 300, -5, 0, 1LL << 40, -(1LL << 50)};
  std::vector<uint64_t> images;
  // The mapping keeps the signed order. Taken as plain unsigned bits, -5 would sort above 300 and
  // the minimum and the range search below would be wrong.
  for (int64_t v : ints) images.push_back(MonotonicallyMappableToU64<int64_t>::to_u64(v));
  auto column = open<int64_t>(encode(images, kColumnValuesCodecs));
  ASSERT_TRUE(column);
  EXPECT_EQ(column->min_value(), -(1LL << 50));
  EXPECT_EQ(column->max_value(), 1LL << 40);
  for (uint32_t i = 0; i < ints.size(); ++i) EXPECT_EQ(column->get_val(i), ints[i]);
  std::vector<uint32_t> hits;
  // The value bounds are inclusive and the row range is half open, so {0, 6} covers all six rows.
  // Both rows holding -5 and the row holding 0 match.
  column->get_row_ids_for_value_range({-5, 0}, {0, 6}, hits);
  EXPECT_THAT(hits, ElementsAre(0, 2, 3));
}

TEST(TypedColumns, Dates) {
  using common::DateTime;
  std::vector<uint64_t> images;
  // The middle date lies before 1970, so the order must hold across zero.
  for (int64_t secs : {1'700'000'000, -86'400, 1'700'000'060}) {
    images.push_back(MonotonicallyMappableToU64<DateTime>::to_u64(DateTime::from_timestamp_secs(secs)));
  }
  auto column = open<DateTime>(encode(images, kColumnValuesCodecs));
  ASSERT_TRUE(column);
  EXPECT_EQ(column->min_value(), DateTime::from_timestamp_secs(-86'400));
  EXPECT_EQ(column->get_val(2), DateTime::from_timestamp_secs(1'700'000'060));
  std::vector<uint32_t> hits;
  // The upper bound ends one second short of row 2, and row 1 lies below the lower bound, which
  // leaves row 0.
  column->get_row_ids_for_value_range(
      {DateTime::from_timestamp_secs(0), DateTime::from_timestamp_secs(1'700'000'059)}, {0, 3}, hits);
  EXPECT_THAT(hits, ElementsAre(0));
}

TEST(TypedColumns, DoublesSearchWithoutDecoding) {
  const std::vector<double> doubles = {-1.5, 2.0, -0.0, 0.0, 2.5, -1.75, 1e300};
  std::vector<uint64_t> images;
  for (double v : doubles) images.push_back(MonotonicallyMappableToU64<double>::to_u64(v));
  auto column = open<double>(encode(images, kColumnValuesCodecs));
  ASSERT_TRUE(column);
  EXPECT_EQ(column->min_value(), -1.75);
  EXPECT_EQ(column->max_value(), 1e300);
  // -0.0 == 0.0 holds for doubles, so only the sign bit shows that the stored value came back
  // unchanged.
  EXPECT_TRUE(std::signbit(column->get_val(2)));
  std::vector<uint32_t> hits;
  column->get_row_ids_for_value_range({-1.5, 2.0}, {0, 7}, hits);
  // The two zeros have different images, with -0.0 just below +0.0. Both lie inside this range,
  // while the next search starts at +0.0 and drops row 2.
  EXPECT_THAT(hits, ElementsAre(0, 1, 2, 3));
  hits.clear();
  column->get_row_ids_for_value_range({0.0, 2.0}, {0, 7}, hits);  // +0.0 excludes -0.0
  EXPECT_THAT(hits, ElementsAre(1, 3));
}

TEST(TypedColumns, BooleansAndInvertedRanges) {
  auto column = open<bool>(encode({1, 0, 0, 1, 1}, kColumnValuesCodecs));
  ASSERT_TRUE(column);
  std::vector<uint32_t> hits;
  column->get_row_ids_for_value_range({true, true}, {0, 5}, hits);
  EXPECT_THAT(hits, ElementsAre(0, 3, 4));

  // low > high through a typed column over a linear or blockwise reader.
  auto trend = open<int64_t>(encode(ramp(uint64_t{1} << 63, 3, 2000), std::array{CodecType::kLinear}));
  ASSERT_TRUE(trend);
  hits.clear();
  // Inverted bounds must select nothing. A reader that subtracted them unsigned could wrap round
  // to a huge range instead.
  trend->get_row_ids_for_value_range({30, 3}, {0, 2000}, hits);
  EXPECT_TRUE(hits.empty());
  hits.clear();
  trend->get_row_ids_for_value_range({3, 30}, {0, 2000}, hits);
  // 3 is the value of row 1 and 30 that of row 10; both ends count.
  EXPECT_THAT(hits, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
}

// The property every codec must keep: a range search selects exactly the rows
// of the row-by-row filter, for every width the codecs write (0 to 56 and 64),
// any row range and any bound.
TEST(RangeSearchProperty, EqualsRowFilterForEveryCodecAndWidth) {
  std::mt19937_64 rng(31);
  const CodecType codecs[] = {CodecType::kBitpacked, CodecType::kLinear, CodecType::kBlockwiseLinear};
  for (CodecType codec : codecs) {
    for (uint32_t width = 0; width <= 64; ++width) {
      // Shifting a 64-bit number by 64 is undefined, hence the separate case.
      const uint64_t mask = width == 64 ? UINT64_MAX : (uint64_t{1} << width) - 1;
      // Gives 520 to 1419 rows. The lower end matters, because the linear codec turns down short
      // sequences and encode() would then fail.
      const uint32_t n = 520 + static_cast<uint32_t>(rng() % 900);
      // A trend (so the linear codecs have a line to fit) plus noise of the
      // width under test, with repeats so equal bounds select several rows.
      const uint64_t base = rng();
      const uint64_t slope = rng() % 1000;
      std::vector<uint64_t> values(n);
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t noise = rng() % 3 == 0 ? 0 : rng() & mask;
        // The sum may wrap past 2^64. That does no harm, since the expected rows are computed from
        // the stored values and not from the trend.
        values[i] = base + slope * i + noise;
      }
      if (codec == CodecType::kBitpacked) {
        // Pin the reduced amplitude's width: minimum 0, and one value 2^width - 1.
        for (uint32_t i = 0; i < n; ++i) values[i] = rng() % 3 == 0 ? 0 : rng() & mask;
        values[rng() % n] = mask;
      }
      const std::vector<uint8_t> bytes = encode(values, std::array{codec});
      ASSERT_EQ(bytes[0], static_cast<uint8_t>(codec));
      auto column = open<uint64_t>(bytes);
      ASSERT_TRUE(column);
      if (codec == CodecType::kBitpacked) {
        const auto& typed = dynamic_cast<const TypedCodecColumn<uint64_t, BitpackedReader>&>(*column);
        // Compares with the width computed for the mask and not with `width` itself, because
        // widths 57 to 63 are not written as such. The cast above throws if the column is not the
        // bit-packed type.
        ASSERT_EQ(compute_num_bits(typed.inner().stats().reduced_amplitude()),
                  compute_num_bits(mask));
      }
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(column->get_val(i), values[i]);
      for (int round = 0; round < 25; ++round) {
        // In every fourth round the start is rounded down to a multiple of 8, so both aligned and
        // unaligned starts occur; 13 becomes 8.
        const uint32_t a = static_cast<uint32_t>(rng() % n) & (round % 4 == 0 ? ~7u : ~0u);
        // b runs from a to n inclusive, so empty ranges and ranges reaching the last row are both
        // possible.
        const uint32_t b = a + static_cast<uint32_t>(rng() % (n - a + 1));
        uint64_t low = values[rng() % n];
        uint64_t high = values[rng() % n];
        // Rounds 1, 5, 9 and so on may keep low > high, to cover inverted bounds.
        if (round % 4 != 1 && low > high) std::swap(low, high);
        // Halving gives a bound that need not occur in the column, and it cannot break an order
        // already set by the swap.
        if (round % 6 == 0) low = low / 2;
        if (round % 7 == 0) high = UINT64_MAX;
        // Comes last so that it overrides the open upper bound: round 0 meets both conditions and
        // searches for one value. Of rounds 0, 9 and 18 only round 9 keeps low unhalved, so its
        // value is sure to be in the column.
        if (round % 9 == 0) high = low;
        std::vector<uint32_t> want;
        // The reference answer is a plain filter in ascending row order, so the comparison also
        // checks the order of the hits and that none is repeated.
        for (uint32_t r = a; r < b; ++r) {
          if (low <= values[r] && values[r] <= high) want.push_back(r);
        }
        std::vector<uint32_t> got;
        column->get_row_ids_for_value_range({low, high}, {a, b}, got);
        ASSERT_EQ(got, want) << "codec " << int(codec) << " width " << width << " rows " << a << ".."
                             << b << " range " << low << ".." << high;
      }
    }
  }
}

}  // namespace
}  // namespace skelvan::columnar
