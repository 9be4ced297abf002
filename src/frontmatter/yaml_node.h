// The small YAML value model of the frontmatter reader: scalars kept as the
// text they hold with the style they were written in, sequences, and mappings
// whose entries keep their written order (repeated keys included).
//
// A plain scalar is given its type only when asked (`resolve`), by the YAML
// core schema: null, booleans, integers (decimal, 0o octal, 0x hex) and
// floats; everything else, and every quoted or block scalar, is text.
#ifndef VELMO_FRONTMATTER_YAML_NODE_H_
#define VELMO_FRONTMATTER_YAML_NODE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::frontmatter {

enum class ScalarStyle : uint8_t { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

struct YamlEntry;

struct YamlNode {
  enum class Kind : uint8_t { kScalar, kSequence, kMapping };

  Kind kind = Kind::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;  // scalars only
  std::string tag;                          // explicit tag as resolved by the parser; "" when none
  std::string text;                         // scalar content, quotes and escapes undone
  std::vector<YamlNode> items;              // sequence elements
  std::vector<YamlEntry> entries;           // mapping entries in written order

  static YamlNode scalar(std::string text, ScalarStyle style = ScalarStyle::kPlain);
  static YamlNode sequence(std::vector<YamlNode> items = {});
  static YamlNode mapping(std::vector<YamlEntry> entries = {});

  bool is_scalar() const { return kind == Kind::kScalar; }
  bool is_sequence() const { return kind == Kind::kSequence; }
  bool is_mapping() const { return kind == Kind::kMapping; }
  // Whether the node carries an explicit tag other than the non-specific "!".
  bool is_tagged() const { return !tag.empty() && tag != "!"; }

  // The value of the first entry whose key is the text `key`; none when this
  // is not a mapping or has no such key.
  const YamlNode* find(std::string_view key) const;

  // Structural equality: same kind, style, tag, text and children in order.
  // `same_value` is the equality of meaning.
  friend bool operator==(const YamlNode&, const YamlNode&) = default;
};

struct YamlEntry {
  YamlNode key;
  YamlNode value;
  friend bool operator==(const YamlEntry&, const YamlEntry&) = default;
};

// The type a scalar takes.
enum class ScalarType : uint8_t { kNull, kBool, kInt, kFloat, kText, kTagged };

struct ScalarValue {
  ScalarType type = ScalarType::kText;
  bool boolean = false;  // kBool
  int64_t integer = 0;   // kInt
  double real = 0;       // kFloat
};

// The typed value of a scalar node. An integer beyond 64 bits resolves as a
// float. REQUIRES: node.is_scalar().
ScalarValue resolve(const YamlNode& node);

// Whether `node` is the null value (a plain, untagged "", "~" or "null").
bool is_null(const YamlNode& node);

// Whether `node` is a text scalar (resolves to kText).
bool is_text(const YamlNode& node);

// The text form of a number: integers in decimal, floats in their shortest
// exact form with a fraction or exponent shown, ".inf", "-.inf", ".nan".
std::string number_text(const ScalarValue& value);

// Equality of meaning: scalars equal as typed values (tagged ones by tag and
// text), sequences element by element, mappings as sets of entries whatever
// their order.
bool same_value(const YamlNode& a, const YamlNode& b);

// A text that two nodes share exactly when they have the same value
// (same_value), for trees in which no mapping repeats a key. Comparing these
// texts, or hashing them, replaces comparing trees pair by pair.
std::string canonical_text(const YamlNode& node);

// Whether two keys of the mapping `node` have the same value. Not recursive;
// the keys themselves must repeat no key inside them (the reader checks
// every mapping as it ends). Near linear in the size of the keys.
bool has_repeated_key(const YamlNode& node);

// Whether any mapping in the tree of `node` repeats a key.
bool has_repeated_key_anywhere(const YamlNode& node);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_YAML_NODE_H_
