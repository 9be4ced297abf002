// QueryParserError: one problem the query parser met while reading a query.
// The parser never fails: it builds what it can and lists these beside the
// query, in the order it met them.
#ifndef SKELVAN_QUERY_QUERY_PARSER_ERROR_H_
#define SKELVAN_QUERY_QUERY_PARSER_ERROR_H_

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "skelvan/common/base64.h"
#include "skelvan/common/number_text.h"
#include "skelvan/schema/facet.h"

namespace skelvan::query {

// Why a text is not a date-time.
enum class DateErrorKind : uint8_t {
  kInvalidFormat,  // not an RFC 3339 date-time with offset
  kOutOfRange,     // a date-time, but outside the instants a date holds
};

class QueryParserError {
 public:
  // The variants, in their fixed order.
  enum class Kind : uint8_t {
    kSyntaxError,
    kUnsupportedQuery,
    kFieldDoesNotExist,
    kExpectedInt,
    kExpectedBase64,
    kExpectedFloat,
    kExpectedBool,
    kAllButQueryForbidden,
    kNoDefaultFieldDeclared,
    kFieldNotIndexed,
    kFieldDoesNotHavePositionsIndexed,
    kPhrasePrefixRequiresAtLeastTwoTerms,
    kUnknownTokenizer,
    kRangeMustNotHavePhrase,
    kDateFormatError,
    kFacetFormatError,
    kIpFormatError,
  };

  // "{message} at position {position}" from the grammar.
  static QueryParserError syntax_error(std::string text);
  static QueryParserError unsupported_query(std::string text);
  static QueryParserError field_does_not_exist(std::string field_name);
  static QueryParserError expected_int(common::IntErrorKind kind);
  static QueryParserError expected_base64(common::Base64Error error);
  static QueryParserError expected_float(common::FloatErrorKind kind);
  static QueryParserError expected_bool();
  static QueryParserError all_but_query_forbidden();
  static QueryParserError no_default_field_declared();
  static QueryParserError field_not_indexed(std::string field_name);
  static QueryParserError field_does_not_have_positions_indexed(std::string field_name);
  static QueryParserError phrase_prefix_requires_at_least_two_terms(std::string phrase,
                                                                    std::string tokenizer);
  static QueryParserError unknown_tokenizer(std::string tokenizer, std::string field);
  static QueryParserError range_must_not_have_phrase();
  static QueryParserError date_format_error(DateErrorKind kind);
  static QueryParserError facet_format_error(schema::FacetParseError error);
  static QueryParserError ip_format_error();

  Kind kind() const { return kind_; }

  // The text of the variants that carry one (syntax, unsupported query, the
  // field-name variants); the phrase or the tokenizer of the two structure
  // variants' first member. Empty for the others.
  const std::string& text() const { return text_; }
  // The second member of the structure variants (tokenizer, field); empty
  // for the others.
  const std::string& second_text() const { return second_text_; }

  // The variant's name, its payload in parentheses for the tuple variants
  // and its named members in braces for the two structure ones:
  //   SyntaxError("missing space at position 3"), FieldNotIndexed("title"),
  //   ExpectedInt(PosOverflow), ExpectedBase64(InvalidByte(3, 33)),
  //   ExpectedBool(ParseBoolError), IpFormatError(AddrParseError(Ip)),
  //   FacetFormatError(FacetParseError("work")), AllButQueryForbidden,
  //   UnknownTokenizer { tokenizer: "x", field: "title" }.
  std::string debug_string() const;

  friend bool operator==(const QueryParserError&, const QueryParserError&) = default;

 private:
  using Payload = std::variant<std::monostate, common::IntErrorKind, common::FloatErrorKind,
                               common::Base64Error, DateErrorKind, schema::FacetParseError>;

  explicit QueryParserError(Kind kind, std::string text = {}, std::string second_text = {},
                            Payload payload = {})
      : kind_(kind),
        text_(std::move(text)),
        second_text_(std::move(second_text)),
        payload_(std::move(payload)) {}

  Kind kind_;
  std::string text_;         // the first text member, when the variant has one
  std::string second_text_;  // the second member of a structure variant
  Payload payload_;          // the failure of a value reader
};

// "[SyntaxError(\"...\"), AllButQueryForbidden]".
std::string query_parser_errors_debug(std::span<const QueryParserError> errors);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_QUERY_PARSER_ERROR_H_
