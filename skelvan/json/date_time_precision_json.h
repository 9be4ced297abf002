// Reading a date field's precision (common::DateTimePrecision) from the
// schema's JSON. It is written as its name: "seconds", "milliseconds",
// "microseconds" or "nanoseconds" (common::date_time_precision_name).
#ifndef SKELVAN_JSON_DATE_TIME_PRECISION_JSON_H_
#define SKELVAN_JSON_DATE_TIME_PRECISION_JSON_H_

#include "skelvan/common/date_time.h"
#include "skelvan/json/json_read.h"

namespace skelvan::json {

// The precision a JSON value names, read as an enumeration without data
// (read_unit_variant): a string holding one of the names, matched exactly.
// Another name fails with the unknown-variant text listing the four.
JsonResult<common::DateTimePrecision> read_date_time_precision(const JsonValue& value);

// The variant selected by a value the schema reader buffered before reading
// it: an unsigned integer 0 to 3 selects by index (a larger one fails with
// the invalid-value text expecting "variant index 0 <= i < 4"); a string is
// matched against the names as above; any other kind fails with the
// invalid-type text expecting "variant identifier".
JsonResult<common::DateTimePrecision> select_buffered_date_time_precision(const JsonValue& value);

}  // namespace skelvan::json

#endif  // SKELVAN_JSON_DATE_TIME_PRECISION_JSON_H_
