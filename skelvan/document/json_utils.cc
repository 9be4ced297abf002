/*
 * Turns a query literal into terms under one JSON path, and a JSON path into a column name. A
 * literal is read as one typed value or as text, one term per token; both readings write into the
 * writer's single term buffer and hand out copies. Both close the path first, which drops what an
 * earlier reading wrote, so they can follow one another on the same writer.
 */
#include "skelvan/document/json_utils.h"

#include <array>

#include "skelvan/common/date_time.h"
#include "skelvan/common/json_path_writer.h"
#include "skelvan/common/number_text.h"
#include "skelvan/common/order_preserving.h"
#include "skelvan/schema/json_path.h"

namespace skelvan::document {

using schema::Term;
using schema::Type;

namespace {

std::optional<int64_t> read_date_seconds_nanos(std::string_view literal) {
  const auto parsed = common::parse_rfc3339(literal);
  if (!parsed) return std::nullopt;
  // An instant outside the nanosecond range is no date: the other readings
  // are tried.
  const auto instant = common::DateTime::from_utc(*parsed);
  if (!instant) return std::nullopt;
  // The fraction is dropped but the unit stays nanoseconds: 1.9 s after the epoch gives
  // 1,000,000,000.
  return instant->truncate(common::DateTimePrecision::kSeconds).into_timestamp_nanos();
}

// The typed reading of a literal: its type code and the u64 whose
// big-endian bytes are its value bytes.
std::optional<std::pair<Type, uint64_t>> typed_reading(std::string_view literal) {
  if (const auto nanos = read_date_seconds_nanos(literal)) {
    return std::pair(Type::kDate, i64_to_u64(*nanos));
  }
  // The order decides the code: 5 fits all three number types and must stop at i64, so u64 sees
  // only what i64 refuses, and f64 comes last because it takes integers too.
  if (const auto v = common::parse_i64(literal)) return std::pair(Type::kI64, i64_to_u64(*v));
  if (const auto v = common::parse_u64(literal)) return std::pair(Type::kU64, *v);
  if (const auto v = common::parse_f64(literal)) return std::pair(Type::kF64, f64_to_u64(*v));
  if (literal == "true") return std::pair(Type::kBool, uint64_t{1});
  if (literal == "false") return std::pair(Type::kBool, uint64_t{0});
  return std::nullopt;
}

}  // namespace

std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer,
                                                       std::string_view literal) {
  // Read before the writer is touched, so that a literal without a reading leaves the path open.
  const auto reading = typed_reading(literal);
  if (!reading) return std::nullopt;
  writer.close_path_and_set_type(reading->first);
  std::array<uint8_t, 8> value;
  // Most significant byte first: 258 becomes six zero bytes, then 1, 2.
  for (size_t i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(reading->second >> (56 - 8 * i));
  writer.term().append_bytes(value);
  return writer.term();
}

std::vector<std::pair<uint64_t, Term>> set_string_and_get_terms(JsonTermWriter& writer,
                                                                std::string_view text,
                                                                tokenizer::TextAnalyzer& analyzer) {
  writer.close_path_and_set_type(Type::kStr);
  Term& term = writer.term();
  // Measured after the close, so it covers the end-of-path byte and the type code: 3 for path a.
  const size_t path_and_type = term.serialized_value_bytes().size();
  std::vector<std::pair<uint64_t, Term>> terms;
  analyzer.token_stream(text).process([&](const tokenizer::Token& token) {
    // Without this cut the tokens red and Fox would give a second term redFox.
    term.truncate_value_bytes(path_and_type);
    term.append_bytes(token.text);
    terms.emplace_back(token.position, term);
  });
  return terms;
}

std::string encode_column_name(std::string_view field_name, std::string_view json_path,
                               bool expand_dots) {
  common::JsonPathWriter path;
  // The field name is taken whole: dots in it are never separators.
  path.push(field_name);
  path.set_expand_dots(expand_dots);
  // An empty path is one empty segment, so field f gives "f" and a trailing byte 1.
  for (const std::string& segment : schema::split_json_path(json_path)) path.push(segment);
  return std::string(path.as_str());
}

}  // namespace skelvan::document
