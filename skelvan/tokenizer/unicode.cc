#include "skelvan/tokenizer/unicode.h"

#include <unicode/uchar.h>

namespace skelvan::tokenizer {

size_t decode_utf8_slow(std::string_view text, size_t at, char32_t& c) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at;
  const size_t left = text.size() - at;
  const uint8_t b0 = p[0];
  auto cont = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  c = kInvalidChar;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 1;
    c = (char32_t{b0} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 1;
    const char32_t v = (char32_t{b0} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 1;  // overlong or surrogate
    c = v;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 1;
    const char32_t v = (char32_t{b0} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 |
                       char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3F);
    if (v < 0x10000 || v > 0x10FFFF) return 1;
    c = v;
    return 4;
  }
  return 1;  // a continuation byte, C0, C1 or F5 to FF
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

bool is_alphanumeric_non_ascii(char32_t c) {
  if (c > 0x10FFFF) return false;
  const auto cp = static_cast<UChar32>(c);
  return u_isUAlphabetic(cp) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t c;
    const size_t width = decode_utf8(text, start, c);
    if (!is_white_space(c)) break;
    start += width;
  }
  // From the end: step back over continuation bytes to a character's start.
  size_t end = text.size();
  while (end > start) {
    size_t at = end - 1;
    while (at > start && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
    char32_t c;
    if (at + decode_utf8(text, at, c) != end || !is_white_space(c)) break;
    end = at;
  }
  return text.substr(start, end - start);
}

void append_lowercase(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
    return;
  }
  // Among the full lower-case mappings that hold without context or
  // language, only U+0130 differs from the one-character mapping: it keeps
  // its dot as a combining mark. (A test holds this against the database's
  // full mapping for every code point.)
  if (c == 0x130) {
    out.append("i\u0307");
    return;
  }
  append_utf8(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))), out);
}

}  // namespace skelvan::tokenizer
