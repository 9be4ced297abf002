// What a query literal becomes under a JSON-field path, and the column name
// of a JSON path in the columnar store.
#ifndef SKELVAN_DOCUMENT_JSON_UTILS_H_
#define SKELVAN_DOCUMENT_JSON_UTILS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/document/json_term_writer.h"
#include "skelvan/schema/term.h"
#include "skelvan/tokenizer/text_analyzer.h"

namespace skelvan::document {

// The typed reading of `literal`, the first that takes the whole text:
//   1. an RFC 3339 date-time with offset ("Z" or +hh:mm/-hh:mm) at an
//      instant a DateTime holds -> 'd', truncated toward zero to seconds;
//   2. an optional + or -, then decimal digits, within i64 -> 'i';
//   3. an optional +, then decimal digits, within u64 -> 'u';
//   4. a decimal float (optional sign, digits with optional fraction and
//      exponent) or inf, infinity, nan in any case -> 'f';
//   5. exactly "true" or "false" -> 'o'.
// On success the writer's path is closed with that code, the 8 value bytes
// follow (as in a term of that type), and a copy of the whole term is
// returned. Otherwise nothing is returned and the term is left as it was.
// So 5 is i, 2^63 is u, 2^64 and 1.0 are f, -0 is i 0, True has no reading.
std::optional<schema::Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer,
                                                               std::string_view literal);

// The text reading of `text`: the path closed with 's', then one term per
// token of `analyzer`'s stream over `text`, in stream order, each with the
// token's position; empty when the analyzer yields no token.
std::vector<std::pair<uint64_t, schema::Term>> set_string_and_get_terms(
    JsonTermWriter& writer, std::string_view text, tokenizer::TextAnalyzer& analyzer);

// The name of the column holding the values at `json_path` of the JSON field
// `field_name`: the field name as it is, then byte 1 and each segment of
// split_json_path(json_path), dots inside segments written as byte 1 when
// `expand_dots`. No end-of-path byte, no type code. Example: field
// attributes, path color\.dark: "attributes\x01color.dark" without
// expansion, "attributes\x01color\x01dark" with it. REQUIRES: a valid
// (non-empty) field name.
std::string encode_column_name(std::string_view field_name, std::string_view json_path,
                               bool expand_dots);

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_JSON_UTILS_H_
