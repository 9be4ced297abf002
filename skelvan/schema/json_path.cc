/*
 * Splits a path in one pass, with a flag remembering that the previous character was an escaping
 * backslash.
 */
#include "skelvan/schema/json_path.h"

namespace skelvan::schema {

std::vector<std::string> split_json_path(std::string_view path) {
  // One empty segment to start with keeps back() valid.
  std::vector<std::string> segments(1);
  bool escaped = false;
  for (const char c : path) {
    if (escaped) {
      segments.back().push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.emplace_back();
    } else {
      segments.back().push_back(c);
    }
  }
  return segments;
}

}  // namespace skelvan::schema
