// Dotted paths into JSON fields, as people write them (attributes.color).
#ifndef SKELVAN_SCHEMA_JSON_PATH_H_
#define SKELVAN_SCHEMA_JSON_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace skelvan::schema {

// Splits a path at its unescaped dots. A backslash is dropped and makes the
// next character part of the segment whatever it is (backslash-dot is a dot
// inside a segment, two backslashes are one); a backslash at the very end is
// dropped. The last segment is kept even when empty, so the result is never
// empty: "" gives [""], "a." gives ["a", ""], "a\.b" gives ["a.b"].
std::vector<std::string> split_json_path(std::string_view path);

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_JSON_PATH_H_
