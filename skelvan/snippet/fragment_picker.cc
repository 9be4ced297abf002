/*
 * Closes fragments as tokens move past the limit, keeps the best one and cuts it out of the text
 * at the end.
 */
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

void FragmentPicker::close_at(size_t from) {
  keep(current_);
  // After a swap in keep, current_ holds the former best, so every field is reset.
  current_.start = current_.stop = from;
  current_.score = 0.0f;
  current_.ranges.clear();
}

Snippet FragmentPicker::finish() && {
  // The last fragment is still open here, as add closes one only when a later token overflows it.
  keep(current_);
  if (best_.score <= 0.0f) return Snippet();
  // Ranges were recorded against the whole text: a match at 130 in a fragment starting at 120
  // becomes 10.
  for (ByteRange& range : best_.ranges) {
    range.start -= best_.start;
    range.end -= best_.start;
  }
  return Snippet(std::string(text_.substr(best_.start, best_.stop - best_.start)),
                 std::move(best_.ranges));
}

}  // namespace skelvan::snippet
