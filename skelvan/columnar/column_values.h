// ColumnValues<T>: the values of one column, one per value row, whatever
// codec stored them.
//
// Objects are immutable once built, may be read by any number of threads at
// once, and are held through std::shared_ptr<const ColumnValues<T>>. Value
// rows are numbered from 0 to num_vals() - 1; a row outside that range is
// outside the contract of every read (codec readers never read outside
// their bytes for one, but the value is unspecified).
//
// T is u64 (the stored images), i64, f64, bool, DateTime, u32, or an IPv6
// address (16 octets; its values are stored as u128 images). Range
// searches compare values in the order of their u64 images (for f64, -0.0
// below +0.0; see monotonic_mapping.h).
#ifndef SKELVAN_COLUMNAR_COLUMN_VALUES_H_
#define SKELVAN_COLUMNAR_COLUMN_VALUES_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

// An inclusive range of values [low, high]. An inverted range (low > high)
// selects nothing.
template <class T>
struct ValueRange {
  T low;
  T high;
};

// A half-open range of value rows [start, end).
struct RowRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

template <class T>
class ColumnValuesRange;

template <class T = uint64_t>
class ColumnValues {
 public:
  using value_type = T;

  virtual ~ColumnValues() = default;

  // The value of `row`. REQUIRES: row < num_vals().
  virtual T get_val(uint32_t row) const = 0;

  // output[i] = get_val(indexes[i]) for every i.
  // REQUIRES: indexes.size() == output.size() (checked: aborts otherwise).
  virtual void get_vals(std::span<const uint32_t> indexes, std::span<T> output) const;

  // The same, every result written as a present value.
  virtual void get_vals_opt(std::span<const uint32_t> indexes,
                            std::span<std::optional<T>> output) const;

  // output[i] = get_val(low 32 bits of start + i) for every i of output.
  virtual void get_range(uint64_t start, std::span<T> output) const;

  // Appends to `hits`, ascending, every row r with rows.start <= r <
  // min(rows.end, num_vals()) whose value lies in `range`. Callers hand in an
  // empty list: some implementations empty it first, others append.
  virtual void get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                           std::vector<uint32_t>& hits) const;

  // The smallest and largest stored value (for codec readers, those of the
  // column statistics; both 0 in the stored images for an empty column).
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;

  // The number of value rows.
  virtual uint32_t num_vals() const = 0;

  // The values of rows 0 to num_vals() - 1 in order, read in batches through
  // get_range. The range borrows this object and must not outlive it.
  ColumnValuesRange<T> iter() const;
};

// The operations that ColumnValues provides by default, written once over any
// column type `Col`. Implementations that know their own type (see
// ColumnValuesImpl) instantiate them over it, so that get_val is a direct,
// inlinable call instead of a virtual one.
namespace column_values_internal {

template <class Col, class T>
void get_vals(const Col& col, std::span<const uint32_t> indexes, std::span<T> output) {
  SKELVAN_CHECK(indexes.size() == output.size(),
                "get_vals: indexes and output have different lengths");
  const size_t groups = indexes.size() / 4;
  for (size_t k = 0; k < groups; ++k) {
    const size_t i = 4 * k;
    output[i] = col.get_val(indexes[i]);
    output[i + 1] = col.get_val(indexes[i + 1]);
    output[i + 2] = col.get_val(indexes[i + 2]);
    output[i + 3] = col.get_val(indexes[i + 3]);
  }
  for (size_t i = 4 * groups; i < indexes.size(); ++i) output[i] = col.get_val(indexes[i]);
}

template <class Col, class T>
void get_vals_opt(const Col& col, std::span<const uint32_t> indexes,
                  std::span<std::optional<T>> output) {
  SKELVAN_CHECK(indexes.size() == output.size(),
                "get_vals_opt: indexes and output have different lengths");
  const size_t groups = indexes.size() / 4;
  for (size_t k = 0; k < groups; ++k) {
    const size_t i = 4 * k;
    output[i] = col.get_val(indexes[i]);
    output[i + 1] = col.get_val(indexes[i + 1]);
    output[i + 2] = col.get_val(indexes[i + 2]);
    output[i + 3] = col.get_val(indexes[i + 3]);
  }
  for (size_t i = 4 * groups; i < indexes.size(); ++i) output[i] = col.get_val(indexes[i]);
}

template <class Col, class T>
void get_range(const Col& col, uint64_t start, std::span<T> output) {
  for (size_t i = 0; i < output.size(); ++i) {
    output[i] = col.get_val(static_cast<uint32_t>(start + i));
  }
}

// Compares in the order of the values' u64 images; every mapping is
// increasing, so for the arithmetic types that is the plain order except for
// doubles, where the image order puts -0.0 below +0.0 and NaNs outside.
template <class T>
bool value_in_range(const T& v, const ValueRange<T>& range) {
  if constexpr (MappableToU64<T>) {
    using Mapping = MonotonicallyMappableToU64<T>;
    const uint64_t image = Mapping::to_u64(v);
    return (Mapping::to_u64(range.low) <= image) & (image <= Mapping::to_u64(range.high));
  } else {
    return (range.low <= v) & (v <= range.high);
  }
}

// Visits rows.start .. min(rows.end, num_vals()) - 1 and appends the rows
// whose value lies in `range`; selects 32 rows at a time without a branch on
// the comparison.
template <class Col, class T>
void scan_value_range(const Col& col, ValueRange<T> range, RowRange rows,
                      std::vector<uint32_t>& hits) {
  const uint32_t end = std::min(rows.end, col.num_vals());
  uint32_t selected[32];
  for (uint32_t r = rows.start; r < end;) {
    const uint32_t n = std::min(32u, end - r);
    uint32_t k = 0;
    for (uint32_t j = 0; j < n; ++j) {
      selected[k] = r + j;
      k += static_cast<uint32_t>(value_in_range(col.get_val(r + j), range));
    }
    hits.insert(hits.end(), selected, selected + k);
    r += n;
  }
}

}  // namespace column_values_internal

// The base of implementations that know their concrete type `Derived`
// (declared final): every default operation calls Derived::get_val directly.
template <class Derived, class T>
class ColumnValuesImpl : public ColumnValues<T> {
 public:
  void get_vals(std::span<const uint32_t> indexes, std::span<T> output) const override {
    column_values_internal::get_vals(self(), indexes, output);
  }
  void get_vals_opt(std::span<const uint32_t> indexes,
                    std::span<std::optional<T>> output) const override {
    column_values_internal::get_vals_opt(self(), indexes, output);
  }
  void get_range(uint64_t start, std::span<T> output) const override {
    column_values_internal::get_range(self(), start, output);
  }
  void get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                   std::vector<uint32_t>& hits) const override {
    column_values_internal::scan_value_range(self(), range, rows, hits);
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// The values of a column in row order; an input range over T.
template <class T>
class ColumnValuesRange {
 public:
  class Iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    T operator*() const { return buffer_[pos_]; }
    Iterator& operator++() {
      ++row_;
      if (++pos_ == filled_ && row_ < end_) refill();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) { return it.row_ >= it.end_; }

   private:
    friend class ColumnValuesRange;
    static constexpr uint32_t kBatch = 64;

    Iterator(const ColumnValues<T>* column, uint32_t end) : column_(column), end_(end) {
      if (end_ > 0) refill();
    }
    void refill() {
      filled_ = std::min(kBatch, end_ - row_);
      column_->get_range(row_, std::span<T>(buffer_.data(), filled_));
      pos_ = 0;
    }

    const ColumnValues<T>* column_ = nullptr;  // the column read
    uint32_t row_ = 0;                         // row of the current value
    uint32_t end_ = 0;                         // one past the last row
    uint32_t pos_ = 0;                         // index of the current value in buffer_
    uint32_t filled_ = 0;                      // values in buffer_
    std::array<T, kBatch> buffer_{};           // values of rows row_ - pos_ onwards
  };

  explicit ColumnValuesRange(const ColumnValues<T>* column)
      : column_(column), num_rows_(column->num_vals()) {}

  Iterator begin() const { return Iterator(column_, num_rows_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const ColumnValues<T>* column_;  // borrowed
  uint32_t num_rows_;              // num_vals() when the range was made
};

// Definitions of the defaults.

template <class T>
void ColumnValues<T>::get_vals(std::span<const uint32_t> indexes, std::span<T> output) const {
  column_values_internal::get_vals(*this, indexes, output);
}

template <class T>
void ColumnValues<T>::get_vals_opt(std::span<const uint32_t> indexes,
                                   std::span<std::optional<T>> output) const {
  column_values_internal::get_vals_opt(*this, indexes, output);
}

template <class T>
void ColumnValues<T>::get_range(uint64_t start, std::span<T> output) const {
  column_values_internal::get_range(*this, start, output);
}

template <class T>
void ColumnValues<T>::get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                                  std::vector<uint32_t>& hits) const {
  column_values_internal::scan_value_range(*this, range, rows, hits);
}

template <class T>
ColumnValuesRange<T> ColumnValues<T>::iter() const {
  return ColumnValuesRange<T>(this);
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_VALUES_H_
