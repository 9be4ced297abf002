// BlockwiseLinearReader: the values of a blockwise linear column (layout in
// blockwise_linear_estimator.h), and BlockwiseLinearCodec, which loads one.
//
// Row i lies in block i >> 9 at position i & 511; its value is
// minimum + gcd * (line_k(position) + residual), modulo 2^64. Each block's
// residuals are read from its start offset with one 8-byte window that may
// run into the next block's bytes, so only the last 7 bytes of the packed
// data take the slow path. Range searches scan the rows of each block.
#ifndef SKELVAN_COLUMNAR_BLOCKWISE_LINEAR_READER_H_
#define SKELVAN_COLUMNAR_BLOCKWISE_LINEAR_READER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "skelvan/columnar/bit_unpacker.h"
#include "skelvan/columnar/column_stats.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/line.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

class BlockwiseLinearReader final : public ColumnValuesImpl<BlockwiseLinearReader, uint64_t> {
 public:
  struct Block {
    Line line;              // the block's line over reduced values
    BitUnpacker unpacker;   // width of the block's residuals
    uint64_t data_offset;   // start of its residual stream in the packed data
  };

  // REQUIRES: every block's residuals lie inside `data` (load checks).
  BlockwiseLinearReader(ownedbytes::OwnedBytes data, const ColumnStats& stats,
                        std::shared_ptr<const std::vector<Block>> blocks);

  // A row beyond the blocks (outside the contract) reads the minimum.
  uint64_t get_val(uint32_t row) const override {
    if ((row >> 9) >= num_blocks_) [[unlikely]] return min_value_;
    const Block& block = blocks_data_[row >> 9];
    const uint32_t x = row & 511;
    const std::span<const uint8_t> data = data_.as_slice().subspan(block.data_offset);
    return min_value_ + gcd_ * (block.line.eval(x) + block.unpacker.get(x, data));
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  uint32_t num_vals() const override { return stats_.num_rows; }

  // Appends the matching rows, as the default scan does, but block by block
  // in the reduced values: the range becomes one of reduced values (as in
  // the bit-packed reader) and each block's line and stream are looked up
  // once.
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                   std::vector<uint32_t>& hits) const override;

  const ColumnStats& stats() const { return stats_; }
  const std::vector<Block>& blocks() const { return *blocks_; }

 private:
  ownedbytes::OwnedBytes data_;                     // the packed data of all blocks
  ColumnStats stats_;                               // minimum, gcd, maximum, rows
  uint64_t min_value_;                              // stats_.min_value
  uint64_t gcd_;                                    // stats_.gcd
  std::shared_ptr<const std::vector<Block>> blocks_;  // shared by every copy
  const Block* blocks_data_;                        // blocks_->data()
  size_t num_blocks_;                               // blocks_->size()
};

struct BlockwiseLinearCodec {
  // Reads the body that follows the codec byte. Fails with the statistics'
  // errors, "Reach end of buffer while reading VInt" and "failed to fill whole
  // buffer" for a short block table, and invalid-data errors for a body too
  // short for its table length, a table length beyond the body, a width that
  // cannot occur, or packed data shorter than the blocks need.
  static IoResult<BlockwiseLinearReader> load(ownedbytes::OwnedBytes bytes);
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BLOCKWISE_LINEAR_READER_H_
