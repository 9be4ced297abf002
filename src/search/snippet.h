// A hit's snippet as the front end shows it: the fragment the engine's
// snippet generator picked from the note's body, with its highlighted
// stretches counted in UTF-16 code units, the unit the web page's strings
// use.
#ifndef VELMO_SEARCH_SNIPPET_H_
#define VELMO_SEARCH_SNIPPET_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::search::snippet {

// A stretch of text, start included and end excluded.
using Range = std::pair<size_t, size_t>;

// Each byte range of `text` as (start16, start16 + length16): start16 the
// UTF-16 code units of the text before the range, length16 those inside it
// (characters beyond U+FFFF count two). A start beyond the text or inside a
// character stays unconverted; a stretch that is not a slice of whole
// characters keeps its byte length (0 when the end comes before the start).
// Bytes that are not UTF-8 count one unit each.
std::vector<Range> byte_ranges_to_utf16(std::string_view text, std::span<const Range> ranges);

}  // namespace velmo::search::snippet

#endif  // VELMO_SEARCH_SNIPPET_H_
