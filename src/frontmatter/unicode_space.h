// Unicode White_Space handling on UTF-8 text: the trimming rules that the
// frontmatter reader and the tag cleaner share.
#ifndef VELMO_FRONTMATTER_UNICODE_SPACE_H_
#define VELMO_FRONTMATTER_UNICODE_SPACE_H_

#include <cstddef>
#include <string_view>

namespace velmo::frontmatter {

// Byte length of the White_Space character that starts at `text[i]`, or 0 when
// `i` is past the end or the character there is not white space.
size_t white_space_at(std::string_view text, size_t i);

// `text` without its leading, trailing, or leading and trailing white space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Whether `text` holds nothing but white space (the empty text included).
inline bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_UNICODE_SPACE_H_
