// What a note says about itself: its summary callout and highlighted phrases.
#ifndef VELMO_SEARCH_DISTILL_H_
#define VELMO_SEARCH_DISTILL_H_

#include <string>
#include <string_view>

namespace velmo::search {

// The lines of the first "> [!summary]" callout outside fenced code (its
// title, then each non-empty quoted line), joined with LF; "" when none.
std::string extract_summary(std::string_view text);

// Every "==marked==" and "**bold**" phrase outside fenced code, trimmed, in
// text order, one per line joined with LF; "" when none.
std::string extract_highlights(std::string_view text);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_DISTILL_H_
