/*
 * Pins the byte form of column operation records and checks that they decode to what was appended.
 * The helpers build one record each in a RecordBytes and copy out its used part for comparison
 * with literal bytes. The round trip reads records back through next_operation, and two hand-made
 * records cover input that the append functions do not produce.
 */
#include "skelvan/columnar/column_operation.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace skelvan::columnar {
namespace {

std::vector<uint8_t> bytes_of(const RecordBytes& r) { return {r.span().begin(), r.span().end()}; }

template <class V>
std::vector<uint8_t> value_record(const V& v) {
  RecordBytes r;
  append_value(v, r);
  return bytes_of(r);
}

std::vector<uint8_t> new_doc_record(uint32_t row) {
  RecordBytes r;
  append_new_doc(row, r);
  return bytes_of(r);
}

TEST(ColumnOperationTest, RecordBytes) {
  EXPECT_EQ(new_doc_record(0), (std::vector<uint8_t>{0x00}));
  // 300 is 0x012C, so two payload bytes follow, low byte first.
  EXPECT_EQ(new_doc_record(300), (std::vector<uint8_t>{0x02, 0x2C, 0x01}));
  EXPECT_EQ(new_doc_record(0xFFFFFFFF), (std::vector<uint8_t>{0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Zigzag turns -1 into 1 and 1 into 2. With the type byte in front the payload is two bytes
  // long, and the value flag 0x40 makes the metadata 0x42.
  EXPECT_EQ(value_record(NumericalValue::i64(-1)), (std::vector<uint8_t>{0x42, 0x00, 0x01}));
  EXPECT_EQ(value_record(NumericalValue::i64(1)), (std::vector<uint8_t>{0x42, 0x00, 0x02}));
  EXPECT_EQ(value_record(NumericalValue::i64(0)), (std::vector<uint8_t>{0x41, 0x00}));
  EXPECT_EQ(value_record(NumericalValue::u64(0)), (std::vector<uint8_t>{0x41, 0x01}));
  // Only high zero bytes are dropped: the low byte of 256 is zero and must be kept.
  EXPECT_EQ(value_record(NumericalValue::u64(256)), (std::vector<uint8_t>{0x43, 0x01, 0x00, 0x01}));
  EXPECT_EQ(value_record(NumericalValue::f64(1.0)),
            (std::vector<uint8_t>{0x49, 0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(value_record(true), (std::vector<uint8_t>{0x41, 0x01}));
  EXPECT_EQ(value_record(false), (std::vector<uint8_t>{0x41, 0x00}));
  EXPECT_EQ(value_record(UnorderedId{7}), (std::vector<uint8_t>{0x41, 0x07}));
  // Id 0 has no significant byte, so the record is its metadata alone.
  EXPECT_EQ(value_record(UnorderedId{0}), (std::vector<uint8_t>{0x40}));
  Ipv6Addr ip{};
  ip[0] = 0x20;
  ip[15] = 0x01;
  std::vector<uint8_t> expected_ip{0x50};
  expected_ip.insert(expected_ip.end(), ip.begin(), ip.end());
  EXPECT_EQ(value_record(ip), expected_ip);

  // The longest pair a writer builds at once: a four-byte row, then an address.
  RecordBytes pair;
  // 1 + 4 + 1 + 16 = 22 bytes, which fills the array of RecordBytes exactly.
  append_new_doc(0xFFFFFFFF, pair);
  append_value(ip, pair);
  std::vector<uint8_t> expected_pair{0x04, 0xFF, 0xFF, 0xFF, 0xFF};
  expected_pair.insert(expected_pair.end(), expected_ip.begin(), expected_ip.end());
  EXPECT_EQ(bytes_of(pair), expected_pair);
}

TEST(ColumnOperationTest, NumericalValuesRoundTrip) {
  // The smallest int64 zigzags to all ones and so takes the full eight bytes.
  const NumericalValue values[] = {
      NumericalValue::i64(0),
      NumericalValue::i64(-1),
      NumericalValue::i64(std::numeric_limits<int64_t>::min()),
      NumericalValue::i64(std::numeric_limits<int64_t>::max()),
      NumericalValue::u64(std::numeric_limits<uint64_t>::max()),
      NumericalValue::u64(12345),
      NumericalValue::f64(-0.0),
      NumericalValue::f64(0.5),
  };
  for (const NumericalValue& v : values) {
    RecordBytes r;
    append_new_doc(17, r);
    append_value(v, r);
    // next_operation moves this span past each record it reads, so the third call finds it empty
    // and returns none.
    std::span<const uint8_t> rest = r.span();
    auto doc = next_operation<NumericalValue>(rest);
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<0>(doc->op).row, 17u);
    auto value = next_operation<NumericalValue>(rest);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::get<1>(value->op), v) << v.debug_string();
    EXPECT_FALSE(next_operation<NumericalValue>(rest));
  }
}

TEST(ColumnOperationTest, OnlyOneReadsAsTrue) {
  // A value record with the one payload byte 2, which is neither of the bytes written for a bool.
  const uint8_t record[] = {0x41, 0x02};
  std::span<const uint8_t> rest(record);
  EXPECT_FALSE(std::get<1>(next_operation<bool>(rest)->op));
}

TEST(ColumnOperationDeathTest, MetadataWithTopBitStops) {
  const uint8_t record[] = {0x80};
  std::span<const uint8_t> rest(record);
  EXPECT_DEATH(next_operation<bool>(rest), "Invalid op metadata byte");
}

TEST(NumericalValueTest, DebugText) {
  EXPECT_EQ(NumericalValue::u64(7).debug_string(), "U64(7)");
  EXPECT_EQ(NumericalValue::i64(-3).debug_string(), "I64(-3)");
  EXPECT_EQ(NumericalValue::f64(0.5).debug_string(), "F64(0.5)");
  EXPECT_EQ(NumericalValue::f64(2.0).debug_string(), "F64(2.0)");
}

}  // namespace
}  // namespace skelvan::columnar
