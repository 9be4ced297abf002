/*
 * Makes changed copies of a JSON field's options and prints them for debugging.
 */
#include "skelvan/schema/json_object_options.h"

#include <fmt/format.h>

namespace skelvan::schema {

JsonObjectOptions JsonObjectOptions::set_indexing_options(
    TextFieldIndexing indexing_options) const {
  // Copying first carries the other options over and leaves the receiver untouched.
  JsonObjectOptions out = *this;
  out.indexing = std::move(indexing_options);
  return out;
}

std::string JsonObjectOptions::debug_string() const {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format(
      "JsonObjectOptions {{ stored: {}, indexing: {}, fast: {}, expand_dots_enabled: {} }}", stored,
      indexing ? "Some(" + indexing->debug_string() + ")" : "None", fast.debug_string(),
      expand_dots_enabled);
}

}  // namespace skelvan::schema
