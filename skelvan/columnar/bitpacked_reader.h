// BitpackedReader: the values of a bit-packed column (layout in
// bitpacked_estimator.h), and BitpackedCodec, which loads one.
//
// A value is minimum + gcd * the packed value of its row. Range searches map
// the value range to a range of packed values and scan the packed stream,
// 32 values at a time for widths up to 32.
#ifndef SKELVAN_COLUMNAR_BITPACKED_READER_H_
#define SKELVAN_COLUMNAR_BITPACKED_READER_H_

#include <cstdint>
#include <vector>

#include "skelvan/columnar/bit_unpacker.h"
#include "skelvan/columnar/column_stats.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

class BitpackedReader final : public ColumnValuesImpl<BitpackedReader, uint64_t> {
 public:
  // REQUIRES: `data` holds the packed values of every row (load checks).
  BitpackedReader(ownedbytes::OwnedBytes data, const ColumnStats& stats);

  uint64_t get_val(uint32_t row) const override {
    return min_value_ + gcd_ * unpacker_.get(row, data_.as_slice());
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  uint32_t num_vals() const override { return stats_.num_rows; }

  // Replaces the content of `positions` with the matching rows (it does not
  // append). Rows beyond num_vals() are not visited.
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                   std::vector<uint32_t>& positions) const override;

  const ColumnStats& stats() const { return stats_; }

 private:
  ownedbytes::OwnedBytes data_;  // the packed stream
  ColumnStats stats_;            // minimum, gcd, maximum, rows
  uint64_t min_value_;           // stats_.min_value, beside gcd_ for get_val
  uint64_t gcd_;                 // stats_.gcd
  BitUnpacker unpacker_;         // width of the reduced amplitude
};

struct BitpackedCodec {
  // Reads the body that follows the codec byte. Fails with the statistics'
  // errors, and with an invalid-data error when the stream is shorter than
  // its rows need.
  static IoResult<BitpackedReader> load(ownedbytes::OwnedBytes bytes);
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BITPACKED_READER_H_
