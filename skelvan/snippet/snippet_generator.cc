#include "skelvan/snippet/snippet_generator.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "skelvan/common/utf8.h"
#include "skelvan/ownedbytes/check.h"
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

// A passage being built: [start, stop) of the text, its worth and the
// stretches it matched.
struct Fragment {
  size_t start = 0;
  size_t stop = 0;
  Score score = 0.0f;
  std::vector<ByteRange> ranges;

  void restart_at(size_t offset) {
    start = stop = offset;
    score = 0.0f;
    ranges.clear();
  }
};

}  // namespace

SkelvanResult<SnippetGenerator> SnippetGenerator::create(const core::Searcher& searcher,
                                                         const query::Query& query,
                                                         schema::Field field) {
  std::set<schema::Term> terms;
  query.query_terms([&](const schema::Term& term, bool /*needs_positions*/) {
    if (term.field() == field) terms.insert(term);
  });
  std::map<std::string, Score, std::less<>> term_scores;
  for (const schema::Term& term : terms) {
    const std::optional<std::string_view> text = highlightable_text(term);
    if (!text) continue;
    SkelvanResult<uint64_t> doc_freq = searcher.doc_freq(term);
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    if (*doc_freq == 0) continue;
    term_scores.emplace(*text, 1.0f / (static_cast<Score>(*doc_freq) + 1.0f));
  }
  SkelvanResult<tokenizer::TextAnalyzer> analyzer = searcher.index().tokenizer_for_field(field);
  if (!analyzer) return std::unexpected(std::move(analyzer.error()));
  return SnippetGenerator(std::move(term_scores), std::move(*analyzer), field);
}

Snippet SnippetGenerator::snippet(std::string_view text) {
  if (term_scores_.empty()) return Snippet();
  Fragment current;
  Fragment best;
  std::string lowered;
  const auto keep = [&](Fragment& fragment) {
    // Fragments come in text order: an equal score never displaces the
    // earlier one.
    if (fragment.score > 0.0f && fragment.score > best.score) std::swap(best, fragment);
  };
  tokenizer::BoxTokenStream stream = analyzer_.token_stream(text);
  while (stream.advance()) {
    const tokenizer::Token& token = stream.token();
    // Offsets are the analyzer's: clamp them to the text, and keep a token
    // that starts before its fragment (n-gram analyzers step back) from
    // reaching outside it.
    const size_t to = std::min<uint64_t>(token.offset_to, text.size());
    const size_t from = std::min<uint64_t>(token.offset_from, to);
    if (to > current.start && to - current.start > fragment_limit_) {
      keep(current);
      current.restart_at(from);
    }
    current.stop = std::max(current.stop, to);
    if (tokenizer::is_ascii(token.text)) {
      lowered.assign(token.text);
      tokenizer::ascii_lowercase_in_place(lowered);
    } else {
      tokenizer::to_lowercase_unicode(token.text, lowered);
    }
    const auto found = term_scores_.find(std::string_view(lowered));
    if (found == term_scores_.end()) continue;
    current.score += found->second;
    current.ranges.push_back(ByteRange{std::max(from, current.start), to});
  }
  keep(current);
  if (best.score <= 0.0f) return Snippet();
  for (ByteRange& range : best.ranges) {
    range.start -= best.start;
    range.end -= best.start;
  }
  return Snippet(std::string(text.substr(best.start, best.stop - best.start)),
                 std::move(best.ranges));
}

Snippet SnippetGenerator::snippet_from_doc(const document::SkelvanDocument& document) {
  std::string joined;
  for (const document::FieldValue& value : document.field_values()) {
    if (value.field() != field_ || value.value().kind() != document::OwnedValue::Kind::kStr) {
      continue;
    }
    joined.push_back(' ');
    joined.append(value.value().as_str());
  }
  return snippet(tokenizer::trim_white_space(joined));
}

}  // namespace skelvan::snippet
