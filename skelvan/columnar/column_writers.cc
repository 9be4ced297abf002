/*
 * Decides which number type a numerical column is written with. observe clears flags that start
 * true and are never set again here, so the order of values does not matter. Once force has
 * settled the type, the flags no longer count.
 */
#include "skelvan/columnar/column_writers.h"

#include <fmt/format.h>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

void NumericalColumnWriter::observe(const NumericalValue& value) {
  if (forced) {
    SKELVAN_CHECK(value.type() == forced_type,
                  fmt::format("Input type forbidden. This column has been forced to type {}, received {}",
                              numerical_type_name(forced_type), value.debug_string()));
    return;
  }
  switch (value.type()) {
    case NumericalType::kI64:
      if (value.as_i64() < 0) fits_u64 = false;
      break;
    case NumericalType::kU64:
      // 2^63 - 1 itself already clears the flag: the threshold is exclusive.
      if (value.as_u64() >= uint64_t{9'223'372'036'854'775'807}) fits_i64 = false;
      break;
    // Even a whole number such as 1.0 rules out both integer types.
    case NumericalType::kF64:
      fits_i64 = false;
      fits_u64 = false;
      break;
  }
}

void NumericalColumnWriter::force(NumericalType type) {
  bool accepted = false;
  if (forced) {
    // Forcing again passes just for the same type, whatever the flags say.
    accepted = forced_type == type;
  } else {
    switch (type) {
      case NumericalType::kI64:
        accepted = fits_i64;
        break;
      case NumericalType::kU64:
        accepted = fits_u64;
        break;
      case NumericalType::kF64:
        accepted = true;
        break;
    }
  }
  SKELVAN_CHECK(accepted, fmt::format("Cannot force a numerical column to type {}: its values exclude it",
                                      numerical_type_name(type)));
  forced = true;
  forced_type = type;
}

NumericalType NumericalColumnWriter::numerical_type() const {
  if (forced) return forced_type;
  // I64 is tried first, so a column without values, with both flags still true, becomes I64.
  if (fits_i64) return NumericalType::kI64;
  if (fits_u64) return NumericalType::kU64;
  return NumericalType::kF64;
}

}  // namespace skelvan::columnar
