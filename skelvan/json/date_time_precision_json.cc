/*
 * Turns JSON values into date-time precisions, either strictly as a unit variant or, for buffered
 * values, by name or numeric index.
 */
#include "skelvan/json/date_time_precision_json.h"

namespace skelvan::json {

using common::DateTimePrecision;
using common::kDateTimePrecisionNames;

JsonResult<DateTimePrecision> read_date_time_precision(const JsonValue& value) {
  const JsonResult<size_t> index = read_unit_variant(value, kDateTimePrecisionNames);
  if (!index) return std::unexpected(index.error());
  // The cast requires kDateTimePrecisionNames to list the names in the order of the enumerator
  // values.
  return static_cast<DateTimePrecision>(*index);
}

JsonResult<DateTimePrecision> select_buffered_date_time_precision(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kUnsigned:
      // Checked before the cast, which would accept an index that has no enumerator: 3 passes, 4
      // is refused.
      if (value.unsigned_value() >= kDateTimePrecisionNames.size()) {
        return std::unexpected(invalid_value(value, "variant index 0 <= i < 4"));
      }
      return static_cast<DateTimePrecision>(value.unsigned_value());
    case JsonValue::Kind::kString:
      if (auto precision = common::date_time_precision_from_name(value.string_value())) {
        return *precision;
      }
      return std::unexpected(
          unknown_variant(value.string_value(), kDateTimePrecisionNames, value.end()));
    default:
      return std::unexpected(invalid_type(value, "variant identifier"));
  }
}

}  // namespace skelvan::json
