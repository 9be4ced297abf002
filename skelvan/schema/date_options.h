// DateOptions: the options of date fields.
#ifndef SKELVAN_SCHEMA_DATE_OPTIONS_H_
#define SKELVAN_SCHEMA_DATE_OPTIONS_H_

#include <string>

#include "skelvan/common/date_time.h"

namespace skelvan::schema {

using common::DateTimePrecision;

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;  // only when also indexed
  bool fast = false;
  bool stored = false;
  // How finely the field's fast column keeps values; terms always hold
  // whole seconds.
  DateTimePrecision precision = DateTimePrecision::kSeconds;

  // DateOptions { indexed: true, fieldnorms: false, fast: true, stored: true, precision: Seconds }.
  std::string debug_string() const;

  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_DATE_OPTIONS_H_
