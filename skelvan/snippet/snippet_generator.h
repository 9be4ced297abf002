// SnippetGenerator: the passage of a hit's text that best shows why it
// matched, with the matched words marked.
//
//   auto generator = SnippetGenerator::create(searcher, query, body);
//   generator->set_fragment_limit(220);
//   Snippet snippet = generator->snippet_from_doc(stored_note);
//   // snippet.passage(), snippet.match_ranges()
//
// The text is cut into fragments of at most fragment_limit bytes (150 by
// default; longer only when a single token is longer), each starting at a
// token; a fragment is worth the sum of the scores of the query's terms it
// holds, a term scoring 1 / (doc_freq + 1), so rarer words weigh more. The
// best fragment wins, the earliest among equals. Fragments start and end on
// token boundaries, so a passage never cuts a character in two.
//
// The document's tokens are compared, lower-cased, with the query's term
// texts, which the query parser analysed with the field's own analyzer.
// Offsets are bytes of the UTF-8 text; callers that need other units (the
// front end counts UTF-16) convert them. The passage is the text as it
// stands: nothing is escaped, and the highlight marks are only carried.
#ifndef SKELVAN_SNIPPET_SNIPPET_GENERATOR_H_
#define SKELVAN_SNIPPET_SNIPPET_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/core/searcher.h"
#include "skelvan/document/document.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/query.h"
#include "skelvan/schema/field.h"
#include "skelvan/scoring/score.h"
#include "skelvan/snippet/snippet.h"
#include "skelvan/tokenizer/text_analyzer.h"

namespace skelvan::snippet {

// Made for one query and one field; its snippets are cut with the field's
// analyzer, which a generator holds alone: one thread uses a generator at a
// time.
class SnippetGenerator {
 public:
  static constexpr size_t kDefaultFragmentLimit = 150;

  // A generator of `field`'s snippets for `query`: the text terms of the
  // field that the query needs (others, and terms no document holds, never
  // highlight), each scored 1 / (doc_freq + 1) over `searcher`. Errors: the
  // searcher's doc_freq error, and Index::tokenizer_for_field's for a field
  // without an analyzer. A term of an invalid type code stops the program
  // ("The term has an invalid type code").
  static SkelvanResult<SnippetGenerator> create(const core::Searcher& searcher,
                                                const query::Query& query, schema::Field field);

  // The longest passage later snippets cut, in bytes of the text.
  void set_fragment_limit(size_t limit) { fragment_limit_ = limit; }
  size_t fragment_limit() const { return fragment_limit_; }

  // The best passage of `text`: the empty snippet when no token of the text
  // is one of the query's terms.
  Snippet snippet(std::string_view text);

  // The snippet of the field's text values of `document`, joined by one
  // space in document order, white space trimmed from both ends; the
  // offsets refer to that joined text.
  Snippet snippet_from_doc(const document::SkelvanDocument& document);

  // The score of a token of the field's analyzer: its text's lower-cased
  // form's term score, 0 when it is no term of the query. Snippets add
  // these up per fragment (see FragmentPicker).
  Score term_score(std::string_view token_text);

  // Each term text with its score.
  const std::map<std::string, Score, std::less<>>& term_scores() const { return term_scores_; }

 private:
  SnippetGenerator(std::map<std::string, Score, std::less<>> term_scores,
                   tokenizer::TextAnalyzer analyzer, schema::Field field)
      : term_scores_(std::move(term_scores)), analyzer_(std::move(analyzer)), field_(field) {}

  std::map<std::string, Score, std::less<>> term_scores_;  // term text -> 1 / (doc_freq + 1)
  tokenizer::TextAnalyzer analyzer_;                       // the field's
  schema::Field field_;                                    // whose snippets these are
  size_t fragment_limit_ = kDefaultFragmentLimit;          // bytes
  std::string lowered_;  // term_score's buffer, kept to spare an allocation per token
};

}  // namespace skelvan::snippet

#endif  // SKELVAN_SNIPPET_SNIPPET_GENERATOR_H_
