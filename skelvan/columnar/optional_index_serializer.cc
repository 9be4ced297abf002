/*
 * Turns ascending row numbers into an optional index body in a single pass over them. Rows are
 * gathered until their upper 16 bits change; the finished block is then written as positions or
 * bitmaps, and only its id and count are kept. Those metas form the tail, written last because
 * their number is unknown until the rows end.
 */
#include "skelvan/columnar/optional_index_serializer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "skelvan/columnar/bit_select.h"
#include "skelvan/columnar/optional_index.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

using common::store_le;

struct BlockMetaToWrite {
  uint16_t block_id;
  uint32_t num_rows;  // 1 to 65,536
};

IoResult<void> write_sparse(std::span<const uint16_t> positions, common::Write& writer) {
  std::vector<uint8_t> bytes(2 * positions.size());
  for (size_t i = 0; i < positions.size(); ++i) store_le(positions[i], bytes.data() + 2 * i);
  return writer.write_all(bytes);
}

// The mini-blocks are filled in one 10,240-byte buffer and written at once:
// mini-block k holds the bits of positions 64k .. 64k + 63 and the number of
// positions below 64k.
IoResult<void> write_dense(std::span<const uint16_t> positions, common::Write& writer) {
  std::array<uint64_t, kDenseMiniBlocks> bitmaps{};
  // Position 130 sets bit 2 of mini-block 2: 130 >> 6 is 2 and 130 & 63 is 2.
  for (uint16_t p : positions) bitmaps[p >> 6] |= uint64_t{1} << (p & 63);
  std::vector<uint8_t> bytes(kDenseBlockBytes);
  uint32_t rank = 0;
  for (uint32_t k = 0; k < kDenseMiniBlocks; ++k) {
    uint8_t* mini = bytes.data() + kDenseMiniBlockBytes * k;
    store_le(bitmaps[k], mini);
    // At most 65,536 - 64 positions lie below the last mini-block.
    store_le(static_cast<uint16_t>(rank), mini + 8);
    // Added after the store, so a rank leaves out the bits of its own mini-block.
    rank += popcount64(bitmaps[k]);
  }
  return writer.write_all(bytes);
}

}  // namespace

IoResult<void> serialize_optional_index_block(std::span<const uint16_t> positions,
                                              common::Write& writer) {
  SKELVAN_CHECK(positions.size() <= kOptionalIndexBlockLen,
                "optional index block of more than 65,536 positions");
  // At 5,120 positions both forms take 10,240 bytes. No form flag is stored: the reader derives
  // the form from the count with the same constant, so the two sides must agree.
  if (positions.size() < kDenseBlockThreshold) return write_sparse(positions, writer);
  return write_dense(positions, writer);
}

IoResult<void> serialize_optional_index(const Iterable<uint32_t>& rows, uint32_t num_rows,
                                        common::Write& writer) {
  if (auto done = common::VInt::serialize(num_rows, writer); !done) return done;
  std::vector<BlockMetaToWrite> metas;
  std::vector<uint16_t> positions;
  uint32_t current_block = 0;
  auto flush_block = [&]() -> IoResult<void> {
    // Leaves no meta for a block without rows, as when the first row already lies past block 0.
    if (positions.empty()) return {};
    if (auto done = serialize_optional_index_block(positions, writer); !done) return done;
    metas.push_back(
        {static_cast<uint16_t>(current_block), static_cast<uint32_t>(positions.size())});
    positions.clear();
    return {};
  };

  auto pass = rows.boxed_iter();
  std::array<uint32_t, 256> batch;
  std::optional<uint32_t> previous;
  for (size_t n; (n = pass->next_batch(batch)) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t row = batch[i];
      SKELVAN_CHECK(row < num_rows, "optional index row beyond the number of rows");
      // Ascending order means a flushed block is not entered again, which keeps the block ids in
      // the metas strictly ascending.
      SKELVAN_CHECK(!previous || *previous < row, "optional index rows not strictly ascending");
      previous = row;
      const uint32_t block = row >> 16;
      if (block != current_block) {
        if (auto done = flush_block(); !done) return done;
        current_block = block;
      }
      positions.push_back(static_cast<uint16_t>(row));
    }
  }
  // No later row triggers the flush of the last block.
  if (auto done = flush_block(); !done) return done;
  // Only a set over more than 4,294,901,760 rows could fill every block.
  SKELVAN_CHECK(metas.size() <= UINT16_MAX,
                "optional index with more than 65,535 non-empty blocks");

  std::vector<uint8_t> tail(4 * metas.size() + 2);
  for (size_t i = 0; i < metas.size(); ++i) {
    store_le(metas[i].block_id, tail.data() + 4 * i);
    // A full block's 65,536 does not fit in 16 bits, but 65,535 does; the count is at least 1
    // because empty blocks get no meta.
    store_le(static_cast<uint16_t>(metas[i].num_rows - 1), tail.data() + 4 * i + 2);
  }
  store_le(static_cast<uint16_t>(metas.size()), tail.data() + 4 * metas.size());
  return writer.write_all(tail);
}

}  // namespace skelvan::columnar
