/*
 * Renders date field options as one debug line, naming the precision; doubled braces print as
 * single ones.
 */
#include "skelvan/schema/date_options.h"

#include <fmt/format.h>

namespace skelvan::schema {

std::string DateOptions::debug_string() const {
  return fmt::format(
      "DateOptions {{ indexed: {}, fieldnorms: {}, fast: {}, stored: {}, precision: {} }}", indexed,
      fieldnorms, fast, stored, common::date_time_precision_debug_name(precision));
}

}  // namespace skelvan::schema
