/*
 * Prints each options record as its type name followed by its named flags, with bools shown as
 * true or false.
 */
#include "skelvan/schema/numeric_options.h"

#include <fmt/format.h>

namespace skelvan::schema {

std::string NumericOptions::debug_string() const {
  return fmt::format(
      "NumericOptions {{ indexed: {}, fieldnorms: {}, fast: {}, stored: {}, coerce: {} }}",
      indexed, fieldnorms, fast, stored, coerce);
}

std::string BytesOptions::debug_string() const {
  return fmt::format("BytesOptions {{ indexed: {}, fieldnorms: {}, fast: {}, stored: {} }}",
                     indexed, fieldnorms, fast, stored);
}

std::string IpAddrOptions::debug_string() const {
  // The arguments must stay in step with the names in the format: all are bools, so a swap would
  // still compile.
  return fmt::format("IpAddrOptions {{ fast: {}, stored: {}, indexed: {}, fieldnorms: {} }}", fast,
                     stored, indexed, fieldnorms);
}

std::string FacetOptions::debug_string() const {
  return fmt::format("FacetOptions {{ stored: {} }}", stored);
}

}  // namespace skelvan::schema
