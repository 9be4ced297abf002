// CompactSpaceDecompressor: reads the values of the compact-space codec
// (layout in compact_space_compressor.h), and CompactSpaceU64Accessor, which
// reads the same column as its compact codes.
#ifndef SKELVAN_COLUMNAR_COMPACT_SPACE_DECOMPRESSOR_H_
#define SKELVAN_COLUMNAR_COMPACT_SPACE_DECOMPRESSOR_H_

#include <cstdint>
#include <vector>

#include "skelvan/columnar/bit_unpacker.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/compact_space.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

// The 128-bit values of a column. A row's value is one bit-stream read and a
// binary search over the covered ranges.
class CompactSpaceDecompressor final : public ColumnValuesImpl<CompactSpaceDecompressor, uint128> {
 public:
  // Opens the codes, footer and footer length. Errors: fewer than 4 bytes, a
  // footer length beyond the bytes, a width above 32 or a code stream shorter
  // than its rows need (invalid data); the footer cut short: "failed to fill
  // whole buffer" for the flags or the width, "Reach end of buffer while
  // reading VInt" for a number; the compact space's own errors.
  static IoResult<CompactSpaceDecompressor> open(ownedbytes::OwnedBytes bytes);

  // The compact code of `row`. REQUIRES: row < num_vals().
  uint32_t get_code(uint32_t row) const {
    return static_cast<uint32_t>(unpacker_.get(row, codes_.as_slice()));
  }

  uint128 get_val(uint32_t row) const override {
    return compact_space_.compact_to_u128(get_code(row));
  }
  uint128 min_value() const override { return min_value_; }
  uint128 max_value() const override { return max_value_; }
  uint32_t num_vals() const override { return num_rows_; }

  // Replaces the content of `positions` with the rows of `rows` (cut to
  // num_vals()) whose value lies in `range`. An inverted range, or one lying
  // wholly inside one gap of the space, returns with `positions` untouched.
  void get_row_ids_for_value_range(ValueRange<uint128> range, RowRange rows,
                                   std::vector<uint32_t>& positions) const override;

  // The same over an inclusive range of codes (nothing for an inverted one).
  void get_row_ids_for_code_range(uint64_t low, uint64_t high, RowRange rows,
                                  std::vector<uint32_t>& positions) const;

  const CompactSpace& compact_space() const { return compact_space_; }

 private:
  CompactSpaceDecompressor(ownedbytes::OwnedBytes codes, CompactSpace space, uint8_t num_bits,
                           uint128 min, uint128 max, uint32_t num_rows);

  ownedbytes::OwnedBytes codes_;  // the code stream only
  CompactSpace compact_space_;    // covered ranges
  BitUnpacker unpacker_;          // width of the codes
  uint128 min_value_;             // footer's minimum
  uint128 max_value_;             // footer's maximum
  uint32_t num_rows_;             // footer's row count
};

// The compact codes of a column, as u64 values; the column's order is kept
// (a code is below another exactly when its value is).
class CompactSpaceU64Accessor final : public ColumnValuesImpl<CompactSpaceU64Accessor, uint64_t> {
 public:
  explicit CompactSpaceU64Accessor(CompactSpaceDecompressor decompressor);

  uint64_t get_val(uint32_t row) const override { return decompressor_.get_code(row); }
  // The codes of the minimum (always 1) and of the maximum.
  uint64_t min_value() const override { return min_code_; }
  uint64_t max_value() const override { return max_code_; }
  uint32_t num_vals() const override { return decompressor_.num_vals(); }

  // Replaces the content of `positions` with the rows of `rows` whose code
  // lies in `range`; an inverted range returns with `positions` untouched.
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                   std::vector<uint32_t>& positions) const override;

  const CompactSpaceDecompressor& decompressor() const { return decompressor_; }

 private:
  CompactSpaceDecompressor decompressor_;  // the column read
  uint64_t min_code_;                      // code of the minimum value
  uint64_t max_code_;                      // code of the maximum value
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COMPACT_SPACE_DECOMPRESSOR_H_
