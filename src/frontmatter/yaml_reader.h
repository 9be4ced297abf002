// Reading YAML text into the node model, with the limits that keep a crafted
// note from costing more than its own size: a nesting-depth cap, and a cap on
// how much aliases may expand. The parser's own error texts never leave here.
#ifndef VELMO_FRONTMATTER_YAML_READER_H_
#define VELMO_FRONTMATTER_YAML_READER_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "frontmatter/yaml_node.h"

namespace velmo::frontmatter {

// Deepest nesting of sequences and mappings a readable text may have.
inline constexpr size_t kMaxYamlDepth = 64;
// Aliases may add at most this many nodes per parser event of the text
// (plus kAliasSlack), so a short header can never expand into a huge tree.
inline constexpr size_t kAliasExpansionFactor = 4;
inline constexpr size_t kAliasSlack = 64;

enum class RepeatedKeys : uint8_t { kReject, kKeep };

// Reads `text` as one YAML value: the empty text (or one holding only
// comments) reads as the null scalar. None when the text is not valid YAML,
// holds more than one document, refers to an unknown anchor, breaks the
// depth or alias caps, or (with kReject) repeats a key in any mapping.
std::optional<YamlNode> read_yaml(std::string_view text, RepeatedKeys repeated);

// `text` read as a mapping with its keys in written order: a null value gives
// the empty mapping; anything else that is not a mapping, unreadable text, or
// a repeated key anywhere gives none.
std::optional<YamlNode> yaml_mapping(std::string_view text);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_YAML_READER_H_
