// Tag texts: the one normal form under which tags compare equal, and the
// cleaning of the tags a user asks to write.
#ifndef VELMO_FRONTMATTER_TAGS_H_
#define VELMO_FRONTMATTER_TAGS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::frontmatter {

// The normal form of a tag, used wherever tags are compared or stored for
// search: white space trimmed, every leading "#" removed, trimmed again, then
// canonical composition (NFC) and full Unicode lower case. Inner white space
// and every other character stay. May be empty.
std::string normalize_tag(std::string_view tag);

// The tags to write for a request, in order: each tag's white-space runs
// become one space (ends trimmed, so no line breaks remain), leading "#" are
// removed and the rest trimmed again; empty tags and tags whose normal form
// was already kept are skipped. The kept text keeps its capitalisation.
std::vector<std::string> clean_tags(std::span<const std::string> requested);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_TAGS_H_
