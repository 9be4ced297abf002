/*
 * Checks that block addresses, each a byte range plus a first ordinal, survive packing by
 * BlockAddrStoreWriter and reading back through BlockAddrStore. The tests feed addresses to
 * write_block_meta, call flush_block so that a last, partly filled group is written too, and then
 * compare the raw buffers or reopen them as a store. A full group holds 128 blocks and has one
 * 36-byte metadata record, whose slopes predict the addresses; the data holds bit-packed residuals
 * against that line. The last two tests damage the bytes, or choose addresses no line comes near,
 * and expect an error.
 */
#include "skelvan/sstable/block_addr.h"

#include <gtest/gtest.h>

#include <random>

namespace skelvan::sstable {
namespace {

using Bytes = std::vector<uint8_t>;

BlockAddrStore open_store(const BlockAddrStoreWriter& writer) {
  auto store = BlockAddrStore::open(OwnedBytes::copy_from(writer.metadata()),
                                    OwnedBytes::copy_from(writer.data()));
  EXPECT_TRUE(store.has_value());
  return std::move(*store);
}

TEST(BlockAddrTest, TwoBlockGroup) {
  BlockAddrStoreWriter writer;
  const BlockAddr a{{0, 100}, 0};
  const BlockAddr b{{100, 250}, 10};
  ASSERT_TRUE(writer.write_block_meta(a).has_value());
  ASSERT_TRUE(writer.write_block_meta(b).has_value());
  ASSERT_TRUE(writer.flush_block().has_value());

  // Range residual 15 (6 bits), ordinal residual 1 (1 bit), end residual 48 (6 bits).
  EXPECT_EQ(writer.data(), (Bytes{0x4F, 0x18}));
  // The residuals carry a bias of half their width's range, so that negative distances fit: 100 -
  // 117 = -17 plus 32 is 15, 250 - 2 * 117 = 16 plus 32 is 48, and 10 - 10 = 0 plus 1 is 1. Packed
  // from the low bit up, 15 + (1 << 6) + (48 << 7) is 0x184F, 13 bits in two bytes with the low
  // byte first.
  ASSERT_EQ(writer.metadata().size(), 36u);
  const auto meta = BlockAddrBlockMetadata::deserialize(writer.metadata());
  EXPECT_EQ(meta, (BlockAddrBlockMetadata{.offset = 0,
                                          .ref_block_addr_start = 0,
                                          .ref_first_ordinal = 0,
                                          .range_slope = 117,
                                          .ordinal_slope = 10,
                                          .ordinal_num_bits = 1,
                                          .range_num_bits = 6,
                                          .block_count_minus_one = 1}));
  // clang-format off
  const Bytes record = {
      0, 0, 0, 0, 0, 0, 0, 0,  // data offset
      0, 0, 0, 0, 0, 0, 0, 0,  // reference start
      0, 0, 0, 0, 0, 0, 0, 0,  // reference first ordinal
      117, 0, 0, 0,            // range slope
      10, 0, 0, 0,             // ordinal slope
      1,                       // ordinal width
      6,                       // range width
      1, 0,                    // block count minus one
  };
  // clang-format on
  EXPECT_EQ(writer.metadata(), record);

  EXPECT_EQ(meta.deserialize_block_addr(writer.data(), 0), a);
  EXPECT_EQ(meta.deserialize_block_addr(writer.data(), 1), b);
  EXPECT_EQ(meta.deserialize_block_addr(writer.data(), 2), std::nullopt);

  const BlockAddrStore store = open_store(writer);
  EXPECT_EQ(store.num_blocks(), 2u);
  EXPECT_EQ(store.get(1), b);
  EXPECT_EQ(store.get(2), std::nullopt);
  // Ordinal 9 is the last one before b begins at 10. The store knows where blocks begin but not
  // how many keys the last one has, so 1000 still lands in b.
  EXPECT_EQ(store.binary_search_ord(9), std::make_pair(uint64_t{0}, a));
  EXPECT_EQ(store.binary_search_ord(10), std::make_pair(uint64_t{1}, b));
  EXPECT_EQ(store.binary_search_ord(1000), std::make_pair(uint64_t{1}, b));
}

// Contiguous blocks with irregular lengths and key counts.
std::vector<BlockAddr> irregular_blocks(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<BlockAddr> blocks;
  uint64_t start = 0;
  uint64_t ordinal = 0;
  for (size_t i = 0; i < n; ++i) {
    // Lengths run from 3000 to 6999, and blocks 0, 17, 34 and so on get 50000 more. Those jumps
    // keep the starts off a straight line, so the residuals need real widths.
    const uint64_t len = 3000 + rng() % 4000 + (i % 17 == 0 ? 50000 : 0);
    blocks.push_back({{start, start + len}, ordinal});
    start += len;
    // Adding at least 1 keeps the first ordinals strictly increasing, so an ordinal belongs to
    // exactly one block.
    ordinal += 1 + rng() % 400;
  }
  return blocks;
}

TEST(BlockAddrTest, OneHundredTwentyNineBlocks) {
  const auto blocks = irregular_blocks(129, 1);
  BlockAddrStoreWriter writer;
  for (const BlockAddr& b : blocks) ASSERT_TRUE(writer.write_block_meta(b).has_value());
  ASSERT_TRUE(writer.flush_block().has_value());

  // 129 blocks make one full group of 128 and a group of one, hence two records of 36 bytes.
  ASSERT_EQ(writer.metadata().size(), 72u);
  const auto first = BlockAddrBlockMetadata::deserialize(writer.metadata());
  const auto second = BlockAddrBlockMetadata::deserialize(std::span(writer.metadata()).subspan(36));
  EXPECT_EQ(first.block_count_minus_one, 127);
  // The second group holds block 128 alone: its data is the end residual 1 in one bit.
  const BlockAddr& last = blocks[128];
  EXPECT_EQ(second.offset, first.num_data_bytes());
  EXPECT_EQ(second.ref_block_addr_start, last.range.start);
  EXPECT_EQ(second.ref_first_ordinal, last.first_ordinal);
  EXPECT_EQ(second.block_count_minus_one, 0);
  EXPECT_EQ(second.ordinal_slope, 0u);
  EXPECT_EQ(second.ordinal_num_bits, 1);
  // With a single block the slope can equal its length, so the predicted end is exact and the
  // residual is just the bias of a one-bit width, 0 + 1 = 1.
  EXPECT_EQ(second.range_slope, last.range.end - last.range.start);
  EXPECT_EQ(second.range_num_bits, 1);
  EXPECT_EQ(writer.data().size(), second.offset + 1);
  EXPECT_EQ(writer.data().back(), 0x01);

  const BlockAddrStore store = open_store(writer);
  ASSERT_EQ(store.num_blocks(), 129u);
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(store.get(i), blocks[i]) << i;
  EXPECT_EQ(store.get(129), std::nullopt);
}

TEST(BlockAddrTest, LookupsByOrdinalOverManyGroups) {
  const auto blocks = irregular_blocks(300, 2);
  BlockAddrStoreWriter writer;
  for (const BlockAddr& b : blocks) ASSERT_TRUE(writer.write_block_meta(b).has_value());
  ASSERT_TRUE(writer.flush_block().has_value());
  const BlockAddrStore store = open_store(writer);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(store.get(i), blocks[i]) << i;
    const uint64_t first = blocks[i].first_ordinal;
    // A block's ordinals end just before the next block's first one. The last block has no
    // successor, so an arbitrary ordinal well past its start stands in and must still find it.
    const uint64_t last = i + 1 < blocks.size() ? blocks[i + 1].first_ordinal - 1 : first + 1000;
    for (const uint64_t ord : {first, (first + last) / 2, last}) {
      EXPECT_EQ(store.binary_search_ord(ord), std::make_pair(uint64_t{i}, blocks[i])) << ord;
    }
  }
}

TEST(BlockAddrTest, DamagedStoresAreRefusedWhenOpened) {
  BlockAddrStoreWriter writer;
  for (const BlockAddr& b : irregular_blocks(130, 3)) {
    ASSERT_TRUE(writer.write_block_meta(b).has_value());
  }
  ASSERT_TRUE(writer.flush_block().has_value());
  const Bytes& metadata = writer.metadata();
  const Bytes& data = writer.data();

  // Takes copies, so a damaged variant leaves the writer's buffers intact for the next case. A
  // store that fails with some other error text does not count as refused.
  const auto refused = [](Bytes m, Bytes d) {
    auto store = BlockAddrStore::open(OwnedBytes::copy_from(m), OwnedBytes::copy_from(d));
    return !store.has_value() && store.error().text() == "SSTable corruption";
  };
  // The undamaged bytes must open; otherwise the refusals below would prove nothing.
  EXPECT_FALSE(refused(metadata, data));
  EXPECT_TRUE(refused(Bytes(metadata.begin(), metadata.end() - 1), data));  // a partial record
  EXPECT_TRUE(refused(metadata, Bytes(data.begin(), data.end() - 1)));      // residuals cut short
  Bytes wide = metadata;
  // In a 36-byte record the ordinal width is byte 32, the range width byte 33, and the block count
  // minus one bytes 34 and 35.
  wide[33] = 57;  // range width beyond what a reader decodes
  EXPECT_TRUE(refused(wide, data));
  Bytes zero_width = metadata;
  zero_width[32] = 0;
  EXPECT_TRUE(refused(zero_width, data));
  Bytes short_group = metadata;
  short_group[34] = 10;  // the first group claims 11 blocks but is not the last
  EXPECT_TRUE(refused(short_group, data));
  Bytes far_offset = metadata;
  // Byte 7 is the high byte of the little-endian data offset, so 0x40 there adds 2^62 to it.
  far_offset[36 + 7] = 0x40;  // the second group's residuals start far outside the data
  EXPECT_TRUE(refused(far_offset, data));
}

TEST(BlockAddrTest, AddressesTooFarFromTheLineAreAnError) {
  BlockAddrStoreWriter writer;
  ASSERT_TRUE(writer.write_block_meta({{0, 1}, 0}).has_value());
  ASSERT_TRUE(writer.write_block_meta({{1, uint64_t{1} << 62}, 1}).has_value());
  ASSERT_TRUE(
      writer.write_block_meta({{uint64_t{1} << 62, (uint64_t{1} << 62) + 1}, 2}).has_value());
  // The three writes succeed, and the error appears only here, when the group is fitted to a line.
  // The slope is stored in 4 bytes, so over three steps the line stays below 2^34, and an address
  // of 2^62 leaves a residual far wider than the widths a reader accepts.
  const auto flushed = writer.flush_block();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().kind(), IoErrorKind::kInvalidInput);
}

}  // namespace
}  // namespace skelvan::sstable
