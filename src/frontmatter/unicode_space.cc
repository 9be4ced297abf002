#include "frontmatter/unicode_space.h"

#include <cstdint>

namespace velmo::frontmatter {
namespace {

// The White_Space code points beyond ASCII, by their UTF-8 bytes:
// U+0085 U+00A0 (C2 xx), U+1680 (E1 9A 80), U+2000..U+200A U+2028 U+2029
// U+202F (E2 80 xx), U+205F (E2 81 9F), U+3000 (E3 80 80).
size_t multi_byte_space(std::string_view t, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(t[i + k]); };
  const size_t left = t.size() - i;
  if (left >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
  if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
  if (b(0) != 0xE2) return 0;
  if (b(1) == 0x80) {
    const uint8_t c = b(2);
    return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
  }
  return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
}

}  // namespace

size_t white_space_at(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  const char c = text[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (static_cast<uint8_t>(c) < 0x80) return 0;
  return multi_byte_space(text, i);
}

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (size_t n = white_space_at(text, i)) i += n;
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // A last byte in ASCII ends a character of its own: no longer space
    // ends in one. Most texts trimmed end so, and are done in one test.
    const auto last = static_cast<uint8_t>(text[end - 1]);
    if (last < 0x80) {
      if (last != ' ' && (last < '\t' || last > '\r')) break;
      --end;
      continue;
    }
    // A character ending at `end` is one, two or three bytes long here.
    size_t len = 0;
    for (size_t n = 1; n <= 3 && n <= end; ++n) {
      if (white_space_at(text.substr(0, end), end - n) == n) {
        len = n;
        break;
      }
    }
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace velmo::frontmatter
