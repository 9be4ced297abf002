/*
 * Turns a query's terms for one field into scores, then runs a text through that field's analyzer
 * and hands each token with its score to a FragmentPicker, which chooses the passage. The score
 * table is filled once in create and only read afterwards. Scoring a token overwrites the member
 * buffer lowered_, so calls on one generator must not overlap.
 */
#include "skelvan/snippet/snippet_generator.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "skelvan/common/utf8.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/snippet/fragment_picker.h"
#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/unicode.h"

namespace skelvan::snippet {

namespace {

using schema::Type;

// The text of `term` when it can highlight: a text term whose bytes are
// UTF-8. Terms of the other value types never match a token; an invalid
// type code is a fault of the query's maker and stops the program.
std::optional<std::string_view> highlightable_text(const schema::Term& term) {
  if (term.typ() != Type::kStr) return std::nullopt;
  const std::span<const uint8_t> bytes = term.serialized_value_bytes();
  if (!common::is_valid_utf8(bytes)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

SkelvanResult<SnippetGenerator> SnippetGenerator::create(const core::Searcher& searcher,
                                                         const query::Query& query,
                                                         schema::Field field) {
  // The set drops repeated terms, so a term used twice in the query costs one doc_freq lookup and
  // counts once.
  std::set<schema::Term> terms;
  query.query_terms([&](const schema::Term& term, bool /*needs_positions*/) {
    if (term.field() == field) terms.insert(term);
  });
  // The transparent comparator lets term_score search with a string_view, without building a
  // string for each token.
  std::map<std::string, Score, std::less<>> term_scores;
  for (const schema::Term& term : terms) {
    const std::optional<std::string_view> text = highlightable_text(term);
    if (!text) continue;
    SkelvanResult<uint64_t> doc_freq = searcher.doc_freq(term);
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    // A term found in no document is left out; if that empties the table, snippet returns early.
    if (*doc_freq == 0) continue;
    // Rarer terms weigh more: a term in 1 document scores 0.5, one in 9 documents 0.1.
    term_scores.emplace(*text, 1.0f / (static_cast<Score>(*doc_freq) + 1.0f));
  }
  SkelvanResult<tokenizer::TextAnalyzer> analyzer = searcher.index().tokenizer_for_field(field);
  if (!analyzer) return std::unexpected(std::move(analyzer.error()));
  return SnippetGenerator(std::move(term_scores), std::move(*analyzer), field);
}

Score SnippetGenerator::term_score(std::string_view token_text) {
  // Both branches leave the lowercased token in lowered_; the ASCII one avoids Unicode case
  // mapping.
  if (tokenizer::is_ascii(token_text)) {
    lowered_.assign(token_text);
    tokenizer::ascii_lowercase_in_place(lowered_);
  } else {
    tokenizer::to_lowercase_unicode(token_text, lowered_);
  }
  const auto found = term_scores_.find(std::string_view(lowered_));
  return found == term_scores_.end() ? 0.0f : found->second;
}

Snippet SnippetGenerator::snippet(std::string_view text) {
  // Without scores no fragment could beat zero, so the text need not be analysed.
  if (term_scores_.empty()) return Snippet();
  FragmentPicker picker(text, fragment_limit_);
  tokenizer::BoxTokenStream stream = analyzer_.token_stream(text);
  while (stream.advance()) {
    const tokenizer::Token& token = stream.token();
    picker.add(token.offset_from, token.offset_to, term_score(token.text));
  }
  return std::move(picker).finish();
}

Snippet SnippetGenerator::snippet_from_doc(const document::SkelvanDocument& document) {
  std::string joined;
  for (const document::FieldValue& value : document.field_values()) {
    if (value.field() != field_ || value.value().kind() != document::OwnedValue::Kind::kStr) {
      continue;
    }
    // The space keeps the last word of one value from merging with the first of the next: "ab" and
    // "cd" give " ab cd", and the leading space is trimmed below.
    joined.push_back(' ');
    joined.append(value.value().as_str());
  }
  // The picker copies the chosen passage into its own string, so the snippet does not depend on
  // joined. Its ranges count from the start of that passage, not from any single field value.
  return snippet(tokenizer::trim_white_space(joined));
}

}  // namespace skelvan::snippet
