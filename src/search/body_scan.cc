#include "search/body_scan.h"

#include <algorithm>
#include <span>
#include <utility>

#include "search/schema.h"
#include "skelvan/snippet/fragment_picker.h"
#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

using body_scan_internal::kept_first_byte;

// Marks the first bytes of `texts`; an empty text, or one that begins with
// a byte the stemmer may change, marks every byte (no word is passed over).
template <class Texts, class TextOf>
void mark_first_bytes(const Texts& texts, TextOf text_of, std::array<bool, 256>& starts) {
  for (const auto& item : texts) {
    const std::string_view text = text_of(item);
    if (text.empty() || !kept_first_byte(static_cast<unsigned char>(text.front()))) {
      starts.fill(true);
      return;
    }
    starts[static_cast<unsigned char>(text.front())] = true;
  }
}

// The shortest of `stems` by first byte. The English stemmer keeps a
// word's first letter or digit and never makes a word longer, so only a
// word of at least that many bytes, beginning with that byte, can stem into
// one of them. An empty stem, or one that begins with a byte the stemmer
// may change, leaves no word out (0 for every byte).
template <class Stems, class TextOf>
void mark_shortest_stems(const Stems& stems, TextOf text_of, std::array<size_t, 256>& shortest) {
  for (const auto& item : stems) {
    const std::string_view stem = text_of(item);
    if (stem.empty() || !kept_first_byte(static_cast<unsigned char>(stem.front()))) {
      shortest.fill(0);
      return;
    }
    size_t& least = shortest[static_cast<unsigned char>(stem.front())];
    least = std::min(least, stem.size());
  }
}

}  // namespace

BodyScanner::BodyScanner(skelvan::snippet::SnippetGenerator* generator, query::Matcher* matcher)
    : generator_(generator),
      matcher_(matcher),
      raw_(SearchSchema::analyzer(kRawAnalyzer)),
      stemmer_(skelvan::tokenizer::StemmerLanguage::kEnglish) {
  const auto text_of = [](const std::string& s) -> std::string_view { return s; };
  term_stems_.fill(kNoStem);
  matcher_stems_.fill(kNoStem);
  if (generator_) {
    mark_shortest_stems(
        generator_->term_scores(),
        [](const auto& entry) -> std::string_view { return entry.first; }, term_stems_);
  }
  if (matcher_) {
    if (matcher_->stems_words()) mark_shortest_stems(matcher_->stems(), text_of, matcher_stems_);
    mark_first_bytes(matcher_->words(), text_of, wanted_starts_);
    if (matcher_->prefix()) {
      mark_first_bytes(std::span<const std::string>(&*matcher_->prefix(), 1), text_of,
                       wanted_starts_);
    }
  }
  for (size_t b = 0; b < wanted_starts_.size(); ++b) {
    wanted_starts_[b] =
        wanted_starts_[b] || term_stems_[b] != kNoStem || matcher_stems_[b] != kNoStem;
  }
}

bool BodyScanner::may_stem_into(const ShortestStems& shortest, std::string_view word) {
  if (word.empty()) return true;
  const auto first = static_cast<unsigned char>(word.front());
  return !kept_first_byte(first) || word.size() >= shortest[first];
}

const std::string& BodyScanner::stem_of(const std::string& word) {
  if (!stemmed_) {
    stem_.assign(word);
    stemmer_.stem_in_place(stem_);
    stemmed_ = true;
  }
  return stem_;
}

void BodyScanner::offer(const std::string& word, size_t from, size_t to, Pass& pass) {
  stemmed_ = false;
  if (pass.picker) {
    const skelvan::snippet::Score score =
        may_stem_into(term_stems_, word) ? generator_->term_score(stem_of(word)) : 0.0f;
    pass.picker->add(from, to, score);
  }
  if (pass.line && !pass.match_at) {
    // Words never cross a line end, so the first matching word lies on
    // the first matching line.
    const bool matches = matcher_->matches_word(word) ||
                         (matcher_->stems_words() && may_stem_into(matcher_stems_, word) &&
                          matcher_->matches_stem(stem_of(word)));
    if (matches) pass.match_at = from;
  }
}

void BodyScanner::offer_through_chain(std::string_view text, const skelvan::tokenizer::Token& token,
                                      Pass& pass) {
  // An ASCII word comes out of the chain as one token over the same bytes,
  // lower-cased (folding leaves ASCII alone): that token is made here
  // without running the chain's streams.
  if (skelvan::tokenizer::is_ascii(token.text)) {
    lowered_.assign(token.text);
    skelvan::tokenizer::ascii_lowercase_in_place(lowered_);
    offer(lowered_, token.offset_from, token.offset_to, pass);
    return;
  }
  // Beyond ASCII the chain runs over the word's own bytes: the tokenizer
  // cuts a word alone as it cuts it in its text.
  const std::string_view own = text.substr(token.offset_from, token.offset_to - token.offset_from);
  skelvan::tokenizer::BoxTokenStream chain = raw_.token_stream(own);
  while (chain.advance()) {
    const skelvan::tokenizer::Token& made = chain.token();
    offer(made.text, made.offset_from + token.offset_from, made.offset_to + token.offset_from,
          pass);
  }
}

BodyScanner::Findings BodyScanner::scan(std::string_view body, bool snippet, bool line) {
  Findings findings;
  // The generator joins a document's body values with spaces and trims the
  // result: for one value, that is the value trimmed.
  const std::string_view text = skelvan::tokenizer::trim_white_space(body);
  const size_t shift = static_cast<size_t>(text.data() - body.data());
  snippet = snippet && generator_ != nullptr && !generator_->term_scores().empty();
  line = line && matcher_ != nullptr;
  if (!snippet && !line) return findings;

  Pass pass{.line = line, .picker = std::nullopt, .match_at = std::nullopt};
  if (snippet) pass.picker.emplace(text, generator_->fragment_limit());
  // The words as the tokenizer of "velmo_raw" cuts them; only a word that
  // could be wanted goes through the whole chain (lower-casing, folding).
  // Any other word still counts in the snippet's fragments.
  WordTokenStream words = tokenizer_.token_stream(text);
  while (words.advance()) {
    const skelvan::tokenizer::Token& token = words.token();
    if (token.text.size() >= kLongWordLimit) continue;  // the chain drops it
    if (!may_be_wanted(token.text)) {
      if (pass.picker) pass.picker->add(token.offset_from, token.offset_to, 0.0f);
      continue;
    }
    offer_through_chain(text, token, pass);
    if (pass.match_at && !pass.picker) break;
  }
  if (pass.picker) findings.snippet = std::move(*pass.picker).finish();
  if (pass.match_at) findings.located = locate::located_at(body, shift + *pass.match_at);
  return findings;
}

}  // namespace velmo::search
