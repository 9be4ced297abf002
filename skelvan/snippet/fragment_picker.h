// FragmentPicker: the fragment-choosing half of the snippet generator, fed
// with tokens already analysed and scored. A caller that analyses a text
// for other reasons too (a hit's body, searched for its matching line as
// well) feeds the same tokens here instead of analysing the text twice.
//
//   FragmentPicker picker(text, 220);
//   for (each token of text, in order) picker.add(from, to, generator.term_score(token));
//   Snippet snippet = std::move(picker).finish();
#ifndef SKELVAN_SNIPPET_FRAGMENT_PICKER_H_
#define SKELVAN_SNIPPET_FRAGMENT_PICKER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "skelvan/snippet/snippet.h"

namespace skelvan::snippet {

class FragmentPicker {
 public:
  // Picks from `text`, cutting fragments of at most `fragment_limit` bytes
  // (longer only when a single token is longer). REQUIRES: `text` outlives
  // the picker.
  FragmentPicker(std::string_view text, size_t fragment_limit)
      : text_(text), limit_(fragment_limit) {}

  // Offers the text's next token, in text order, with the score of its
  // term (0 for a token that is no term of the query). Offsets are the
  // analyzer's; they are clamped to the text. Inline: a hit's body offers
  // every word, and most words score nothing.
  void add(uint64_t offset_from, uint64_t offset_to, Score score) {
    // Clamp the analyzer's offsets to the text, and keep a token that
    // starts before its fragment (n-gram analyzers step back) from
    // reaching outside it.
    const size_t to = std::min<uint64_t>(offset_to, text_.size());
    const size_t from = std::min<uint64_t>(offset_from, to);
    if (to > current_.start && to - current_.start > limit_) close_at(from);
    current_.stop = std::max(current_.stop, to);
    if (score == 0.0f) return;
    current_.score += score;
    current_.ranges.push_back(ByteRange{std::max(from, current_.start), to});
  }

  // The best fragment: the highest sum of scores, the earliest among
  // equals; the empty snippet when no token scored.
  Snippet finish() &&;

 private:
  // A passage being built: [start, stop) of the text, its worth and the
  // stretches it matched.
  struct Fragment {
    size_t start = 0;
    size_t stop = 0;
    Score score = 0.0f;
    std::vector<ByteRange> ranges;
  };

  // Keeps `fragment` when it beats the best so far.
  void keep(Fragment& fragment);
  // Closes the current fragment and starts the next at byte `from`.
  void close_at(size_t from);

  std::string_view text_;  // the text the offsets point into
  size_t limit_;           // the longest fragment, in bytes
  Fragment current_;       // the fragment the next token joins or closes
  Fragment best_;          // the best closed fragment so far
};

}  // namespace skelvan::snippet

#endif  // SKELVAN_SNIPPET_FRAGMENT_PICKER_H_
