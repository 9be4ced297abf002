/*
 * Converts facets between the slash-separated text form, lists of segments and the encoded form,
 * which is the only one kept. Parsing resolves escapes once, so later splitting and ancestry tests
 * work on plain bytes and look only for the separator. Printing splits the encoded form again and
 * escapes each segment.
 */
#include "skelvan/schema/facet.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::schema {
namespace {

constexpr char kSeparator = '\0';
// Room reserved by from_path, enough for typical folder and tag facets.
constexpr size_t kFromPathCapacity = 100;

// Appends `segment` in the text form. "/" and "\" both become "\/": a
// backslash is not doubled, so the text form of a segment holding one reads
// back as a slash.
void append_escaped(std::string& out, std::string_view segment) {
  if (segment.find_first_of("/\\") == std::string_view::npos) {
    out.append(segment);
    return;
  }
  for (const char c : segment) {
    if (c == '/' || c == '\\') {
      out += "\\/";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string FacetParseError::debug_string() const {
  return fmt::format("FacetParseError({})", debug_quoted(text_));
}

std::expected<Facet, FacetParseError> Facet::from_text(std::string_view text) {
  if (text.empty() || text[0] != '/') return std::unexpected(FacetParseError(std::string(text)));
  std::string encoded;
  // Each character after the leading slash adds at most one byte, so this is enough.
  encoded.reserve(text.size() - 1);
  bool escaped = false;
  for (const char c : text.substr(1)) {
    // The escape test comes first so that an escaped slash is kept as data: /a\/b/c becomes the
    // segments "a/b" and "c".
    if (escaped) {
      encoded.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '/') {
      encoded.push_back(kSeparator);
    } else {
      encoded.push_back(c);
    }
  }
  return Facet(std::move(encoded));
}

Facet Facet::from_path(std::span<const std::string_view> segments) {
  std::string encoded;
  encoded.reserve(kFromPathCapacity);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) encoded.push_back(kSeparator);
    encoded.append(segments[i]);
  }
  return Facet(std::move(encoded));
}

std::vector<std::string_view> Facet::to_path() const {
  std::vector<std::string_view> segments;
  std::string_view rest = encoded_;
  for (;;) {
    const size_t end = rest.find(kSeparator);
    segments.push_back(rest.substr(0, end));
    // Leaving only after the push keeps the last piece even when it is empty.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return segments;
}

std::string Facet::to_path_string() const {
  std::string out;
  out.reserve(encoded_.size() + 1);
  for (const std::string_view segment : to_path()) {
    out.push_back('/');
    append_escaped(out, segment);
  }
  return out;
}

std::string Facet::debug_string() const { return "Facet(" + to_path_string() + ")"; }

bool Facet::is_prefix_of(const Facet& other) const {
  const size_t n = encoded_.size();
  // Makes the ancestry strict and keeps the index n below within the other facet.
  if (n >= other.encoded_.size()) return false;
  if (n == 0) return true;
  // The separator test rejects siblings: "a" matches the first byte of "ab", but the next byte is
  // 'b'.
  return other.encoded_.compare(0, n, encoded_) == 0 && other.encoded_[n] == kSeparator;
}

}  // namespace skelvan::schema
