/*
 * Gives plain scalars their core schema types and compares whole trees by meaning. Typing starts
 * in resolve, which settles tagged and quoted scalars itself and hands the rest to resolve_plain.
 * Comparison rests on canonical texts: a scalar's text comes from its resolved value, and a
 * collection's is put together from its children's, so repeated keys and mapping lookups are found
 * by hashing strings. These texts stand for values faithfully only while no mapping inside repeats
 * a key, which is why the recursive check visits children before their parent.
 */
#include "frontmatter/yaml_node.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace velmo::frontmatter {
namespace {

// Plain comparisons also hold for the negative char values that UTF-8 bytes can have, which
// std::isdigit must not be given.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// False for the empty text, so a lone "-" or "+", whose digits are empty once the sign is cut, is
// not taken for an integer.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_form(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // Digits on either side of the point are enough: "1." and ".5" pass, while "." and "-" fail.
  const bool int_digits = i > int_start;
  bool frac_digits = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t frac_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_digits = i > frac_start;
  }
  if (!int_digits && !frac_digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" stay text.
    if (i == exp_start) return false;
  }
  // Leftover characters refuse the form: "1.2.3" stops at its second point.
  return i == s.size();
}

// The whole of `s` must be consumed. std::from_chars also accepts words such as "inf" and "nan",
// so callers check the form first.
std::optional<double> parse_double(std::string_view s) {
  // std::from_chars takes a leading minus but not a plus.
  if (s.starts_with('+')) s.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

ScalarValue make_float(double d) { return {ScalarType::kFloat, false, 0, d}; }
ScalarValue make_int(int64_t i) { return {ScalarType::kInt, false, i, 0}; }

// An unsigned integer in `base`; one too large for 64 bits becomes a float.
ScalarValue resolve_unsigned(std::string_view digits, int base, std::string_view whole) {
  uint64_t u = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec == std::errc() && ptr == digits.data() + digits.size() &&
      u <= static_cast<uint64_t>(INT64_MAX)) {
    return make_int(static_cast<int64_t>(u));
  }
  if (base == 10) {
    // Converting the decimal text in one go rounds once, where the loop below can round at each
    // step.
    if (auto d = parse_double(whole)) return make_float(*d);
  }
  double d = 0;
  for (char c : digits) {
    // OR with 0x20 lowers a hex letter, so 'F' and 'f' both give 15.
    const int v = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    d = d * base + v;
  }
  return make_float(d);
}

// The tests run from narrow to wide, with text as the last resort. Integers must come before
// floats, because is_float_form accepts bare digits too and "7" would turn into a float.
ScalarValue resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return {ScalarType::kNull};
  }
  if (s == "true" || s == "True" || s == "TRUE") return {ScalarType::kBool, true};
  if (s == "false" || s == "False" || s == "FALSE") return {ScalarType::kBool, false};
  // The base prefixes are matched at the very start, so a signed "-0x1F" fits no form here and
  // ends as text.
  if (s.size() > 2 && s.starts_with("0o") && all_of(s.substr(2), is_octal_digit)) {
    return resolve_unsigned(s.substr(2), 8, s);
  }
  if (s.size() > 2 && s.starts_with("0x") && all_of(s.substr(2), is_hex_digit)) {
    return resolve_unsigned(s.substr(2), 16, s);
  }
  const bool signed_form = s.starts_with('-') || s.starts_with('+');
  const std::string_view digits = signed_form ? s.substr(1) : s;
  if (all_of(digits, is_digit)) {
    // Negatives are read with their sign, since INT64_MIN has no positive counterpart in int64_t:
    // -9223372036854775808 stays an integer, and one less becomes a float.
    if (s.starts_with('-')) {
      int64_t i = 0;
      const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
      if (ec == std::errc() && ptr == s.data() + s.size()) return make_int(i);
      if (auto d = parse_double(s)) return make_float(*d);
      return {ScalarType::kText};
    }
    return resolve_unsigned(digits, 10, s);
  }
  if (is_float_form(s)) {
    if (auto d = parse_double(s)) return make_float(*d);
  }
  const std::string_view unsigned_part = signed_form ? s.substr(1) : s;
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return make_float(s.starts_with('-') ? -HUGE_VAL : HUGE_VAL);
  }
  // Infinity may carry a sign but this may not: "-.nan" is text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return make_float(std::nan(""));
  return {ScalarType::kText};
}

// A text that two scalars share exactly when they have the same value.
std::string canonical_scalar(const YamlNode& node) {
  const ScalarValue v = resolve(node);
  switch (v.type) {
    case ScalarType::kNull:
      return "n";
    case ScalarType::kBool:
      return v.boolean ? "b1" : "b0";
    case ScalarType::kInt:
      return fmt::format("i{}", v.integer);
    case ScalarType::kFloat:
      // NaN differs from itself as a double, and -0.0 equals 0.0 but prints otherwise, so each
      // case gets one fixed text.
      if (std::isnan(v.real)) return "fnan";
      return v.real == 0 ? std::string("f0") : fmt::format("f{}", v.real);
    case ScalarType::kText:
      return "s" + node.text;
    case ScalarType::kTagged:
      return "t" + node.tag + '\0' + node.text;
  }
  return {};
}

// Appends `text` to `out` behind its length, so that the pieces of a
// canonical text can never run into each other.
void append_piece(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

}  // namespace

// Keys of every shape are compared through this text by hashing, never pair
// by pair, so a header of many keys that are lists costs time near linear in
// its size.
std::string canonical_text(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::kScalar:
      return canonical_scalar(node);
    case YamlNode::Kind::kSequence: {
      std::string out = "q";
      // For example, [a, b] without a tag gives "q0:2:sa2:sb", and {x: 1} gives "m0:8:2:sx2:i1".
      append_piece(out, node.tag);
      for (const YamlNode& item : node.items) append_piece(out, canonical_text(item));
      return out;
    }
    case YamlNode::Kind::kMapping: {
      // Entries in any order are one mapping.
      std::vector<std::string> entries;
      entries.reserve(node.entries.size());
      for (const YamlEntry& e : node.entries) {
        std::string entry;
        append_piece(entry, canonical_text(e.key));
        append_piece(entry, canonical_text(e.value));
        entries.push_back(std::move(entry));
      }
      std::sort(entries.begin(), entries.end());
      std::string out = "m";
      append_piece(out, node.tag);
      for (const std::string& entry : entries) append_piece(out, entry);
      return out;
    }
  }
  return {};
}

namespace {

// Indexes the values of `b` by canonical key, then looks up each entry of `a`. With equal sizes
// and no key repeated, finding every entry of `a` in `b` is enough. The map points into
// `b.entries`, which must stay unchanged meanwhile.
bool same_mapping(const YamlNode& a, const YamlNode& b) {
  if (a.entries.size() != b.entries.size()) return false;
  std::unordered_map<std::string, const YamlNode*> values;
  values.reserve(b.entries.size());
  for (const YamlEntry& e : b.entries) values.emplace(canonical_text(e.key), &e.value);
  for (const YamlEntry& e : a.entries) {
    const auto it = values.find(canonical_text(e.key));
    if (it == values.end() || !same_value(e.value, *it->second)) return false;
  }
  return true;
}

}  // namespace

YamlNode YamlNode::scalar(std::string text, ScalarStyle style) {
  YamlNode node;
  node.text = std::move(text);
  node.style = style;
  return node;
}

// Style and text keep their defaults. The defaulted operator== compares them too, so lists with
// equal tags and items come out equal.
YamlNode YamlNode::sequence(std::vector<YamlNode> items) {
  YamlNode node;
  node.kind = Kind::kSequence;
  node.items = std::move(items);
  return node;
}

YamlNode YamlNode::mapping(std::vector<YamlEntry> entries) {
  YamlNode node;
  node.kind = Kind::kMapping;
  node.entries = std::move(entries);
  return node;
}

// The cheap text comparison runs before is_text resolves the key. A plain key 1 is an integer and
// is not found by "1", though a quoted '1' is. The pointer leads into `entries` and lasts only
// until they change.
const YamlNode* YamlNode::find(std::string_view key) const {
  for (const YamlEntry& e : entries) {
    if (e.key.is_scalar() && e.key.text == key && is_text(e.key)) return &e.value;
  }
  return nullptr;
}

ScalarValue resolve(const YamlNode& node) {
  // An explicit tag wins over style and content. The bare "!" is no such tag, but it does force
  // text, so a plain 5 under it is not an integer.
  if (node.is_tagged()) return {ScalarType::kTagged};
  if (node.style != ScalarStyle::kPlain || node.tag == "!") return {ScalarType::kText};
  return resolve_plain(node.text);
}

bool is_null(const YamlNode& node) {
  // The kind is tested first because a collection's empty, plain text would resolve as null.
  return node.is_scalar() && resolve(node).type == ScalarType::kNull;
}

bool is_text(const YamlNode& node) {
  return node.is_scalar() && resolve(node).type == ScalarType::kText;
}

std::string number_text(const ScalarValue& value) {
  if (value.type == ScalarType::kInt) return fmt::format("{}", value.integer);
  // NaN and infinity are spelled out first, since fmt writes "nan" and "inf", which would read
  // back as text.
  if (std::isnan(value.real)) return ".nan";
  if (std::isinf(value.real)) return value.real < 0 ? "-.inf" : ".inf";
  std::string text = fmt::format("{}", value.real);
  // Without the added ".0", a float printed as "2" would read back as an integer.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool same_value(const YamlNode& a, const YamlNode& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case YamlNode::Kind::kScalar:
      // Comparing canonical texts lets 1 equal 0x1 and NaN equal NaN, where comparing the nodes
      // directly would not.
      return canonical_scalar(a) == canonical_scalar(b);
    case YamlNode::Kind::kSequence:
      if (a.tag != b.tag || a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (!same_value(a.items[i], b.items[i])) return false;
      }
      return true;
    case YamlNode::Kind::kMapping:
      return a.tag == b.tag && same_mapping(a, b);
  }
  return false;
}

bool has_repeated_key(const YamlNode& node) {
  std::unordered_set<std::string> seen;
  seen.reserve(node.entries.size());
  for (const YamlEntry& e : node.entries) {
    // insert reports false when an equal canonical text is already there, so the scan ends at the
    // first repeat.
    if (!seen.insert(canonical_text(e.key)).second) return true;
  }
  return false;
}

bool has_repeated_key_anywhere(const YamlNode& node) {
  // The keys' own trees first, so that the keys compared here repeat
  // nothing inside them.
  for (const YamlNode& item : node.items) {
    if (has_repeated_key_anywhere(item)) return true;
  }
  for (const YamlEntry& e : node.entries) {
    if (has_repeated_key_anywhere(e.key) || has_repeated_key_anywhere(e.value)) return true;
  }
  // Reached only when no child tree has a repeat, which is what has_repeated_key requires of the
  // keys.
  return node.is_mapping() && has_repeated_key(node);
}

}  // namespace velmo::frontmatter
