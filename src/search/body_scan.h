// One pass over a hit's body for the two things a hit shows of it: the
// snippet (the passage with the most valuable query terms) and the located
// line (the first line the query's words match).
//
// Both were found by analysing the body on their own: the snippet with the
// body field's "velmo_stem" chain over the whole text, the line with the
// "velmo_raw" and then the "velmo_stem" chain over each line until one
// matched; the body of a long note was cut into words three times. The
// scanner cuts it once with "velmo_raw" and stems a word only when its stem
// could be one the query looks for: the English stemmer keeps a word's
// first letter or digit and never lengthens a word, so a word that begins
// with a lower-case ASCII letter or digit is passed over unstemmed unless
// a wanted stem begins with that byte and is no longer than the word; and
// since it rewrites only a word's ending, leaving at most two bytes of its
// own at the stem's end, an ASCII word is stemmed only when it also begins
// with a wanted stem less those two bytes. The words are read where
// WordScanner finds them, an ASCII word in place. The results are those of
// SnippetGenerator::snippet and locate_line.
#ifndef VELMO_SEARCH_BODY_SCAN_H_
#define VELMO_SEARCH_BODY_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/locate.h"
#include "search/matcher.h"
#include "skelvan/snippet/fragment_picker.h"
#include "skelvan/snippet/snippet_generator.h"
#include "skelvan/tokenizer/stemmer.h"
#include "skelvan/tokenizer/text_analyzer.h"

namespace velmo::search {

namespace body_scan_internal {
// Bytes that the English stemmer never changes at the start of a word: it
// only rewrites endings, drops a leading apostrophe and turns an upper-case
// "Y" into "y", so a word that begins with one of these begins its stem.
inline bool kept_first_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// By a word's first byte, the fewest bytes a word beginning with it needs to
// stem into a wanted stem: kNoStem when no wanted stem begins with it.
using ShortestStems = std::array<size_t, 256>;
inline constexpr size_t kNoStem = SIZE_MAX;

// Which words may stem into one of a set of wanted stems: the first byte
// and length test of ShortestStems, then, for an ASCII word, the beginning
// that every word of a stem shares with it (its head; see body_scan.cc).
struct StemFilter {
  ShortestStems shortest;
  // Each stem's head with the stem's length: a word must begin with the
  // head and be at least that long.
  std::vector<std::pair<std::string, size_t>> heads;
  bool open = false;  // some stem lets every word through
};
}  // namespace body_scan_internal

class BodyScanner {
 public:
  // A scanner for snippets of `generator` (none: no snippets) and lines of
  // `matcher` (none: no lines). REQUIRES: the generator is the body field's,
  // whose analyzer is "velmo_stem", and both outlive the scanner.
  BodyScanner(skelvan::snippet::SnippetGenerator* generator, query::Matcher* matcher);

  struct Findings {
    skelvan::snippet::Snippet snippet;       // empty when not asked for or none
    std::optional<locate::Located> located;  // none when not asked for or none
  };

  // The snippet of `body` as the generator's snippet_from_doc gives it for a
  // document whose only body value is `body`, when `snippet` is set, and its
  // located line as locate_line gives it, when `line` is set.
  Findings scan(std::string_view body, bool snippet, bool line);

 private:
  // Which first bytes of a word may lead to a wanted stem.
  using FirstBytes = std::array<bool, 256>;
  using StemFilter = body_scan_internal::StemFilter;

  // One scan's state.
  struct Pass {
    bool line;                                               // whether to look for the line
    std::optional<skelvan::snippet::FragmentPicker> picker;  // when a snippet is asked for
    std::optional<size_t> match_at;  // offset in the trimmed text of the first matching word
  };

  // Whether the tokenizer's `word` may, through the chain, become a word
  // or stem that the matcher or the generator looks for. Inline: it is
  // asked of every word of every hit's body.
  bool may_be_wanted(std::string_view word) const {
    if (word.empty()) return true;
    const auto first = static_cast<unsigned char>(word.front());
    // The chain lower-cases an ASCII first letter and folds nothing ASCII.
    const auto lowered =
        static_cast<unsigned char>(first >= 'A' && first <= 'Z' ? first + 32 : first);
    return !body_scan_internal::kept_first_byte(lowered) || wanted_starts_[lowered];
  }
  // Offers the chain's tokens of the tokenizer's word at bytes [from, to)
  // of `text`, whose token text is `word`, to the snippet and the line
  // search.
  void offer_through_chain(std::string_view text, std::string_view word, size_t from, size_t to,
                           Pass& pass);
  // Offers a word of the whole chain, at bytes [from, to) of the text, to
  // the snippet and the line search.
  // `ascii`: the word is all ASCII.
  void offer(const std::string& word, bool ascii, size_t from, size_t to, Pass& pass);

  // Whether `word`'s stem may be one of the stems `filter` was made of;
  // `ascii`: the word is all ASCII.
  static bool may_stem_into(const StemFilter& filter, std::string_view word, bool ascii);
  // The stem of the current word, computed once per word.
  const std::string& stem_of(const std::string& word);

  skelvan::snippet::SnippetGenerator* generator_;  // none: no snippets
  query::Matcher* matcher_;                        // none: no lines
  skelvan::tokenizer::TextAnalyzer raw_;           // the "velmo_raw" chain
  skelvan::tokenizer::SnowballStemmer stemmer_;    // the last step of "velmo_stem"
  StemFilter term_stems_;                          // of the generator's term texts
  StemFilter matcher_stems_;                       // of the matcher's stems
  FirstBytes wanted_starts_{};  // of all these and of the matcher's words and prefix
  std::string stem_;            // the current word's stem
  std::string lowered_;         // the current ASCII word lower-cased, kept to spare allocations
  std::string composed_;        // the current word beyond ASCII recomposed, kept likewise
  std::string scratch_;         // the recomposition's buffer, kept likewise
  bool stemmed_ = false;        // whether stem_ is the current word's
};

}  // namespace velmo::search

#endif  // VELMO_SEARCH_BODY_SCAN_H_
