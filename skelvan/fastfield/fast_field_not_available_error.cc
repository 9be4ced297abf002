/*
 * Formats the error's message; debug_quoted adds its own double quotes inside the template's
 * single ones.
 */
#include "skelvan/fastfield/fast_field_not_available_error.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::fastfield {

std::string FastFieldNotAvailableError::to_string() const {
  return fmt::format("Fast field not available: '{}'", debug_quoted(field_name_));
}

}  // namespace skelvan::fastfield
