// The character-level services of text analysis: decoding UTF-8 one
// character at a time, the word-character class of the simple tokenizer and
// the per-character lower-case mapping. ASCII is answered inline; everything
// beyond it goes to the Unicode character database (ICU), whose headers stay
// inside unicode.cc.
#ifndef SKELVAN_TOKENIZER_UNICODE_H_
#define SKELVAN_TOKENIZER_UNICODE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skelvan::tokenizer {

// What decode_utf8 yields for a byte that does not start a well-formed
// sequence; it matches no character class.
inline constexpr char32_t kInvalidChar = 0xFFFFFFFF;

// Decodes the character that starts at byte `at` of `text` into `c` and
// returns its width in bytes. An ill-formed or truncated sequence yields
// kInvalidChar with width 1, so a scan always moves on and never reads past
// the text. REQUIRES: at < text.size().
size_t decode_utf8_slow(std::string_view text, size_t at, char32_t& c);
inline size_t decode_utf8(std::string_view text, size_t at, char32_t& c) {
  const auto b = static_cast<uint8_t>(text[at]);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  return decode_utf8_slow(text, at, c);
}

// Appends the UTF-8 form of the scalar value `c`.
void append_utf8(char32_t c, std::string& out);

namespace unicode_internal {
inline constexpr std::array<bool, 128> kAsciiAlphanumeric = [] {
  std::array<bool, 128> table{};
  for (int b = '0'; b <= '9'; ++b) table[b] = true;
  for (int b = 'A'; b <= 'Z'; ++b) table[b] = true;
  for (int b = 'a'; b <= 'z'; ++b) table[b] = true;
  return table;
}();
}  // namespace unicode_internal

// Whether the ASCII byte `b` is a letter or a digit. REQUIRES: b < 0x80.
inline bool is_ascii_alphanumeric(uint8_t b) { return unicode_internal::kAsciiAlphanumeric[b]; }

// Whether `c` has the Alphabetic property or is of a Number category (Nd,
// Nl, No). kInvalidChar is not.
bool is_alphanumeric_non_ascii(char32_t c);
inline bool is_alphanumeric(char32_t c) {
  return c < 0x80 ? is_ascii_alphanumeric(static_cast<uint8_t>(c)) : is_alphanumeric_non_ascii(c);
}

// Whether `c` has the White_Space property (ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// kInvalidChar is not.
bool is_white_space(char32_t c);

// `text` without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Appends the full lower-case mapping of `c` taken alone (no context and no
// language rules: U+03A3 always gives U+03C3, U+0130 gives "i" and U+0307).
void append_lowercase(char32_t c, std::string& out);

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_UNICODE_H_
