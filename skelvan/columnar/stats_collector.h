// StatsCollector: computes ColumnStats in one pass over the values.
//
// The gcd is that of the differences from the first value (equal to that of
// the differences from the minimum). Each value is tested for divisibility by
// the current gcd with a prepared divider; Euclid's loop runs only when a
// value is not a multiple, and never again once the gcd is 1.
#ifndef SKELVAN_COLUMNAR_STATS_COLLECTOR_H_
#define SKELVAN_COLUMNAR_STATS_COLLECTOR_H_

#include <cstdint>
#include <optional>

#include "skelvan/columnar/column_stats.h"
#include "skelvan/columnar/divider_u64.h"

namespace skelvan::columnar {

class StatsCollector {
 public:
  // Takes in the next value, in row order.
  void collect(uint64_t value) {
    ++num_rows_;
    if (!first_value_) {
      first_value_ = value;
      min_ = value;
      max_ = value;
      return;
    }
    if (value < min_) min_ = value;
    if (value > max_) max_ = value;
    const uint64_t first = *first_value_;
    const uint64_t diff = value >= first ? value - first : first - value;
    if (diff == 0) return;
    if (!gcd_) {
      gcd_.emplace(diff);
      return;
    }
    if (gcd_->divisor() == 1 || gcd_->divides(diff)) return;
    update_gcd(diff);
  }

  // The statistics of the values seen: gcd 1 when no two values differed,
  // minimum = maximum = 0 when there was no value.
  ColumnStats stats() const;

 private:
  void update_gcd(uint64_t diff);

  uint64_t min_ = 0;                   // smallest value seen (when any)
  uint64_t max_ = 0;                   // largest value seen (when any)
  uint32_t num_rows_ = 0;              // values seen (wraps like the stored count)
  std::optional<uint64_t> first_value_;  // the first value seen
  std::optional<DividerU64> gcd_;        // current gcd, once two values differed
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_STATS_COLLECTOR_H_
