// RangeQuery: the documents holding, in one named field, a value between a
// lower and an upper bound, every match scoring the same constant (its
// boost). The bounds are kept as the value bytes of terms of the field's
// type (a term's bytes after its 5-byte header), which sort as the values
// do: 8 big-endian bytes of the order-preserving u64 image for U64, I64,
// F64, Bool and Date, the UTF-8 text for Str, 16 big-endian bytes for IpAddr.
//
// Two ways to answer, chosen per query when the weight is built:
//   - a fast numeric, date, bool or IP field: its fast-field column is
//     filtered window by window (range_doc_set.h), postings untouched;
//   - any other field (text, facets, bytes, JSON, or not fast): the terms
//     of the dictionary between the bounds are walked and the documents of
//     their postings gathered into a bit set.
#ifndef SKELVAN_QUERY_RANGE_QUERY_H_
#define SKELVAN_QUERY_RANGE_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/query/bound.h"
#include "skelvan/query/query.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

class RangeQuery final : public Query {
 public:
  using ValueBound = Bound<std::vector<uint8_t>>;

  // The signed values of `field_name` in [start, end). The upper end is
  // always excluded: a caller that wants no upper limit passes the largest
  // i64, which is itself left out.
  static RangeQuery new_i64(std::string field_name, int64_t start, int64_t end);
  // The same over bounds of any kind.
  static RangeQuery new_i64_bounds(std::string field_name, const Bound<int64_t>& lower,
                                   const Bound<int64_t>& upper);
  // The texts of `field_name` between the bounds, compared byte-wise.
  static RangeQuery new_str_bounds(std::string field_name, const Bound<std::string>& lower,
                                   const Bound<std::string>& upper);
  // The range of `field_name` with bounds given as terms of `value_type`;
  // each bound keeps its term's value bytes. The terms' field is not checked
  // against the name.
  static RangeQuery new_term_bounds(std::string field_name, schema::Type value_type,
                                    const Bound<schema::Term>& lower,
                                    const Bound<schema::Term>& upper);

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  // "RangeQuery { field: \"year\", value_type: U64, lower_bound: Included([0,
  // ...]), upper_bound: Unbounded, limit: None }".
  std::string debug_string() const override;
  // The weight of the path the field's schema entry chooses; the same with
  // scoring on or off. Errors: an unknown field (FieldNotFound); a field of
  // another type than the bounds (SchemaError "Create a range query of the
  // type I64, when the field given was of type U64"); on a fast IP field, a
  // bound of other than 16 bytes (InvalidArgument "IP address range bound
  // must be 16 bytes, found 3"); on the other fast fields, a bound of fewer
  // than 8 bytes (InvalidArgument).
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;

  const std::string& field() const { return field_; }
  schema::Type value_type() const { return value_type_; }
  const ValueBound& lower_bound() const { return lower_bound_; }
  const ValueBound& upper_bound() const { return upper_bound_; }
  const std::optional<uint64_t>& limit() const { return limit_; }
  // Expands at most `limit` dictionary terms per segment, the first in byte
  // order (a text range only; fast fields are filtered whole).
  void set_limit(uint64_t limit) { limit_ = limit; }

 private:
  RangeQuery(std::string field, schema::Type value_type, ValueBound lower, ValueBound upper)
      : field_(std::move(field)),
        value_type_(value_type),
        lower_bound_(std::move(lower)),
        upper_bound_(std::move(upper)) {}

  std::string field_;              // resolved against the schema when searched
  schema::Type value_type_;        // the type the bounds are encoded in
  ValueBound lower_bound_;         // value bytes of the lower term
  ValueBound upper_bound_;         // value bytes of the upper term
  std::optional<uint64_t> limit_;  // most dictionary terms expanded
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_RANGE_QUERY_H_
