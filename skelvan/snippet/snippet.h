// Snippet: a passage of a document's text with the stretches of it that
// matched a query, as the snippet generator and the fragment picker make it.
#ifndef SKELVAN_SNIPPET_SNIPPET_H_
#define SKELVAN_SNIPPET_SNIPPET_H_

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/scoring/score.h"

namespace skelvan::snippet {

using scoring::Score;

// A stretch [start, end) of bytes.
struct ByteRange {
  size_t start;
  size_t end;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A passage of a document's text with the stretches that matched.
class Snippet {
 public:
  // The empty snippet: no passage, no ranges, no highlight marks.
  Snippet() = default;
  Snippet(std::string passage, std::vector<ByteRange> match_ranges)
      : passage_(std::move(passage)),
        match_ranges_(std::move(match_ranges)),
        highlight_prefix_("<b>"),
        highlight_postfix_("</b>") {}

  // The passage, a slice of the text as it stands.
  const std::string& passage() const { return passage_; }
  // The matched stretches, as byte offsets into passage(), in text order.
  std::span<const ByteRange> match_ranges() const { return match_ranges_; }
  // "<b>" and "</b>", empty for the empty snippet; nothing applies them.
  const std::string& highlight_prefix() const { return highlight_prefix_; }
  const std::string& highlight_postfix() const { return highlight_postfix_; }
  bool is_empty() const { return passage_.empty(); }

 private:
  std::string passage_;
  std::vector<ByteRange> match_ranges_;  // into passage_, ascending
  std::string highlight_prefix_;
  std::string highlight_postfix_;
};

}  // namespace skelvan::snippet

#endif  // SKELVAN_SNIPPET_SNIPPET_H_
