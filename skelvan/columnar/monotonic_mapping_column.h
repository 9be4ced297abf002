// MonotonicMappingColumn<C, M>: column values read through a mapping policy.
//
// Typed columns are codec readers (which hold u64 images) seen through the
// inverse of their type's mapping; u64 views and numeric coercions are shared
// typed columns seen through a further mapping. Because every policy used is
// increasing on the values it meets, minimum and maximum map directly and a
// range search passes its two bounds back through the policy's inverse to the
// inner values, which answer it in their own terms.
//
// C is the inner values: a codec reader held by value (its reads then compile
// into the mapping, with no virtual call between them) or a
// std::shared_ptr<const ColumnValues<M::In>>.
#ifndef SKELVAN_COLUMNAR_MONOTONIC_MAPPING_COLUMN_H_
#define SKELVAN_COLUMNAR_MONOTONIC_MAPPING_COLUMN_H_

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/monotonic_mapping.h"

namespace skelvan::columnar {

namespace column_values_internal {

template <class C>
struct InnerAccess {
  static const C& get(const C& c) { return c; }
};
template <class V>
struct InnerAccess<std::shared_ptr<V>> {
  static const V& get(const std::shared_ptr<V>& c) { return *c; }
};

}  // namespace column_values_internal

template <class C, class M>
class MonotonicMappingColumn final
    : public ColumnValuesImpl<MonotonicMappingColumn<C, M>, typename M::Out> {
 public:
  using In = typename M::In;
  using Out = typename M::Out;
  using Inner = std::remove_cvref_t<decltype(column_values_internal::InnerAccess<C>::get(
      std::declval<const C&>()))>;
  static_assert(std::is_base_of_v<ColumnValues<In>, Inner>,
                "the inner values must hold the mapping's input type");

  explicit MonotonicMappingColumn(C inner) : inner_(std::move(inner)) {}

  Out get_val(uint32_t row) const override { return M::map(inner().get_val(row)); }
  Out min_value() const override { return M::map(inner().min_value()); }
  Out max_value() const override { return M::map(inner().max_value()); }
  uint32_t num_vals() const override { return inner().num_vals(); }

  // The inner search over the bounds converted back; the adapter adds no
  // test of its own (an inverted range reaches the inner values as such).
  void get_row_ids_for_value_range(ValueRange<Out> range, RowRange rows,
                                   std::vector<uint32_t>& hits) const override {
    inner().get_row_ids_for_value_range(ValueRange<In>{M::inverse(range.low), M::inverse(range.high)},
                                        rows, hits);
  }

  // The wrapped values (for holders that need the codec reader itself).
  const Inner& inner() const { return column_values_internal::InnerAccess<C>::get(inner_); }

 private:
  C inner_;  // the values read through M
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MONOTONIC_MAPPING_COLUMN_H_
