#include "skelvan/query/range_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::query {

RangeQuery RangeQuery::new_term_bounds(std::string field_name, schema::Type value_type,
                                       const Bound<schema::Term>& lower,
                                       const Bound<schema::Term>& upper) {
  const auto value_bytes = [](const schema::Term& term) {
    const auto bytes = term.serialized_value_bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  return RangeQuery(std::move(field_name), value_type, lower.map(value_bytes),
                    upper.map(value_bytes));
}

std::string RangeQuery::debug_string() const {
  const auto bytes_debug = [](const std::vector<uint8_t>& bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ", "));
  };
  return fmt::format(
      "RangeQuery {{ field: {}, value_type: {}, lower_bound: {}, upper_bound: {}, limit: {} }}",
      debug_quoted(field_), schema::debug_name(value_type_), lower_bound_.debug_string(bytes_debug),
      upper_bound_.debug_string(bytes_debug),
      limit_ ? fmt::format("Some({})", *limit_) : std::string("None"));
}

SkelvanResult<std::unique_ptr<Weight>> RangeQuery::weight(const ScoringContext& context) const {
  (void)context;
  return std::unexpected(not_executable_yet("RangeQuery"));
}

}  // namespace skelvan::query
