/*
 * Formats a LenientError as one line of debug text, quoting its message.
 */
#include "skelvan/query_grammar/lenient_error.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::query_grammar {

std::string LenientError::debug_string() const {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("LenientError {{ position: {}, message: {} }}", position,
                     debug_quoted(message));
}

}  // namespace skelvan::query_grammar
