/*
 * Checks the table varints byte by byte, then the value block built on them. The varint cases pin
 * the written form and compare the two readers, which agree on complete forms and part ways on
 * truncated ones. The range cases pass blocks from the writer to the reader, then feed the reader
 * damaged bytes and the writer a gap between keys.
 */
#include "skelvan/sstable/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "skelvan/sstable/vint.h"

namespace skelvan::sstable {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(VintTest, Leb128Forms) {
  const struct {
    uint64_t value;
    Bytes form;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7f}},
      {128, {0x80, 0x01}},
      {300, {0xac, 0x02}},
      {16383, {0xff, 0x7f}},
      {16384, {0x80, 0x80, 0x01}},
      {std::numeric_limits<uint64_t>::max(),
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes appended;
    vint::serialize_into_vec(c.value, appended);
    EXPECT_EQ(appended, c.form) << c.value;
    uint8_t buffer[vint::kMaxBytes];
    EXPECT_EQ(vint::serialize(c.value, buffer), c.form.size());
    EXPECT_TRUE(std::equal(c.form.begin(), c.form.end(), buffer));
    size_t pos = 0;
    EXPECT_EQ(vint::read_lenient(c.form, &pos), c.value);
    EXPECT_EQ(pos, c.form.size());
    pos = 0;
    EXPECT_EQ(vint::read_strict(c.form, &pos), c.value);
  }
}

TEST(VintTest, ReadingAtTheEndAndPastIt) {
  size_t pos = 0;
  EXPECT_EQ(vint::read_lenient({}, &pos), 0u);
  EXPECT_EQ(pos, 0u);
  // A form cut short: the lenient read stops at the end, the strict one refuses.
  const Bytes cut = {0x80, 0x80};
  pos = 0;
  EXPECT_EQ(vint::read_lenient(cut, &pos), 0u);
  EXPECT_EQ(pos, 2u);
  pos = 0;
  EXPECT_EQ(vint::read_strict(cut, &pos), std::nullopt);
  // Continuation bytes beyond 64 bits are dropped, never shifted out of range.
  const Bytes long_form(20, 0xff);
  pos = 0;
  // Nine groups fill 63 bits and the tenth, at shift 63, supplies the last one; the other ten
  // bytes are read but add nothing.
  EXPECT_EQ(vint::read_lenient(long_form, &pos), std::numeric_limits<uint64_t>::max());
}

TEST(RangeValueTest, BlockOfOneKey) {
  RangeValueWriter writer;
  writer.write({0, 10});
  Bytes block;
  writer.serialize_block(block);
  EXPECT_EQ(block, (Bytes{0x02, 0x00, 0x0A}));
}

TEST(RangeValueTest, RoundTripWithTrailingKeyBytes) {
  RangeValueWriter writer;
  // The differences 0, 300, 1 and 88699 take 1, 2, 1 and 3 bytes; with the count 5 and the first
  // offset 1000 the block is 10 bytes long. The first range is empty, which the format allows.
  const std::vector<ByteRange> ranges = {{1000, 1000}, {1000, 1300}, {1300, 1301}, {1301, 90000}};
  for (const ByteRange& r : ranges) writer.write(r);
  Bytes block;
  writer.serialize_block(block);
  const size_t value_len = block.size();
  block.push_back(0x10);  // the key deltas follow the value block
  block.push_back('a');

  RangeValueReader reader;
  // The length must exclude the two key bytes, since it tells the caller where the deltas begin.
  ASSERT_EQ(reader.load(block), value_len);
  for (size_t i = 0; i < ranges.size(); ++i) {
    ASSERT_TRUE(reader.has_value(i));
    EXPECT_EQ(reader.value(i), ranges[i]);
  }
  EXPECT_FALSE(reader.has_value(ranges.size()));

  writer.clear();
  block.clear();
  writer.serialize_block(block);
  EXPECT_EQ(block, Bytes{0x00});  // an empty block's count
  // Loading no bytes also drops the four ranges decoded before, so a reused reader cannot answer
  // for an older block.
  EXPECT_EQ(reader.load({}), 0u);
  EXPECT_FALSE(reader.has_value(0));
}

TEST(RangeValueTest, DamagedValueBlocksAreCorruption) {
  const Bytes cases[] = {
      {0x80},                    // the count runs past the bytes
      {0x05, 0x00, 0x01},        // five offsets in two bytes
      {0x03, 0x00, 0x01, 0x80},  // the last offset runs past the bytes
  };
  for (const Bytes& bytes : cases) {
    RangeValueReader reader;
    auto loaded = reader.load(bytes);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), IoErrorKind::kInvalidData);
    EXPECT_EQ(loaded.error().text(), "SSTable corruption");
  }
}

TEST(RangeValueDeathTest, RangesMustBeContiguous) {
  RangeValueWriter writer;
  writer.write({0, 10});
  // Adjacent ranges share one stored offset, so a gap from 10 to 11 could not be written down.
  EXPECT_DEATH(writer.write({11, 20}), "must start where the previous key's range ended");
}

}  // namespace
}  // namespace skelvan::sstable
