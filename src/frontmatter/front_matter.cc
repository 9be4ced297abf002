/*
 * Splits a note into header fields and body, and turns the fields into JSON. The header's YAML
 * goes through a strict pass first, and if that fails, through a lenient one that converts field
 * by field. When neither can read it, the whole text comes back as the body, so nothing the user
 * wrote is lost. parse_content() and parse_owned_content() follow the same path, but the second
 * reuses the caller's buffer. The value converters at the end serve the lenient pass, and
 * value_to_string() also names JSON keys.
 */
#include "frontmatter/front_matter.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "frontmatter/block.h"
#include "frontmatter/local_time.h"
#include "frontmatter/unicode_space.h"
#include "frontmatter/yaml_reader.h"

namespace velmo::frontmatter {
namespace {

using nlohmann::ordered_json;

// Counts are stored as uint32_t but compared as uint64_t, so 4294967296 is refused instead of
// wrapping to 0.
constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

// The values index kFieldKeys and the seen flags in read_strict(), so both lists must keep the
// same order; kFieldCount stays last.
enum Field { kTags, kCreatedAt, kUpdatedAt, kWordCount, kCharCount, kProperties, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {
    "tags", "created_at", "updated_at", "word_count", "char_count", "properties"};

int field_of(const YamlNode& key) {
  if (!is_text(key)) return -1;
  for (int f = 0; f < kFieldCount; ++f) {
    if (key.text == kFieldKeys[f]) return f;
  }
  return -1;
}

ordered_json node_json(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::kScalar: {
      const ScalarValue v = resolve(node);
      switch (v.type) {
        case ScalarType::kNull:
          return nullptr;
        case ScalarType::kBool:
          return v.boolean;
        case ScalarType::kInt:
          return v.integer;
        case ScalarType::kFloat:
          // JSON has no infinity or NaN, so such a number is sent as the text written in the note.
          if (std::isfinite(v.real)) return v.real;
          return node.text;
        case ScalarType::kText:
        case ScalarType::kTagged:
          return node.text;
      }
      return nullptr;
    }
    case YamlNode::Kind::kSequence: {
      ordered_json array = ordered_json::array();
      for (const YamlNode& item : node.items) array.push_back(node_json(item));
      return array;
    }
    case YamlNode::Kind::kMapping: {
      ordered_json object = ordered_json::object();
      for (const YamlEntry& e : node.entries) {
        if (!e.key.is_scalar()) continue;
        // A null or tagged key has no string form and falls back to its raw text. Keys that end up
        // equal share one member, and the later value wins.
        object[value_to_string(e.key).value_or(e.key.text)] = node_json(e.value);
      }
      return object;
    }
  }
  return nullptr;
}

// First pass: every one of the six keys in its exact shape, none repeated.
std::optional<FrontMatter> read_strict(std::string_view yaml) {
  std::optional<YamlNode> root = read_yaml(yaml, RepeatedKeys::kKeep);
  if (!root) return std::nullopt;
  FrontMatter fm;
  // A null root is a valid header with no field set, not a reason to try the lenient pass.
  if (is_null(*root)) return fm;
  if (!root->is_mapping()) return std::nullopt;
  std::array<bool, kFieldCount> seen{};
  for (const YamlEntry& entry : root->entries) {
    const int field = field_of(entry.key);
    if (field < 0) continue;
    // Marked before the null check below, so a known key given twice fails this pass even if one
    // value is null. Repeated unknown keys are skipped above.
    if (seen[field]) return std::nullopt;
    seen[field] = true;
    const YamlNode& value = entry.value;
    if (is_null(value)) continue;
    switch (field) {
      case kTags: {
        if (!value.is_sequence()) return std::nullopt;
        std::vector<std::string> tags;
        for (const YamlNode& item : value.items) {
          if (!item.is_scalar()) return std::nullopt;
          // Takes the text as written, without resolving its type. The lenient pass instead
          // converts numbers and booleans and drops null items.
          tags.push_back(item.text);
        }
        fm.tags = std::move(tags);
        break;
      }
      case kCreatedAt:
      case kUpdatedAt:
        if (!value.is_scalar()) return std::nullopt;
        (field == kCreatedAt ? fm.created_at : fm.updated_at) = value.text;
        break;
      case kWordCount:
      case kCharCount: {
        if (!value.is_scalar()) return std::nullopt;
        const ScalarValue v = resolve(value);
        // One bad count rejects the whole strict pass. With word_count: -5, the lenient pass can
        // still keep the tags and leave just word_count unset.
        if (v.type != ScalarType::kInt || v.integer < 0 ||
            static_cast<uint64_t>(v.integer) > kMaxCount) {
          return std::nullopt;
        }
        (field == kWordCount ? fm.word_count : fm.char_count) = static_cast<uint32_t>(v.integer);
        break;
      }
      case kProperties: {
        if (!value.is_mapping() || has_repeated_key_anywhere(value)) return std::nullopt;
        std::map<std::string, YamlNode> properties;
        for (const YamlEntry& e : value.entries) {
          if (!e.key.is_scalar()) return std::nullopt;
          // The map sorts by key, so to_json() lists properties in key order, not in the order of
          // the note.
          properties.insert_or_assign(e.key.text, e.value);
        }
        fm.properties = std::move(properties);
        break;
      }
    }
  }
  return fm;
}

// Second pass: a plain mapping, each key converted on its own.
std::optional<FrontMatter> read_lenient(std::string_view yaml) {
  std::optional<YamlNode> root = yaml_mapping(yaml);
  if (!root) return std::nullopt;
  FrontMatter fm;
  if (const YamlNode* v = root->find("tags")) fm.tags = tags_from_value(*v);
  if (const YamlNode* v = root->find("created_at")) fm.created_at = value_to_string(*v);
  if (const YamlNode* v = root->find("updated_at")) fm.updated_at = value_to_string(*v);
  if (const YamlNode* v = root->find("word_count")) fm.word_count = value_to_u32(*v);
  if (const YamlNode* v = root->find("char_count")) fm.char_count = value_to_u32(*v);
  if (const YamlNode* v = root->find("properties"); v != nullptr && v->is_mapping()) {
    std::map<std::string, YamlNode> properties;
    for (const YamlEntry& e : v->entries) {
      // Keys that are null, tagged or not scalar have no string form and are dropped here, where
      // the strict pass would reject a non-scalar key.
      if (auto key = value_to_string(e.key)) properties.insert_or_assign(std::move(*key), e.value);
    }
    fm.properties = std::move(properties);
  }
  return fm;
}

// A header's YAML read strictly, else leniently; none when neither reads.
std::optional<FrontMatter> read_header(std::string_view yaml) {
  // The order matters: the strict pass keeps tags and dates exactly as written, while the lenient
  // one may rewrite them through number_text().
  if (auto fm = read_strict(yaml)) return fm;
  return read_lenient(yaml);
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  // An unset field becomes null instead of being left out, so readers find all six keys in every
  // object.
  if (!value) return nullptr;
  return *value;
}

}  // namespace

ordered_json FrontMatter::to_json() const {
  ordered_json j = ordered_json::object();
  j["tags"] = optional_json(tags);
  j["created_at"] = optional_json(created_at);
  j["updated_at"] = optional_json(updated_at);
  j["word_count"] = optional_json(word_count);
  j["char_count"] = optional_json(char_count);
  if (properties) {
    ordered_json object = ordered_json::object();
    for (const auto& [key, value] : *properties) object[key] = node_json(value);
    j["properties"] = std::move(object);
  } else {
    j["properties"] = nullptr;
  }
  return j;
}

ParsedContent parse_content(std::string_view text) {
  YamlBlock block = split_yaml_block(text);
  if (!block.yaml) return {std::nullopt, std::move(block.body)};
  if (auto fm = read_header(*block.yaml)) return {std::move(fm), std::move(block.body)};
  // block.body has already lost the header, so the original text is returned to keep the
  // unreadable header visible.
  return {std::nullopt, std::string(text)};
}

ParsedContent parse_owned_content(std::string text) {
  const std::optional<BlockBounds> block = find_block(text);
  if (!block) return {std::nullopt, std::move(text)};
  // The YAML must be read before the body is normalized, because that step moves bytes within text
  // and makes the block's offsets stale.
  std::optional<FrontMatter> fm = read_header(block_yaml(text, *block));
  if (!fm) return {std::nullopt, std::move(text)};
  // For "---\na: 1\n---\nbody", closing_end is 13 and text becomes "body".
  normalize_body_in_place(text, block->closing_end);
  return {std::move(fm), std::move(text)};
}

std::optional<std::vector<std::string>> tags_from_value(const YamlNode& value) {
  std::vector<std::string> tags;
  if (is_text(value)) {
    std::string_view rest = value.text;
    while (true) {
      const size_t comma = rest.find(',');
      // Without a further comma, substr takes all that remains. "work, , home" gives "work" and
      // "home", as the blank piece is skipped; an empty text gives an empty list, not none.
      const std::string_view piece = trim(rest.substr(0, comma));
      if (!piece.empty()) tags.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return tags;
  }
  if (!value.is_sequence()) return std::nullopt;
  // Null, tagged and nested items are skipped without failing the list; duplicates stay.
  for (const YamlNode& item : value.items) {
    if (auto text = value_to_string(item)) tags.push_back(std::move(*text));
  }
  return tags;
}

std::optional<std::string> value_to_string(const YamlNode& value) {
  if (!value.is_scalar()) return std::nullopt;
  const ScalarValue v = resolve(value);
  switch (v.type) {
    case ScalarType::kBool:
      return v.boolean ? "true" : "false";
    case ScalarType::kInt:
    case ScalarType::kFloat:
      return number_text(v);
    case ScalarType::kText:
      return value.text;
    case ScalarType::kNull:
    case ScalarType::kTagged:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint32_t> value_to_u32(const YamlNode& value) {
  if (!value.is_scalar()) return std::nullopt;
  const ScalarValue v = resolve(value);
  if (v.type == ScalarType::kInt) {
    if (v.integer < 0 || static_cast<uint64_t>(v.integer) > kMaxCount) return std::nullopt;
    return static_cast<uint32_t>(v.integer);
  }
  if (v.type != ScalarType::kText) return std::nullopt;
  // Text is accepted too, so " +12 " gives 12, while "-3" and "1.5" give none.
  std::string_view digits = trim(value.text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps n at or below 4294967295 before the next multiplication, so
    // the 64-bit sum cannot overflow however long the text is.
    if (n > kMaxCount) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

std::optional<int64_t> created_at_timestamp(const FrontMatter& front_matter) {
  if (!front_matter.created_at) return std::nullopt;
  return parse_local_time(trim(*front_matter.created_at));
}

}  // namespace velmo::frontmatter
