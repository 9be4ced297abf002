// MergedColumnValues<T>: the values of a merged column in output value-row
// order, streamed from the sources' values.
//
// Under stack the value rows of source i follow those of sources 0 to i - 1;
// under shuffled each output row's values follow those of the rows before it.
// This is the order of the merged column index (merged_column_index.h) of the
// same sources, so the two agree row for row.
#ifndef SKELVAN_COLUMNAR_MERGED_COLUMN_VALUES_H_
#define SKELVAN_COLUMNAR_MERGED_COLUMN_VALUES_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/merge_row_order.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

// T is uint64_t (stored images) or uint128 (IP addresses). Borrows the row
// order, which must outlive it and its iterators.
template <class T>
class MergedColumnValues final : public Iterable<T> {
 public:
  using Values = std::shared_ptr<const ColumnValues<T>>;

  // One index and one (possibly null) values entry per source.
  // REQUIRES: indexes.size() == values.size().
  MergedColumnValues(std::vector<ColumnIndex> indexes, std::vector<Values> values,
                     const MergeRowOrder& order)
      : indexes_(std::move(indexes)), values_(std::move(values)), order_(&order) {
    SKELVAN_CHECK(indexes_.size() == values_.size(), "one values entry is needed per source");
  }

  std::unique_ptr<ValueIter<T>> boxed_iter() const override {
    if (order_->stack()) return std::make_unique<StackedIter>(values_);
    return std::make_unique<ShuffledIter>(*this);
  }

 private:
  // Every value of every source that has values, source after source.
  class StackedIter final : public ValueIter<T> {
   public:
    explicit StackedIter(std::span<const Values> values) : values_(values) {}

    std::optional<T> next() override {
      T v{};
      if (next_batch(std::span<T>(&v, 1)) == 0) return std::nullopt;
      return v;
    }
    size_t next_batch(std::span<T> out) override {
      size_t filled = 0;
      while (filled < out.size() && segment_ < values_.size()) {
        const ColumnValues<T>* values = values_[segment_].get();
        const uint32_t num_vals = values ? values->num_vals() : 0;
        if (row_ >= num_vals) {
          ++segment_;
          row_ = 0;
          continue;
        }
        const size_t n = std::min<size_t>(out.size() - filled, num_vals - row_);
        values->get_range(row_, out.subspan(filled, n));
        row_ += static_cast<uint32_t>(n);
        filled += n;
      }
      return filled;
    }

   private:
    std::span<const Values> values_;  // one entry per source
    size_t segment_ = 0;              // source being read
    uint32_t row_ = 0;                // its next value row
  };

  // For each output row whose source has values, the values of its source row.
  class ShuffledIter final : public ValueIter<T> {
   public:
    explicit ShuffledIter(const MergedColumnValues& source)
        : source_(&source), rows_(source.order_->shuffled()->new_row_id_to_old_row_id()) {}

    std::optional<T> next() override {
      T v{};
      if (next_batch(std::span<T>(&v, 1)) == 0) return std::nullopt;
      return v;
    }
    size_t next_batch(std::span<T> out) override {
      size_t filled = 0;
      while (filled < out.size()) {
        if (pending_.start < pending_.end) {
          out[filled++] = values_->get_val(pending_.start++);
          continue;
        }
        if (next_row_ >= rows_.size()) break;
        const RowAddr addr = rows_[next_row_++];
        values_ = source_->values_[addr.segment_ord].get();
        if (!values_) continue;
        pending_ = source_->indexes_[addr.segment_ord].value_row_ids(addr.row_id);
      }
      return filled;
    }

   private:
    const MergedColumnValues* source_;
    std::span<const RowAddr> rows_;            // the output rows
    size_t next_row_ = 0;                      // next output row
    const ColumnValues<T>* values_ = nullptr;  // values of the current row's source
    RowRange pending_;                         // its value rows not yet given
  };

  std::vector<ColumnIndex> indexes_;  // one per source
  std::vector<Values> values_;        // one per source, null when it has none
  const MergeRowOrder* order_;        // borrowed
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MERGED_COLUMN_VALUES_H_
