// Facet: a hierarchical category path (a folder, a tag), held in its encoded
// form: the segments from the top joined by byte 0. Every ancestor of a facet
// is a byte prefix of it ending just before a 0 byte, and the root is empty.
// The text form people write is /a/b, with "\" escaping "/" and "\".
#ifndef SKELVAN_SCHEMA_FACET_H_
#define SKELVAN_SCHEMA_FACET_H_

#include <compare>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skelvan::schema {

// A text refused by Facet::from_text; it has no message of its own.
class FacetParseError {
 public:
  explicit FacetParseError(std::string text) : text_(std::move(text)) {}

  // The refused text.
  const std::string& text() const { return text_; }
  // FacetParseError("a/b").
  std::string debug_string() const;

  friend bool operator==(const FacetParseError&, const FacetParseError&) = default;

 private:
  std::string text_;
};

class Facet {
 public:
  // The root facet.
  Facet() = default;
  static Facet root() { return Facet(); }

  // Parses the text form: it must begin with "/" ("/" alone is the root);
  // each unescaped "/" after that starts a new segment; a backslash makes the
  // next character literal and a trailing backslash is dropped. Empty
  // segments and 0 bytes pass through. Fails, carrying the text, for an
  // empty text or one not starting with "/".
  static std::expected<Facet, FacetParseError> from_text(std::string_view text);

  // The facet whose segments are `segments`, verbatim, without escaping or
  // checking.
  static Facet from_path(std::span<const std::string_view> segments);
  static Facet from_path(std::initializer_list<std::string_view> segments) {
    return from_path(std::span<const std::string_view>(segments.begin(), segments.size()));
  }

  // The facet of an encoded form read back from a term or a stored value.
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }

  // The encoded form (segments joined by byte 0).
  std::string_view encoded_str() const { return encoded_; }
  bool is_root() const { return encoded_.empty(); }

  // The encoded form split at every 0 byte, keeping empty pieces; the root
  // gives one empty segment. The pieces point into this facet.
  std::vector<std::string_view> to_path() const;

  // The text form: "/" before each segment, with every "/" and every "\"
  // inside a segment written as "\/". The root is "/".
  std::string to_path_string() const;
  // Facet(/a/b).
  std::string debug_string() const;

  // Whether this facet is a strict ancestor of `other`: the root of every
  // non-root facet; otherwise a byte prefix of `other` followed there by a 0
  // byte. /a is not a prefix of /a nor of /ab.
  bool is_prefix_of(const Facet& other) const;

  // Facets order and compare by their encoded bytes.
  friend std::strong_ordering operator<=>(const Facet& a, const Facet& b) {
    return std::string_view(a.encoded_).compare(b.encoded_) <=> 0;
  }
  friend bool operator==(const Facet&, const Facet&) = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}

  std::string encoded_;  // segments joined by byte 0; empty for the root
};

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_FACET_H_
