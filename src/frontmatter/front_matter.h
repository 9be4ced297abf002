// FrontMatter: the parsed YAML header of a note, and the reading of a note's
// text into it. Reading never fails: an unusable header is reported as the
// absence of frontmatter, and the note then has its whole text as body.
#ifndef VELMO_FRONTMATTER_FRONT_MATTER_H_
#define VELMO_FRONTMATTER_FRONT_MATTER_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontmatter/yaml_node.h"

namespace velmo::frontmatter {

// The six header keys Velmo reads; every other key is left alone.
struct FrontMatter {
  std::optional<std::vector<std::string>> tags;  // as written: no normalisation, "#" kept
  std::optional<std::string> created_at;         // normally local "%Y-%m-%d %H:%M:%S"
  std::optional<std::string> updated_at;
  std::optional<uint32_t> word_count;
  std::optional<uint32_t> char_count;
  std::optional<std::map<std::string, YamlNode>> properties;  // the `properties` mapping

  // The wire form: an object with the members "tags", "created_at",
  // "updated_at", "word_count", "char_count" and "properties", always all six
  // in that order, an absent field as null. Property values become the
  // matching JSON values; a tagged scalar or a non-finite number becomes its
  // text, and a mapping key that is not a scalar is left out.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const FrontMatter&, const FrontMatter&) = default;
};

// A note's text read into its frontmatter and body.
struct ParsedContent {
  std::optional<FrontMatter> front_matter;  // none without a usable header
  std::string body;                         // see split_yaml_block; the whole text when none
};

// Splits `text` and reads its header: first strictly (each of the six keys in
// its exact shape, none given twice), and when that fails leniently (each key
// converted on its own, so a malformed field costs only that field). A header
// that is not a readable mapping gives no FrontMatter and the whole text as
// body.
ParsedContent parse_content(std::string_view text);

// parse_content for a text the caller gives up: the body is made in the
// text's own buffer (moved, or shortened in place past the header) instead of
// a copy, which spares a scan one allocation and one copy of every note.
ParsedContent parse_owned_content(std::string text);

// The lenient reading of a tags value: a text split at every "," with the
// pieces trimmed and empty pieces dropped, or a sequence's elements through
// value_to_string (elements giving none dropped); anything else gives none.
std::optional<std::vector<std::string>> tags_from_value(const YamlNode& value);

// The lenient conversion to text: a boolean gives "true"/"false", a number
// its text form (number_text), a text itself; null, a sequence, a mapping or
// a tagged value give none.
std::optional<std::string> value_to_string(const YamlNode& value);

// The lenient conversion to a count: an integer from 0 to 4294967295, or a
// text that, trimmed, is an optional "+" and ASCII digits within that range.
std::optional<uint32_t> value_to_u32(const YamlNode& value);

// The `created_at` value, trimmed and read as local time
// "%Y-%m-%d %H:%M:%S", in Unix seconds; none when absent or unreadable, or
// when that local time does not exist (see local_time.h).
std::optional<int64_t> created_at_timestamp(const FrontMatter& front_matter);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_FRONT_MATTER_H_
