// Editing a note's tags in its frontmatter header line by line: every other
// key, comment, quoting and indentation stays exactly as written, and the
// result is checked before it is offered. An edit that cannot be proved safe
// is refused with kTagEditRefusal and the text is left as it was.
#ifndef VELMO_FRONTMATTER_TAG_EDIT_H_
#define VELMO_FRONTMATTER_TAG_EDIT_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace velmo::frontmatter {

inline constexpr std::string_view kTagEditRefusal =
    "Velmo couldn't change this note's tags without disturbing the rest of its frontmatter, so "
    "it left them as they were.";

// `text` with its tags replaced by `tags` (already through clean_tags): the
// lines of the "tags:" key are rewritten in place, a missing key is added as
// the header's last lines, an empty list removes the key (and the whole
// header when nothing else is left in it), and a note without a header gets
// one. The result may equal `text`; it is never a text whose tags differ
// from `tags`. Fails with AppError::message_only
// (kTagEditRefusal) when the header is not a readable mapping without
// repeated keys, its closing line is indented, an item line of the tags
// holds a comment (a "#" after a space or a tab), or the edit does not pass
// `verified`. A comment ending the "tags:" line itself moves to the new one.
// Never touches disk.
Result<std::string> set_tags(std::string_view text, std::span<const std::string> tags);

// The lines of a tags key: "tags:" (or "tags: " and `comment`), then
// "  - " and each tag as a YAML text scalar; every line ends in `terminator`.
std::string tags_lines(std::span<const std::string> tags, std::string_view terminator,
                       std::optional<std::string_view> comment);

// `new_text` when it differs from `old_text` only in its tags, proved by:
// every comment line of the old header is still present, in order; both
// headers read as mappings (no header counts as empty); the new "tags" value
// reads as exactly `tags`; all other keys have equal values; and the bodies
// (after the header, leading byte-order marks and line breaks) are equal.
std::optional<std::string> verified(std::string_view old_text, std::string new_text,
                                    std::span<const std::string> tags);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_TAG_EDIT_H_
