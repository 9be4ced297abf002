/*
 * Spends a budget of words over the terms in order, counted by the raw analyzer; the term that
 * overruns it is cut at a token's end offset and ends the walk.
 */
#include "search/word_cap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "search/schema.h"

namespace velmo::search::query {

CappedTerms cap_words(std::vector<FreeTerm> terms, size_t max_words) {
  skelvan::tokenizer::TextAnalyzer raw = SearchSchema::analyzer(kRawAnalyzer);
  CappedTerms capped;
  size_t left = max_words;
  for (FreeTerm& term : terms) {
    if (left == 0) {
      capped.cut = true;
      break;
    }
    size_t words = 0;
    uint64_t kept_end = 0;  // where the words that fit end in the term's text
    raw.token_stream(term.text).process([&](const skelvan::tokenizer::Token& token) {
      // Counting goes on past the budget, so that a term overrunning it differs from one that fits
      // exactly.
      if (++words <= left) kept_end = token.offset_to;
    });
    if (words > left) {
      term.text.resize(std::min<uint64_t>(kept_end, term.text.size()));
      capped.terms.push_back(std::move(term));
      capped.cut = true;
      break;
    }
    // Cannot wrap: `left` is at least 1 here and `words` at most `left`.
    left -= std::max<size_t>(words, 1);
    capped.terms.push_back(std::move(term));
  }
  return capped;
}

std::string word_cap_warning(size_t max_words) {
  return fmt::format("Only the first {} words were searched.", max_words);
}

}  // namespace velmo::search::query
