// The problems the lenient query grammar reports instead of failing.
#ifndef SKELVAN_QUERY_GRAMMAR_LENIENT_ERROR_H_
#define SKELVAN_QUERY_GRAMMAR_LENIENT_ERROR_H_

#include <cstddef>
#include <string>

namespace skelvan::query_grammar {

// One problem met while parsing a query text.
struct LenientError {
  // Byte offset from the start of the text; the text's length means its end.
  size_t position = 0;
  std::string message;

  // `LenientError { position: 3, message: "missing space" }`.
  std::string debug_string() const;

  friend bool operator==(const LenientError&, const LenientError&) = default;
};

// A problem as the productions record it: located by how many bytes of the
// whole text remain at that point, so a production needs only the rest of
// the text. The entry point turns it into a LenientError.
struct LenientErrorInternal {
  size_t remaining = 0;
  std::string message;

  friend bool operator==(const LenientErrorInternal&, const LenientErrorInternal&) = default;
};

// The messages, exactly as reported.
inline constexpr const char* kExpectedWord = "expected word";
inline constexpr const char* kMissingDoubleQuote = "missing delimiter \\\"";
inline constexpr const char* kMissingSingleQuote = "missing delimiter \\'";
inline constexpr const char* kMissingSpace = "missing space";
inline constexpr const char* kMissingBracket = "missing ]";
inline constexpr const char* kMissingGroupParen = "missing )";
inline constexpr const char* kExpectedParen = "expected ')'";
inline constexpr const char* kMissingKeywordTo = "missing keyword TO";
inline constexpr const char* kMissingRangeDelimiter = "missing range delimiter";
inline constexpr const char* kPossibleInvalidField = "parsed possible invalid field as term";
inline constexpr const char* kKeywordNotAsTerm = "parsed keyword NOT as term. It should be quoted";
inline constexpr const char* kOperatorBeforeTerm = "Found unexpeted boolean operator before term";
inline constexpr const char* kUnparsedEnd = "unparsed end of query";
// Parentheses and "NOT " nested deeper than the grammar descends; the rest
// of that leaf is read as plain text.
inline constexpr const char* kNestedTooDeep = "query nested too deeply";

}  // namespace skelvan::query_grammar

#endif  // SKELVAN_QUERY_GRAMMAR_LENIENT_ERROR_H_
