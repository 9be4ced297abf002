// The terms of JSON-field values: each leaf of an object is indexed under
// its path, a text leaf token by token with the JSON field's analyzer, any
// other leaf as one typed value.
//
// The key of a leaf's term (postings/indexing_context.h) holds the path's
// id in the segment, then the leaf's type code and value:
//   text      's', each token                 (positions go on per path)
//   unsigned  'u', u64 big-endian (also when it would fit a signed integer)
//   signed    'i', sign bit flipped, big-endian
//   float     'f', the order-keeping image (common/order_preserving.h)
//   bool      'o', 0 or 1 as u64
//   date      'd', nanoseconds truncated toward zero to whole seconds, as 'i'
// Paths are the object keys from the field's object down, joined by the
// byte 1 (common/json_path_writer.h); an array's elements share its path;
// null adds nothing.
//
// Facets, bytes, IP addresses and pre-tokenized texts have no JSON form:
// check_json_field_value refuses a document holding one, before anything of
// it is recorded.
#ifndef SKELVAN_INDEXER_INDEX_JSON_VALUES_H_
#define SKELVAN_INDEXER_INDEX_JSON_VALUES_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "skelvan/common/json_path_writer.h"
#include "skelvan/document/value.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/postings/indexing_context.h"
#include "skelvan/postings/postings_writer.h"
#include "skelvan/schema/term.h"
#include "skelvan/tokenizer/text_analyzer.h"

namespace skelvan::indexer {

// Arrays and objects may be nested this deep in a document's values (the
// outermost being at depth 1): what the document store can write back.
inline constexpr size_t kMaxValueDepth = 256;

// Why `value`, a value of the JSON field `field_name`, cannot be indexed, or
// nothing. SchemaError: a value that is not an object ("Expected a Json for
// field "name""), a leaf without a JSON form ("Facet support in dynamic
// fields is not yet implemented (field "name")", likewise "Bytes", "IP
// address", "Pre-tokenized string"), arrays and objects nested deeper than
// kMaxValueDepth.
SkelvanResult<void> check_json_field_value(std::string_view field_name,
                                           const document::OwnedValue& value);

// The same checks but the first: whether `value` holds a leaf without a
// JSON form or is nested too deep (for a JSON field kept only as fast
// columns, which takes any value).
SkelvanResult<void> check_json_leaves(std::string_view field_name,
                                      const document::OwnedValue& value);

// What indexing a JSON field writes with, borrowed for one field's values.
struct JsonFieldIndexer {
  postings::IndexingContext& context;
  postings::PostingsWriter& postings_writer;  // the field's
  tokenizer::TextAnalyzer& analyzer;          // the field's text analyzer
  common::JsonPathWriter& path_writer;        // reused for every value
  schema::Term& term;                         // holds the field's header ('j')
};

// Indexes `values`, the values of one JSON field in document `doc`, in
// order; text at one path continues the positions of the text before it at
// that path. `expand_dots` splits object keys at their dots. REQUIRES: every
// value passed check_json_field_value.
void index_json_values(uint32_t doc, std::span<const document::OwnedValue* const> values,
                       bool expand_dots, const JsonFieldIndexer& indexer);

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_INDEX_JSON_VALUES_H_
