/*
 * Holds collect()'s slow path, which shrinks the gcd, and the snapshot of its totals.
 */
#include "skelvan/columnar/stats_collector.h"

#include <numeric>

namespace skelvan::columnar {

void StatsCollector::update_gcd(uint64_t diff) {
  // The old divisor is read before emplace replaces it: 12 and 18 give 6.
  gcd_.emplace(std::gcd(diff, gcd_->divisor()));
}

ColumnStats StatsCollector::stats() const {
  ColumnStats stats;
  stats.gcd = gcd_ ? gcd_->divisor() : 1;
  if (first_value_) {
    stats.min_value = min_;
    stats.max_value = max_;
  }
  stats.num_rows = num_rows_;
  return stats;
}

}  // namespace skelvan::columnar
