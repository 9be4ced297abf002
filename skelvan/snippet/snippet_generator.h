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
#include "skelvan/tokenizer/text_analyzer.h"

namespace skelvan::snippet {

using scoring::Score;

// A stretch [start, end) of bytes.
struct ByteRange {
  size_t start;
  size_t end;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A passage of a document's text with the stretches that matched.
class Snippet {
 public:
  // The empty snippet: no passage, no ranges, no highlight marks.
  Snippet() = default;
  Snippet(std::string passage, std::vector<ByteRange> match_ranges)
      : passage_(std::move(passage)),
        match_ranges_(std::move(match_ranges)),
        highlight_prefix_("<b>"),
        highlight_postfix_("</b>") {}

  // The passage, a slice of the text as it stands.
  const std::string& passage() const { return passage_; }
  // The matched stretches, as byte offsets into passage(), in text order.
  std::span<const ByteRange> match_ranges() const { return match_ranges_; }
  // "<b>" and "</b>", empty for the empty snippet; nothing applies them.
  const std::string& highlight_prefix() const { return highlight_prefix_; }
  const std::string& highlight_postfix() const { return highlight_postfix_; }
  bool is_empty() const { return passage_.empty(); }

 private:
  std::string passage_;
  std::vector<ByteRange> match_ranges_;  // into passage_, ascending
  std::string highlight_prefix_;
  std::string highlight_postfix_;
};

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
};

}  // namespace skelvan::snippet

#endif  // SKELVAN_SNIPPET_SNIPPET_GENERATOR_H_
