#include "skelvan/columnar/merged_column_index.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

// Stack, Optional: each source's rows with a value, moved to the source's
// place in the output. Full sources give all their rows, Empty ones none.
class StackedOptionalIndex final : public Iterable<uint32_t> {
 public:
  StackedOptionalIndex(std::vector<ColumnIndex> indexes, StackMergeOrder order)
      : indexes_(std::move(indexes)), order_(std::move(order)) {}

  std::unique_ptr<ValueIter<uint32_t>> boxed_iter() const override {
    return std::make_unique<Iter>(*this);
  }

 private:
  class Iter final : public ValueIter<uint32_t> {
   public:
    explicit Iter(const StackedOptionalIndex& source) : source_(&source) { enter(0); }

    std::optional<uint32_t> next() override {
      const auto& indexes = source_->indexes_;
      while (segment_ < indexes.size()) {
        const ColumnIndex& index = indexes[segment_];
        switch (index.kind()) {
          case ColumnIndexKind::kEmpty:
            break;
          case ColumnIndexKind::kFull:
            if (row_ < end_) return row_++;
            break;
          case ColumnIndexKind::kOptional:
            if (!rows_) rows_.emplace(index.optional_index()->iter_rows());
            if (std::optional<uint32_t> doc = rows_->next()) return *doc + start_;
            break;
          case ColumnIndexKind::kMultivalued:
            SKELVAN_CHECK(false, "a multivalued source cannot be stacked into an optional index");
        }
        enter(segment_ + 1);
      }
      return std::nullopt;
    }

   private:
    void enter(uint32_t segment) {
      segment_ = segment;
      rows_.reset();
      if (segment_ >= source_->indexes_.size()) return;
      start_ = source_->order_.start(segment_);
      end_ = source_->order_.end(segment_);
      row_ = start_;
    }

    const StackedOptionalIndex* source_;
    uint32_t segment_ = 0;                      // source being walked
    uint32_t start_ = 0;                        // its first output row
    uint32_t end_ = 0;                          // one past its last
    uint32_t row_ = 0;                          // Full: next output row
    std::optional<OptionalIndexRowIter> rows_;  // Optional: its rows with a value
  };

  std::vector<ColumnIndex> indexes_;  // one per source
  StackMergeOrder order_;
};

// Stack, Multivalued: each source's start offsets (converted), the later
// ones without their leading 0 and raised by the value rows before them.
class StackedMultivaluedIndex final : public Iterable<uint32_t> {
 public:
  StackedMultivaluedIndex(std::vector<ColumnIndex> indexes, StackMergeOrder order)
      : indexes_(std::move(indexes)), order_(std::move(order)) {}

  std::unique_ptr<ValueIter<uint32_t>> boxed_iter() const override {
    return std::make_unique<Iter>(*this);
  }

 private:
  class Iter final : public ValueIter<uint32_t> {
   public:
    explicit Iter(const StackedMultivaluedIndex& source) : source_(&source) {}

    std::optional<uint32_t> next() override {
      for (;;) {
        if (!offsets_) {
          if (segment_ >= source_->indexes_.size()) return std::nullopt;
          offsets_ = convert_column_opt_to_multivalued_index(source_->indexes_[segment_],
                                                             source_->order_.num_rows_of(segment_));
          if (segment_ > 0) offsets_->next();  // the leading 0
          base_ = last_;
        }
        if (std::optional<uint32_t> offset = offsets_->next()) {
          last_ = *offset + base_;
          return last_;
        }
        offsets_.reset();
        ++segment_;
      }
    }

   private:
    const StackedMultivaluedIndex* source_;
    uint32_t segment_ = 0;                          // source being walked
    std::unique_ptr<ValueIter<uint32_t>> offsets_;  // its converted start offsets
    uint32_t base_ = 0;                             // value rows of the earlier sources
    uint32_t last_ = 0;                             // the last offset given
  };

  std::vector<ColumnIndex> indexes_;  // one per source
  StackMergeOrder order_;
};

// Shuffled, Optional: the output rows whose source row has a value.
class ShuffledIndex final : public Iterable<uint32_t> {
 public:
  ShuffledIndex(std::vector<ColumnIndex> indexes, const ShuffledMergeOrder& order)
      : indexes_(std::move(indexes)), order_(&order) {}

  std::unique_ptr<ValueIter<uint32_t>> boxed_iter() const override {
    return std::make_unique<Iter>(*this);
  }

 private:
  class Iter final : public ValueIter<uint32_t> {
   public:
    explicit Iter(const ShuffledIndex& source)
        : indexes_(source.indexes_), rows_(source.order_->new_row_id_to_old_row_id()) {}

    std::optional<uint32_t> next() override {
      while (next_row_ < rows_.size()) {
        const uint32_t row = next_row_++;
        const RowAddr addr = rows_[row];
        if (num_values_of_row(indexes_[addr.segment_ord], addr.row_id) > 0) return row;
      }
      return std::nullopt;
    }

   private:
    std::span<const ColumnIndex> indexes_;  // one per source
    std::span<const RowAddr> rows_;         // the output rows
    uint32_t next_row_ = 0;                 // next output row to look at
  };

  std::vector<ColumnIndex> indexes_;  // one per source
  const ShuffledMergeOrder* order_;   // borrowed
};

// Shuffled, Multivalued: 0, then the running count of the values of the
// output rows.
class ShuffledMultivaluedIndex final : public Iterable<uint32_t> {
 public:
  ShuffledMultivaluedIndex(std::vector<ColumnIndex> indexes, const ShuffledMergeOrder& order)
      : indexes_(std::move(indexes)), order_(&order) {}

  std::unique_ptr<ValueIter<uint32_t>> boxed_iter() const override {
    return std::make_unique<Iter>(*this);
  }

 private:
  class Iter final : public ValueIter<uint32_t> {
   public:
    explicit Iter(const ShuffledMultivaluedIndex& source)
        : indexes_(source.indexes_), rows_(source.order_->new_row_id_to_old_row_id()) {}

    std::optional<uint32_t> next() override {
      if (started_) {
        if (next_row_ >= rows_.size()) return std::nullopt;
        const RowAddr addr = rows_[next_row_++];
        total_ += num_values_of_row(indexes_[addr.segment_ord], addr.row_id);
      }
      started_ = true;
      return total_;
    }

   private:
    std::span<const ColumnIndex> indexes_;  // one per source
    std::span<const RowAddr> rows_;         // the output rows
    size_t next_row_ = 0;                   // next output row to count
    uint32_t total_ = 0;                    // values of the rows counted
    bool started_ = false;                  // the leading 0 was given
  };

  std::vector<ColumnIndex> indexes_;  // one per source
  const ShuffledMergeOrder* order_;   // borrowed
};

// num_rows + 1 copies of one value.
class ConstantOffsets final : public ValueIter<uint32_t> {
 public:
  explicit ConstantOffsets(uint32_t num_rows) : left_(uint64_t{num_rows} + 1) {}
  std::optional<uint32_t> next() override {
    if (left_ == 0) return std::nullopt;
    --left_;
    return 0;
  }

 private:
  uint64_t left_;  // values still to give
};

// 0, 1, ..., num_rows.
class CountingOffsets final : public ValueIter<uint32_t> {
 public:
  explicit CountingOffsets(uint32_t num_rows) : end_(uint64_t{num_rows} + 1) {}
  std::optional<uint32_t> next() override {
    if (next_ >= end_) return std::nullopt;
    return static_cast<uint32_t>(next_++);
  }

 private:
  uint64_t next_ = 0;  // next value
  uint64_t end_;       // one past the last
};

// The rank of rows 0 .. num_rows - 1 in an optional index, then its total,
// counted along one walk of its rows.
class OptionalRanks final : public ValueIter<uint32_t> {
 public:
  OptionalRanks(const OptionalIndex& index, uint32_t num_rows)
      : rows_(index.iter_rows()), num_rows_(num_rows), total_(index.num_non_nulls()) {
    next_set_ = rows_.next();
  }

  std::optional<uint32_t> next() override {
    if (row_ < num_rows_) {
      while (next_set_ && *next_set_ < row_) {
        ++rank_;
        next_set_ = rows_.next();
      }
      ++row_;
      return rank_;
    }
    if (row_ == num_rows_) {
      ++row_;
      return total_;
    }
    return std::nullopt;
  }

 private:
  OptionalIndexRowIter rows_;         // the rows with a value
  std::optional<uint32_t> next_set_;  // the next of them not yet counted
  uint64_t num_rows_;
  uint32_t total_;     // rows with a value
  uint64_t row_ = 0;   // next row to rank
  uint32_t rank_ = 0;  // rows with a value below row_
};

// The stored start offsets of a multivalued index.
class StoredOffsets final : public ValueIter<uint32_t> {
 public:
  explicit StoredOffsets(const MultiValueIndex& index)
      : offsets_(index.start_index_column().get()), end_(uint64_t{index.num_docs()} + 1) {}

  std::optional<uint32_t> next() override {
    if (next_ >= end_) return std::nullopt;
    return offsets_->get_val(static_cast<uint32_t>(next_++));
  }
  size_t next_batch(std::span<uint32_t> out) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), end_ - next_));
    offsets_->get_range(next_, out.first(n));
    next_ += n;
    return n;
  }

 private:
  const ColumnValues<uint32_t>* offsets_;  // borrowed from the index
  uint64_t next_ = 0;                      // next entry
  uint64_t end_;                           // number of entries
};

// The cardinality of `index` seen on the live rows `alive` only, capped at
// its own: the walk stops once it reaches it. No live row gives Full.
Cardinality cardinality_on_alive_rows(const ColumnIndex& index,
                                      const common::ReadOnlyBitSet& alive) {
  const Cardinality own = index.cardinality();
  if (own == Cardinality::kFull) return Cardinality::kFull;
  Cardinality seen = Cardinality::kFull;
  for (uint32_t row : alive.iter()) {
    const uint32_t n = num_values_of_row(index, row);
    const Cardinality c = n == 0   ? Cardinality::kOptional
                          : n == 1 ? Cardinality::kFull
                                   : Cardinality::kMultivalued;
    seen = std::max(seen, c);
    if (seen >= own) return own;
  }
  return seen;
}

std::vector<ColumnIndex> copy_indexes(std::span<const ColumnIndex> indexes) {
  return std::vector<ColumnIndex>(indexes.begin(), indexes.end());
}

}  // namespace

SerializableColumnIndex MergedColumnIndex::serializable() const {
  switch (cardinality_) {
    case Cardinality::kFull:
      break;
    case Cardinality::kOptional:
      return SerializableColumnIndex::optional(*source_, num_rows_);
    case Cardinality::kMultivalued:
      return SerializableColumnIndex::multivalued(*source_);
  }
  return SerializableColumnIndex::full();
}

MergedColumnIndex merge_column_index(std::span<const ColumnIndex> indexes,
                                     const MergeRowOrder& order) {
  if (const StackMergeOrder* stack = order.stack()) {
    Cardinality cardinality = Cardinality::kFull;
    for (const ColumnIndex& index : indexes)
      cardinality = std::max(cardinality, index.cardinality());
    return merge_column_index_stacked(indexes, cardinality, *stack);
  }
  const ShuffledMergeOrder& shuffled = *order.shuffled();
  Cardinality cardinality = Cardinality::kFull;
  const size_t n = std::min(indexes.size(), shuffled.alive_bitsets().size());
  for (uint32_t i = 0; i < n && cardinality != Cardinality::kMultivalued; ++i) {
    const common::ReadOnlyBitSet* alive = shuffled.alive_bitset(i);
    const Cardinality c =
        alive ? cardinality_on_alive_rows(indexes[i], *alive) : indexes[i].cardinality();
    cardinality = std::max(cardinality, c);
  }
  switch (cardinality) {
    case Cardinality::kFull:
      break;
    case Cardinality::kOptional:
      return MergedColumnIndex::optional(
          std::make_unique<ShuffledIndex>(copy_indexes(indexes), shuffled), shuffled.num_rows());
    case Cardinality::kMultivalued:
      return MergedColumnIndex::multivalued(
          std::make_unique<ShuffledMultivaluedIndex>(copy_indexes(indexes), shuffled));
  }
  return MergedColumnIndex::full();
}

MergedColumnIndex merge_column_index_stacked(std::span<const ColumnIndex> indexes,
                                             Cardinality cardinality,
                                             const StackMergeOrder& order) {
  switch (cardinality) {
    case Cardinality::kFull:
      break;
    case Cardinality::kOptional:
      return MergedColumnIndex::optional(
          std::make_unique<StackedOptionalIndex>(copy_indexes(indexes), order), order.num_rows());
    case Cardinality::kMultivalued:
      return MergedColumnIndex::multivalued(
          std::make_unique<StackedMultivaluedIndex>(copy_indexes(indexes), order));
  }
  return MergedColumnIndex::full();
}

std::unique_ptr<ValueIter<uint32_t>> convert_column_opt_to_multivalued_index(
    const ColumnIndex& index, uint32_t num_rows) {
  switch (index.kind()) {
    case ColumnIndexKind::kEmpty:
      break;
    case ColumnIndexKind::kFull:
      return std::make_unique<CountingOffsets>(num_rows);
    case ColumnIndexKind::kOptional:
      return std::make_unique<OptionalRanks>(*index.optional_index(), num_rows);
    case ColumnIndexKind::kMultivalued:
      return std::make_unique<StoredOffsets>(*index.multivalued_index());
  }
  return std::make_unique<ConstantOffsets>(num_rows);
}

}  // namespace skelvan::columnar
