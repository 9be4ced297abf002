/*
 * Looks for a query's words in a line of text, in up to two analyzed forms. create() runs the
 * terms that are not negated through the raw chain and, when it is registered, the stemming chain.
 * matches() sends a line through the same chains, so both sides are folded alike before they are
 * compared; the raw pass comes first, and the first hit ends the search.
 */
#include "search/matcher.h"

#include <algorithm>

#include "search/locate.h"
#include "search/schema.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search::query {
namespace {

// Steps by the byte length decode_utf8 returns, so "é" counts once though it takes two bytes.
size_t character_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    char32_t c;
    at += skelvan::tokenizer::decode_utf8(text, at, c);
  }
  return count;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

}  // namespace

std::optional<Matcher> Matcher::create(std::span<const FreeTerm> terms,
                                       const skelvan::tokenizer::TokenizerManager& analyzers) {
  Matcher matcher(SearchSchema::analyzer(kRawAnalyzer), analyzers.get(kStemAnalyzer));
  const FreeTerm* last = nullptr;
  for (const FreeTerm& term : terms) {
    if (term.negated) continue;
    last = &term;
    for (std::string& token : locate::tokens(matcher.raw_, term.text)) {
      matcher.raw_tokens_.push_back(std::move(token));
    }
    if (!matcher.stem_) continue;
    for (std::string& token : locate::tokens(*matcher.stem_, term.text)) {
      matcher.stemmed_tokens_.push_back(std::move(token));
    }
  }
  if (matcher.raw_tokens_.empty() && matcher.stemmed_tokens_.empty()) return std::nullopt;
  // A token can only have come from a term that is not negated, so `last` is set once the check
  // above has passed.
  std::vector<std::string> last_tokens = locate::tokens(matcher.raw_, last->text);
  // A phrase such as "road map" gives two tokens and so no prefix; without the length test, "x"
  // would match "xylophone".
  if (last_tokens.size() == 1 && character_count(last_tokens.front()) >= 2) {
    matcher.prefix_ = std::move(last_tokens.front());
  }
  return matcher;
}

bool Matcher::matches(std::string_view text) {
  skelvan::tokenizer::BoxTokenStream words = raw_.token_stream(text);
  while (words.advance()) {
    if (matches_word(words.token().text)) return true;
  }
  if (!stem_) return false;
  skelvan::tokenizer::BoxTokenStream stems = stem_->token_stream(text);
  while (stems.advance()) {
    if (matches_stem(stems.token().text)) return true;
  }
  return false;
}

bool Matcher::matches_word(std::string_view word) const {
  return contains(raw_tokens_, word) || (prefix_ && word.starts_with(*prefix_));
}

bool Matcher::matches_stem(std::string_view stem) const { return contains(stemmed_tokens_, stem); }

}  // namespace velmo::search::query
