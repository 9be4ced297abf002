// RangeQuery: the documents holding, in one named field, a value between a
// lower and an upper bound. The bounds are kept as the value bytes of terms
// of the field's type (a term's bytes after its 5-byte header), which sort
// as the values do.
//
// Only the description is built so far: asking for a weight reports that
// range search cannot be executed yet.
#ifndef SKELVAN_QUERY_RANGE_QUERY_H_
#define SKELVAN_QUERY_RANGE_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skelvan/query/bound.h"
#include "skelvan/query/query.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

class RangeQuery final : public Query {
 public:
  using ValueBound = Bound<std::vector<uint8_t>>;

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
  // Fails: range search is not built yet (an InternalError).
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;

  const std::string& field() const { return field_; }
  schema::Type value_type() const { return value_type_; }
  const ValueBound& lower_bound() const { return lower_bound_; }
  const ValueBound& upper_bound() const { return upper_bound_; }
  const std::optional<uint64_t>& limit() const { return limit_; }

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
  std::optional<uint64_t> limit_;  // most dictionary terms expanded; none set here
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_RANGE_QUERY_H_
