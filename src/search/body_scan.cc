#include "search/body_scan.h"

#include <utility>

#include "search/schema.h"
#include "skelvan/snippet/fragment_picker.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

// Bytes that the English stemmer never changes at the start of a word: it
// only rewrites endings, drops a leading apostrophe and turns an upper-case
// "Y" into "y", so a word that begins with one of these begins its stem.
bool kept_first_byte(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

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

}  // namespace

BodyScanner::BodyScanner(skelvan::snippet::SnippetGenerator* generator, query::Matcher* matcher)
    : generator_(generator),
      matcher_(matcher),
      raw_(SearchSchema::analyzer(kRawAnalyzer)),
      stemmer_(skelvan::tokenizer::StemmerLanguage::kEnglish) {
  if (generator_) {
    mark_first_bytes(
        generator_->term_scores(),
        [](const auto& entry) -> std::string_view { return entry.first; }, term_starts_);
  }
  if (matcher_ && matcher_->stems_words()) {
    mark_first_bytes(
        matcher_->stems(), [](const std::string& s) -> std::string_view { return s; },
        stem_starts_);
  }
}

bool BodyScanner::may_stem_into(const FirstBytes& wanted, std::string_view word) {
  if (word.empty()) return true;
  const auto first = static_cast<unsigned char>(word.front());
  return !kept_first_byte(first) || wanted[first];
}

const std::string& BodyScanner::stem_of(const std::string& word) {
  if (!stemmed_) {
    stem_.assign(word);
    stemmer_.stem_in_place(stem_);
    stemmed_ = true;
  }
  return stem_;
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

  std::optional<skelvan::snippet::FragmentPicker> picker;
  if (snippet) picker.emplace(text, generator_->fragment_limit());
  std::optional<size_t> match_at;  // offset in `body` of the first matching word
  skelvan::tokenizer::BoxTokenStream words = raw_.token_stream(text);
  while (words.advance()) {
    const skelvan::tokenizer::Token& token = words.token();
    const std::string& word = token.text;
    stemmed_ = false;
    if (picker) {
      const skelvan::snippet::Score score =
          may_stem_into(term_starts_, word) ? generator_->term_score(stem_of(word)) : 0.0f;
      picker->add(token.offset_from, token.offset_to, score);
    }
    if (line && !match_at) {
      // Words never cross a line end, so the first matching word lies on
      // the first matching line.
      const bool matches = matcher_->matches_word(word) ||
                           (matcher_->stems_words() && may_stem_into(stem_starts_, word) &&
                            matcher_->matches_stem(stem_of(word)));
      if (matches) {
        match_at = shift + token.offset_from;
        if (!picker) break;
      }
    }
  }
  if (picker) findings.snippet = std::move(*picker).finish();
  if (match_at) findings.located = locate::located_at(body, *match_at);
  return findings;
}

}  // namespace velmo::search
