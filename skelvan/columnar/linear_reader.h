// LinearReader: the values of a linear column (layout in linear_estimator.h),
// and LinearCodec, which loads one.
//
// A value is line(row) + the residual of its row. Range searches scan the rows.
#ifndef SKELVAN_COLUMNAR_LINEAR_READER_H_
#define SKELVAN_COLUMNAR_LINEAR_READER_H_

#include <cstdint>

#include "skelvan/columnar/bit_unpacker.h"
#include "skelvan/columnar/column_stats.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/line.h"
#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

class LinearReader final : public ColumnValuesImpl<LinearReader, uint64_t> {
 public:
  // REQUIRES: `data` holds the residuals of every row (load checks).
  LinearReader(ownedbytes::OwnedBytes data, const ColumnStats& stats, const Line& line,
               BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), line_(line), unpacker_(unpacker) {}

  uint64_t get_val(uint32_t row) const override {
    return line_.eval(row) + unpacker_.get(row, data_.as_slice());
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  uint32_t num_vals() const override { return stats_.num_rows; }

  const ColumnStats& stats() const { return stats_; }
  const Line& line() const { return line_; }

 private:
  ownedbytes::OwnedBytes data_;  // the residual stream
  ColumnStats stats_;            // minimum, maximum, rows
  Line line_;                    // the lowered line
  BitUnpacker unpacker_;         // width of the residuals
};

struct LinearCodec {
  // Reads the body that follows the codec byte. Fails with the statistics'
  // errors, "Reach end of buffer while reading VInt" for a cut line, "failed
  // to fill whole buffer" for a missing width byte, and invalid-data errors
  // for a width that cannot occur or residuals shorter than the rows need.
  static IoResult<LinearReader> load(ownedbytes::OwnedBytes bytes);
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_LINEAR_READER_H_
