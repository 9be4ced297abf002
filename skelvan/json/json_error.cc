/*
 * Renders an error's message and position as text; the debug form passes the message through
 * debug_quoted, while the plain form inserts it unchanged.
 */
#include "skelvan/json/json_error.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::json {

std::string JsonError::to_string() const {
  return fmt::format("{} at line {} column {}", message_, at_.line, at_.column);
}

std::string JsonError::debug_string() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quoted(message_), at_.line,
                     at_.column);
}

}  // namespace skelvan::json
