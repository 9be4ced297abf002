// Matcher: tells whether a line of a note holds the words of a query, so a
// hit can show the line, the paragraph and the highlight it was found by.
//
// A text matches when one of its words equals one of the query's words
// (without regard to case or accents), begins with the last word typed, or
// has the same English stem as one of the query's words: for 'beta alpha'
// the line "Alphabetical order" matches through the prefix "alpha".
#ifndef VELMO_SEARCH_MATCHER_H_
#define VELMO_SEARCH_MATCHER_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/query.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace velmo::search::query {

class Matcher {
 public:
  // The matcher of the terms that are not negated, with the stemming
  // analyzer registered in `analyzers` as "velmo_stem" (words are matched
  // without stems when there is none); none when those terms give no token.
  static std::optional<Matcher> create(std::span<const FreeTerm> terms,
                                       const skelvan::tokenizer::TokenizerManager& analyzers);

  // Whether `text` holds one of the words, a word beginning with the prefix,
  // or a word with one of the stems. Not thread-safe: the analyzers keep
  // their token in the matcher.
  bool matches(std::string_view text);

  // The same test a word at a time, for a caller that cuts a text into
  // words itself: a text matches when one of its "velmo_raw" words passes
  // matches_word or, with stems_words(), the "velmo_stem" stem of one of
  // them passes matches_stem.
  bool matches_word(std::string_view word) const;
  bool stems_words() const { return stem_.has_value(); }
  bool matches_stem(std::string_view stem) const;
  // The words, stems and prefix that matches_word and matches_stem look for.
  const std::vector<std::string>& words() const { return raw_tokens_; }
  const std::vector<std::string>& stems() const { return stemmed_tokens_; }
  const std::optional<std::string>& prefix() const { return prefix_; }

 private:
  Matcher(skelvan::tokenizer::TextAnalyzer raw,
          std::optional<skelvan::tokenizer::TextAnalyzer> stem)
      : raw_(std::move(raw)), stem_(std::move(stem)) {}

  skelvan::tokenizer::TextAnalyzer raw_;                  // the "velmo_raw" chain
  std::optional<skelvan::tokenizer::TextAnalyzer> stem_;  // "velmo_stem", when registered
  std::vector<std::string> raw_tokens_;                   // the words, folded, duplicates kept
  std::vector<std::string> stemmed_tokens_;               // their stems
  std::optional<std::string> prefix_;  // the last word, when it is one token of 2+ characters
};

}  // namespace velmo::search::query

#endif  // VELMO_SEARCH_MATCHER_H_
