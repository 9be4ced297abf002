#include "skelvan/snippet/fragment_picker.h"

#include <algorithm>
#include <string>
#include <utility>

namespace skelvan::snippet {

void FragmentPicker::keep(Fragment& fragment) {
  // Fragments come in text order: an equal score never displaces the
  // earlier one.
  if (fragment.score > 0.0f && fragment.score > best_.score) std::swap(best_, fragment);
}

void FragmentPicker::add(uint64_t offset_from, uint64_t offset_to, Score score) {
  // Clamp the analyzer's offsets to the text, and keep a token that starts
  // before its fragment (n-gram analyzers step back) from reaching outside
  // it.
  const size_t to = std::min<uint64_t>(offset_to, text_.size());
  const size_t from = std::min<uint64_t>(offset_from, to);
  if (to > current_.start && to - current_.start > limit_) {
    keep(current_);
    current_.start = current_.stop = from;
    current_.score = 0.0f;
    current_.ranges.clear();
  }
  current_.stop = std::max(current_.stop, to);
  if (score == 0.0f) return;
  current_.score += score;
  current_.ranges.push_back(ByteRange{std::max(from, current_.start), to});
}

Snippet FragmentPicker::finish() && {
  keep(current_);
  if (best_.score <= 0.0f) return Snippet();
  for (ByteRange& range : best_.ranges) {
    range.start -= best_.start;
    range.end -= best_.start;
  }
  return Snippet(std::string(text_.substr(best_.start, best_.stop - best_.start)),
                 std::move(best_.ranges));
}

}  // namespace skelvan::snippet
