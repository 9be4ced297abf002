// MoreLikeThis: how to turn a document into a query for documents like it.
//
// The target's values are broken into terms with each field's own analysis
// (a text field's analyzer, a number's decimal text, a facet's path
// prefixes), counted across all fields (the same word in two fields is two
// terms), and filtered: noise words by length or stop list, terms too rare
// in the target, and terms too rare or too common in the index. The rest are
// ranked by count × idf, the idf that of BM25 over the live documents, and
// the best max_query_terms + 1 become SHOULD term clauses, each boosted in
// proportion to its score when a boost factor is set (the best gets exactly
// the factor).
//
// A freshly made MoreLikeThis has every optional setting absent and no stop
// words: nothing is filtered but empty tokens and terms the index lacks.
#ifndef SKELVAN_QUERY_MORE_LIKE_THIS_H_
#define SKELVAN_QUERY_MORE_LIKE_THIS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/core/searcher.h"
#include "skelvan/document/value.h"
#include "skelvan/error/doc_address.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/term.h"
#include "skelvan/scoring/score.h"

namespace skelvan::query {

// A field with the values to take its terms from, as a caller supplies them.
using FieldValues = std::pair<schema::Field, std::vector<document::OwnedValue>>;

// A candidate term and its score (count in the target × idf).
struct ScoreTerm {
  schema::Term term;
  scoring::Score score;
};

struct MoreLikeThis {
  std::optional<uint64_t> min_doc_frequency;   // rarer terms in the index are dropped
  std::optional<uint64_t> max_doc_frequency;   // commoner terms in the index are dropped
  std::optional<size_t> min_term_frequency;    // rarer terms in the target are dropped
  std::optional<size_t> max_query_terms;       // at most this many + 1 terms are kept
  std::optional<size_t> min_word_length;       // shorter tokens (bytes) are noise
  std::optional<size_t> max_word_length;       // longer tokens (bytes) are noise
  std::optional<scoring::Score> boost_factor;  // when set, clauses are boosted by score
  std::vector<std::string> stop_words;         // tokens equal to one are noise

  // The similar-terms query of the stored document at `address` (its values
  // grouped by field, fields ascending). Errors: an ordinal outside the
  // searcher (InvalidArgument), reading the document, and those of
  // retrieve_terms_from_doc_fields.
  SkelvanResult<BooleanQuery> query_with_document(const core::Searcher& searcher,
                                                  DocAddress address) const;
  // The similar-terms query of a caller's field values, fields as given.
  SkelvanResult<BooleanQuery> query_with_document_fields(const core::Searcher& searcher,
                                                         std::span<const FieldValues> fields) const;

  // The kept candidates of `fields` (in no particular order). Errors: no
  // field at all (InvalidArgument "Cannot create more like this query on
  // empty field values. The document may not have stored fields"); a value
  // of the wrong kind in a numeric or date field ("invalid value") or in a
  // facet field ("invalid field value"); a document frequency that cannot
  // be read. A field given without values is no error.
  SkelvanResult<std::vector<ScoreTerm>> retrieve_terms_from_doc_fields(
      const core::Searcher& searcher, std::span<const FieldValues> fields) const;
  // The same over values borrowed from a stored document.
  using BorrowedFieldValues = std::pair<schema::Field, std::vector<const document::OwnedValue*>>;
  SkelvanResult<std::vector<ScoreTerm>> retrieve_terms_from_doc_fields(
      const core::Searcher& searcher, std::span<const BorrowedFieldValues> fields) const;

  // SHOULD term clauses (documents only), best first; with a boost factor
  // each is boosted by factor × score / best score. No candidate: a query
  // without clauses, which matches nothing.
  BooleanQuery create_query(std::vector<ScoreTerm> candidates) const;

  // Whether a token (or a number's text) is too short, too long or a stop
  // word; an empty one always is.
  bool is_noise_word(std::string_view word) const;

  // "MoreLikeThis { min_doc_frequency: Some(1), ..., stop_words: [] }".
  std::string debug_string() const;
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_MORE_LIKE_THIS_H_
