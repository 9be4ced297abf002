/*
 * Looks up a type's diagnostic text by its stored code, so kNames must keep the enumerator order.
 */
#include "skelvan/columnar/column_type.h"

#include <array>

namespace skelvan::columnar {

std::string_view column_type_name(ColumnType type) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime"};
  return kNames[column_type_code(type)];
}

}  // namespace skelvan::columnar
