/*
 * Builds parser problems through one named factory per kind and renders them as text. The
 * constructor is private, so the factories are what pair a kind with the members it carries: texts
 * go to text_ and second_text_, and the failure of a value reader goes to the payload variant.
 * debug_string() relies on that pairing, since it picks the payload alternative from the kind
 * alone. The list renderer at the end joins these single renderings, and the parser's tests
 * compare its output character for character.
 */
#include "skelvan/query/query_parser_error.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::query {

using Kind = QueryParserError::Kind;

// The factories take strings by value and move them in, so a temporary passed by the caller is not
// copied.
QueryParserError QueryParserError::syntax_error(std::string text) {
  return QueryParserError(Kind::kSyntaxError, std::move(text));
}
QueryParserError QueryParserError::unsupported_query(std::string text) {
  return QueryParserError(Kind::kUnsupportedQuery, std::move(text));
}
QueryParserError QueryParserError::field_does_not_exist(std::string field_name) {
  return QueryParserError(Kind::kFieldDoesNotExist, std::move(field_name));
}
// The empty braces skip both texts to reach the payload parameter. The argument's type selects the
// variant alternative, here IntErrorKind.
QueryParserError QueryParserError::expected_int(common::IntErrorKind kind) {
  return QueryParserError(Kind::kExpectedInt, {}, {}, kind);
}
QueryParserError QueryParserError::expected_base64(common::Base64Error error) {
  return QueryParserError(Kind::kExpectedBase64, {}, {}, error);
}
QueryParserError QueryParserError::expected_float(common::FloatErrorKind kind) {
  return QueryParserError(Kind::kExpectedFloat, {}, {}, kind);
}
QueryParserError QueryParserError::expected_bool() { return QueryParserError(Kind::kExpectedBool); }
QueryParserError QueryParserError::all_but_query_forbidden() {
  return QueryParserError(Kind::kAllButQueryForbidden);
}
QueryParserError QueryParserError::no_default_field_declared() {
  return QueryParserError(Kind::kNoDefaultFieldDeclared);
}
QueryParserError QueryParserError::field_not_indexed(std::string field_name) {
  return QueryParserError(Kind::kFieldNotIndexed, std::move(field_name));
}
QueryParserError QueryParserError::field_does_not_have_positions_indexed(std::string field_name) {
  return QueryParserError(Kind::kFieldDoesNotHavePositionsIndexed, std::move(field_name));
}
// The order matters: debug_string() prints the first text under the label phrase and the second
// under tokenizer.
QueryParserError QueryParserError::phrase_prefix_requires_at_least_two_terms(
    std::string phrase, std::string tokenizer) {
  return QueryParserError(Kind::kPhrasePrefixRequiresAtLeastTwoTerms, std::move(phrase),
                          std::move(tokenizer));
}
// Here the tokenizer is the first text, while in the phrase-prefix problem it is the second, so
// code that reads text() must look at kind() first.
QueryParserError QueryParserError::unknown_tokenizer(std::string tokenizer, std::string field) {
  return QueryParserError(Kind::kUnknownTokenizer, std::move(tokenizer), std::move(field));
}
QueryParserError QueryParserError::range_must_not_have_phrase() {
  return QueryParserError(Kind::kRangeMustNotHavePhrase);
}
QueryParserError QueryParserError::date_format_error(DateErrorKind kind) {
  return QueryParserError(Kind::kDateFormatError, {}, {}, kind);
}
QueryParserError QueryParserError::facet_format_error(schema::FacetParseError error) {
  return QueryParserError(Kind::kFacetFormatError, {}, {}, std::move(error));
}
QueryParserError QueryParserError::ip_format_error() {
  return QueryParserError(Kind::kIpFormatError);
}

// The switch has no default, so a compiler with switch warnings on can point at a kind added
// without a rendering. Each case may read only the alternative its own factory stored; std::get
// throws std::bad_variant_access on another.
std::string QueryParserError::debug_string() const {
  // Quotes inside a text come out escaped, so a message naming "big-cat" prints it as \"big-cat\".
  const auto quoted = [](const std::string& text) { return debug_quoted(text); };
  switch (kind_) {
    case Kind::kSyntaxError:
      return fmt::format("SyntaxError({})", quoted(text_));
    case Kind::kUnsupportedQuery:
      return fmt::format("UnsupportedQuery({})", quoted(text_));
    case Kind::kFieldDoesNotExist:
      return fmt::format("FieldDoesNotExist({})", quoted(text_));
    case Kind::kExpectedInt:
      return fmt::format("ExpectedInt({})",
                         common::int_error_name(std::get<common::IntErrorKind>(payload_)));
    case Kind::kExpectedBase64:
      return fmt::format("ExpectedBase64({})",
                         std::get<common::Base64Error>(payload_).debug_string());
    case Kind::kExpectedFloat:
      return fmt::format("ExpectedFloat({})",
                         common::float_error_name(std::get<common::FloatErrorKind>(payload_)));
    case Kind::kExpectedBool:
      return "ExpectedBool(ParseBoolError)";
    case Kind::kAllButQueryForbidden:
      return "AllButQueryForbidden";
    case Kind::kNoDefaultFieldDeclared:
      return "NoDefaultFieldDeclared";
    case Kind::kFieldNotIndexed:
      return fmt::format("FieldNotIndexed({})", quoted(text_));
    case Kind::kFieldDoesNotHavePositionsIndexed:
      return fmt::format("FieldDoesNotHavePositionsIndexed({})", quoted(text_));
    case Kind::kPhrasePrefixRequiresAtLeastTwoTerms:
      // Doubled braces are fmt's way to print a single one: the result reads
      // PhrasePrefixRequiresAtLeastTwoTerms { phrase: "cat", tokenizer: "default" }.
      return fmt::format("PhrasePrefixRequiresAtLeastTwoTerms {{ phrase: {}, tokenizer: {} }}",
                         quoted(text_), quoted(second_text_));
    case Kind::kUnknownTokenizer:
      return fmt::format("UnknownTokenizer {{ tokenizer: {}, field: {} }}", quoted(text_),
                         quoted(second_text_));
    case Kind::kRangeMustNotHavePhrase:
      return "RangeMustNotHavePhrase";
    case Kind::kDateFormatError:
      // The enum has two values, so the else branch stands for kOutOfRange; a third value would
      // need its own branch.
      return fmt::format("DateFormatError({})",
                         std::get<DateErrorKind>(payload_) == DateErrorKind::kInvalidFormat
                             ? "InvalidFormat"
                             : "OutOfRange");
    case Kind::kFacetFormatError:
      return fmt::format("FacetFormatError({})",
                         std::get<schema::FacetParseError>(payload_).debug_string());
    case Kind::kIpFormatError:
      return "IpFormatError(AddrParseError(Ip))";
  }
  // Reached only if kind_ holds a value outside the enum, since each case above returns.
  return "SyntaxError";
}

// Keeps the order of the span. No problems give "[]", one gives "[A]" and two give "[A, B]", as
// the separator is written before each element but the first.
std::string query_parser_errors_debug(std::span<const QueryParserError> errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += errors[i].debug_string();
  }
  out += ']';
  return out;
}

}  // namespace skelvan::query
