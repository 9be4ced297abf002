// Writing one text as a YAML scalar for a header line Velmo adds.
#ifndef VELMO_FRONTMATTER_YAML_WRITER_H_
#define VELMO_FRONTMATTER_YAML_WRITER_H_

#include <string>
#include <string_view>

namespace velmo::frontmatter {

// `text` rendered as a single-line YAML scalar that reads back as exactly
// that text: plain when the plain form does (so "2024", "true", "" or
// "a #b" are quoted, and so are the words other YAML readers take for
// booleans, such as "yes" and "off"), otherwise quoted by the YAML emitter,
// and as a last resort in double quotes with backslash escapes.
std::string yaml_text_scalar(std::string_view text);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_YAML_WRITER_H_
