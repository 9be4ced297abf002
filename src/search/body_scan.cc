#include "search/body_scan.h"

#include <algorithm>
#include <span>
#include <utility>

#include "search/fold.h"
#include "search/schema.h"
#include "search/word_scanner.h"
#include "skelvan/snippet/fragment_picker.h"
#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

using body_scan_internal::kept_first_byte;
using body_scan_internal::kNoStem;
using body_scan_internal::StemFilter;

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

// The beginning that every word whose stem is `stem` shares with it: all
// of the stem but its last two bytes, and at least its first byte. The
// English stemmer rewrites only a word's ending and leaves at most two
// bytes of its own at the stem's end (the "e" it restores, the "i" of a
// final "y", the "ie" of "dying"; "ational" -> "ate", "ies" -> "ie"), so
// the rest of the stem is where the word begins. Checked, for lower-case
// ASCII words, over the dictionary's words, every letter string of up to
// four letters, those words and random stems with the stemmer's suffixes
// (1.9 million words) and the benchmark vault's words.
std::string_view stem_head(std::string_view stem) {
  return stem.substr(0, stem.size() > 3 ? stem.size() - 2 : 1);
}

// The filter of `stems`. The English stemmer keeps a word's first letter or
// digit and never makes a word longer, so only a word of at least a stem's
// length, beginning with the stem's head, can stem into it. An empty stem,
// or one that begins with a byte the stemmer may change, leaves no word out.
template <class Stems, class TextOf>
void mark_stems(const Stems& stems, TextOf text_of, StemFilter& filter) {
  filter.shortest.fill(kNoStem);
  for (const auto& item : stems) {
    const std::string_view stem = text_of(item);
    if (stem.empty() || !kept_first_byte(static_cast<unsigned char>(stem.front()))) {
      filter.shortest.fill(0);
      filter.open = true;
      return;
    }
    size_t& least = filter.shortest[static_cast<unsigned char>(stem.front())];
    least = std::min(least, stem.size());
    filter.heads.emplace_back(std::string(stem_head(stem)), stem.size());
  }
}

}  // namespace

BodyScanner::BodyScanner(skelvan::snippet::SnippetGenerator* generator, query::Matcher* matcher)
    : generator_(generator),
      matcher_(matcher),
      raw_(SearchSchema::analyzer(kRawAnalyzer)),
      stemmer_(skelvan::tokenizer::StemmerLanguage::kEnglish) {
  const auto text_of = [](const std::string& s) -> std::string_view { return s; };
  term_stems_.shortest.fill(kNoStem);
  matcher_stems_.shortest.fill(kNoStem);
  if (generator_) {
    mark_stems(
        generator_->term_scores(),
        [](const auto& entry) -> std::string_view { return entry.first; }, term_stems_);
  }
  if (matcher_) {
    if (matcher_->stems_words()) mark_stems(matcher_->stems(), text_of, matcher_stems_);
    mark_first_bytes(matcher_->words(), text_of, wanted_starts_);
    if (matcher_->prefix()) {
      mark_first_bytes(std::span<const std::string>(&*matcher_->prefix(), 1), text_of,
                       wanted_starts_);
    }
  }
  for (size_t b = 0; b < wanted_starts_.size(); ++b) {
    wanted_starts_[b] = wanted_starts_[b] || term_stems_.shortest[b] != kNoStem ||
                        matcher_stems_.shortest[b] != kNoStem;
  }
}

bool BodyScanner::may_stem_into(const StemFilter& filter, std::string_view word, bool ascii) {
  if (word.empty()) return true;
  const auto first = static_cast<unsigned char>(word.front());
  if (!kept_first_byte(first)) return true;
  if (word.size() < filter.shortest[first]) return false;
  // The heads were checked on ASCII words alone.
  if (filter.open || !ascii) return true;
  return std::ranges::any_of(filter.heads, [word](const auto& head) {
    return word.size() >= head.second && word.starts_with(head.first);
  });
}

const std::string& BodyScanner::stem_of(const std::string& word) {
  if (!stemmed_) {
    stem_.assign(word);
    stemmer_.stem_in_place(stem_);
    stemmed_ = true;
  }
  return stem_;
}

void BodyScanner::offer(const std::string& word, bool ascii, size_t from, size_t to, Pass& pass) {
  stemmed_ = false;
  if (pass.picker) {
    const skelvan::snippet::Score score =
        may_stem_into(term_stems_, word, ascii) ? generator_->term_score(stem_of(word)) : 0.0f;
    pass.picker->add(from, to, score);
  }
  if (pass.line && !pass.match_at) {
    // Words never cross a line end, so the first matching word lies on
    // the first matching line.
    const bool matches = matcher_->matches_word(word) ||
                         (matcher_->stems_words() && may_stem_into(matcher_stems_, word, ascii) &&
                          matcher_->matches_stem(stem_of(word)));
    if (matches) pass.match_at = from;
  }
}

void BodyScanner::offer_through_chain(std::string_view text, std::string_view word, size_t from,
                                      size_t to, Pass& pass) {
  // A word that is ASCII once composed comes out of the chain as one token
  // over the same bytes, lower-cased (folding leaves ASCII alone): that
  // token is made here without running the chain's streams.
  if (skelvan::tokenizer::is_ascii(word)) {
    lowered_.assign(word);
    skelvan::tokenizer::ascii_lowercase_in_place(lowered_);
    offer(lowered_, /*ascii=*/true, from, to, pass);
    return;
  }
  // Beyond ASCII the chain runs over the word's own bytes: the tokenizer
  // cuts a word alone as it cuts it in its text.
  const std::string_view own = text.substr(from, to - from);
  skelvan::tokenizer::BoxTokenStream chain = raw_.token_stream(own);
  while (chain.advance()) {
    const skelvan::tokenizer::Token& made = chain.token();
    offer(made.text, skelvan::tokenizer::is_ascii(made.text), made.offset_from + from,
          made.offset_to + from, pass);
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
  // The words where the tokenizer of "velmo_raw" finds them, with the text
  // it gives each (WordTokenStream's): an ASCII word's own bytes, read in
  // place, any other recomposed. Only a word that could be wanted goes
  // through the whole chain (lower-casing, folding); any other word still
  // counts in the snippet's fragments.
  WordScanner words(text);
  WordScanner::Word found;
  while (words.next(found)) {
    std::string_view word;
    if (found.ascii) {
      word = text.substr(found.from, found.to - found.from);
    } else {
      composed_.clear();
      append_composed_without_marks(text.substr(found.from, found.to - found.from), composed_,
                                    scratch_);
      word = composed_;
    }
    if (word.size() >= kLongWordLimit) continue;  // the chain drops it
    if (!may_be_wanted(word)) {
      if (pass.picker) pass.picker->add(found.from, found.to, 0.0f);
      continue;
    }
    offer_through_chain(text, word, found.from, found.to, pass);
    if (pass.match_at && !pass.picker) break;
  }
  if (pass.picker) findings.snippet = std::move(*pass.picker).finish();
  if (pass.match_at) findings.located = locate::located_at(body, shift + *pass.match_at);
  return findings;
}

}  // namespace velmo::search
