/*
 * Renders an explanation tree as text by walking it depth first, every call appending to one
 * shared string.
 */
#include "skelvan/scoring/explanation.h"

#include <fmt/format.h>

namespace skelvan::scoring {

std::string Explanation::to_pretty_string() const {
  std::string out;
  render(0, out);
  return out;
}

void Explanation::render(int depth, std::string& out) const {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  // fmt writes a float in its shortest round-trip form, so 2.0f prints as 2.
  fmt::format_to(std::back_inserter(out), "{}{} = {}\n", indent, value_, description_);
  for (const std::string& text : context_) {
    fmt::format_to(std::back_inserter(out), "{}# {}\n", indent, text);
  }
  for (const Explanation& child : details_) child.render(depth + 1, out);
}

}  // namespace skelvan::scoring
