#include "skelvan/tokenizer/simple_tokenizer.h"

#include <cstdint>

#include "skelvan/tokenizer/unicode.h"

namespace skelvan::tokenizer {
namespace {

// Whether the character at `at` is a word character; sets `width` to its
// byte width. ASCII never reaches the character database.
inline bool word_char_at(std::string_view text, size_t at, size_t& width) {
  const auto b = static_cast<uint8_t>(text[at]);
  if (b < 0x80) {
    width = 1;
    return is_ascii_alphanumeric(b);
  }
  char32_t c;
  width = decode_utf8_slow(text, at, c);
  return is_alphanumeric_non_ascii(c);
}

}  // namespace

bool SimpleTokenStream::advance() {
  token_->text.clear();
  token_->position += 1;  // wraps from the unset position to 0

  const size_t n = text_.size();
  size_t at = offset_;
  size_t width = 0;
  while (at < n && !word_char_at(text_, at, width)) at += width;
  if (at >= n) {
    offset_ = n;
    return false;
  }
  const size_t from = at;
  at += width;
  while (at < n && word_char_at(text_, at, width)) at += width;
  const size_t to = at;
  // The separator that ended the token is consumed with it.
  offset_ = at < n ? at + width : n;

  token_->offset_from = from;
  token_->offset_to = to;
  token_->text.assign(text_.data() + from, to - from);
  return true;
}

}  // namespace skelvan::tokenizer
