/*
 * Renders an address as debug text; doubled braces print as single ones.
 */
#include "skelvan/error/doc_address.h"

#include <fmt/format.h>

namespace skelvan {

std::string DocAddress::debug_string() const {
  return fmt::format("DocAddress {{ segment_ord: {}, doc_id: {} }}", segment_ord, doc_id);
}

}  // namespace skelvan
