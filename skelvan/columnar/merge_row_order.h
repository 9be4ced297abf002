// MergeRowOrder: where each row of a merged columnar file comes from.
//
// A merge either stacks its sources (the rows of source 0, then those of
// source 1, ...) or lists, for every output row, the source row it copies
// (shuffled), which is how deleted documents are dropped and documents
// reordered.
#ifndef SKELVAN_COLUMNAR_MERGE_ROW_ORDER_H_
#define SKELVAN_COLUMNAR_MERGE_ROW_ORDER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "skelvan/common/bit_set.h"

namespace skelvan::columnar {

class ColumnarReader;

// The source of one output row: a source (its position in the merge's list
// of readers) and a row of that source.
struct RowAddr {
  uint32_t segment_ord = 0;
  uint32_t row_id = 0;

  friend bool operator==(const RowAddr&, const RowAddr&) = default;
};

// The sources one after the other.
class StackMergeOrder {
 public:
  // Entry i of `cumulated_row_ids` is the number of rows of sources 0 to i.
  // REQUIRES: non-decreasing.
  explicit StackMergeOrder(std::vector<uint32_t> cumulated_row_ids)
      : cumulated_row_ids_(std::move(cumulated_row_ids)) {}

  // The order of `readers` stacked: entry i = the rows of readers 0 to i.
  static StackMergeOrder stack(std::span<const ColumnarReader> readers);

  uint32_t num_sources() const { return static_cast<uint32_t>(cumulated_row_ids_.size()); }
  // The output rows: the last cumulative count, 0 without sources.
  uint32_t num_rows() const { return cumulated_row_ids_.empty() ? 0 : cumulated_row_ids_.back(); }
  // The first output row of source i, and one past its last.
  uint32_t start(uint32_t i) const { return i == 0 ? 0 : cumulated_row_ids_[i - 1]; }
  uint32_t end(uint32_t i) const { return cumulated_row_ids_[i]; }
  uint32_t num_rows_of(uint32_t i) const { return end(i) - start(i); }

  std::span<const uint32_t> cumulated_row_ids() const { return cumulated_row_ids_; }

 private:
  std::vector<uint32_t> cumulated_row_ids_;  // rows of sources 0 .. i
};

// An explicit list of source rows, one per output row.
class ShuffledMergeOrder {
 public:
  // `new_row_id_to_old_row_id` lists the output rows in order; `alive_bitsets`
  // has one entry per source, absent for a source without deleted rows.
  ShuffledMergeOrder(std::vector<RowAddr> new_row_id_to_old_row_id,
                     std::vector<std::optional<common::ReadOnlyBitSet>> alive_bitsets)
      : new_row_id_to_old_row_id_(std::move(new_row_id_to_old_row_id)),
        alive_bitsets_(std::move(alive_bitsets)) {}

  // The live rows of every source, source after source, each in ascending
  // order. A row is live when its source has no bit set or its bit is set;
  // rows at or past a bit set's max_value are not live.
  // REQUIRES: one entry of `alive_bitsets` per reader.
  static ShuffledMergeOrder over_alive_rows(
      std::span<const ColumnarReader> readers,
      std::vector<std::optional<common::ReadOnlyBitSet>> alive_bitsets);

  uint32_t num_rows() const { return static_cast<uint32_t>(new_row_id_to_old_row_id_.size()); }
  std::span<const RowAddr> new_row_id_to_old_row_id() const { return new_row_id_to_old_row_id_; }
  std::span<const std::optional<common::ReadOnlyBitSet>> alive_bitsets() const {
    return alive_bitsets_;
  }
  // The live rows of source i, or null when all its rows are live (also for
  // a source past the list).
  const common::ReadOnlyBitSet* alive_bitset(uint32_t i) const {
    if (i >= alive_bitsets_.size() || !alive_bitsets_[i]) return nullptr;
    return &*alive_bitsets_[i];
  }

 private:
  std::vector<RowAddr> new_row_id_to_old_row_id_;                     // one per output row
  std::vector<std::optional<common::ReadOnlyBitSet>> alive_bitsets_;  // one per source
};

class MergeRowOrder {
 public:
  // Implicit: either kind of order is a row order.
  MergeRowOrder(StackMergeOrder stack) : order_(std::move(stack)) {}
  MergeRowOrder(ShuffledMergeOrder shuffled) : order_(std::move(shuffled)) {}

  // The rows of the merged file.
  uint32_t num_rows() const {
    return std::visit([](const auto& order) { return order.num_rows(); }, order_);
  }
  // The stack order, or null when shuffled; and the reverse.
  const StackMergeOrder* stack() const { return std::get_if<StackMergeOrder>(&order_); }
  const ShuffledMergeOrder* shuffled() const { return std::get_if<ShuffledMergeOrder>(&order_); }

 private:
  std::variant<StackMergeOrder, ShuffledMergeOrder> order_;
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MERGE_ROW_ORDER_H_
