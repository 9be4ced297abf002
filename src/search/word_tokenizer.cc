#include "search/word_tokenizer.h"

#include <array>
#include <cstdint>

#include "search/fold.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

using skelvan::tokenizer::decode_utf8;
using skelvan::tokenizer::is_alphanumeric;
using skelvan::tokenizer::is_ascii_alphanumeric;

bool continues_word(char32_t c) { return is_alphanumeric(c) || is_combining_mark(c); }

// The bytes that continue a word by themselves: ASCII letters and digits.
constexpr auto kWordByte = [] {
  std::array<bool, 256> table{};
  for (int b = '0'; b <= '9'; ++b) table[b] = true;
  for (int b = 'A'; b <= 'Z'; ++b) table[b] = true;
  for (int b = 'a'; b <= 'z'; ++b) table[b] = true;
  return table;
}();

}  // namespace

WordTokenStream WordTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return WordTokenStream(text, &token_, &scratch_);
}

bool WordTokenStream::advance() {
  const size_t n = text_.size();
  const auto byte = [this](size_t at) { return static_cast<uint8_t>(text_[at]); };
  size_t at = offset_;
  size_t width = 1;
  char32_t c = 0;
  // Skip to the first letter or digit; ASCII is answered by a table.
  while (at < n) {
    const uint8_t b = byte(at);
    if (b < 0x80) {
      width = 1;
      if (is_ascii_alphanumeric(b)) break;
      ++at;
      continue;
    }
    width = decode_utf8(text_, at, c);
    if (is_alphanumeric(c)) break;
    at += width;
  }
  if (at >= n) {
    offset_ = n;
    return false;
  }

  const size_t from = at;
  bool ascii = byte(at) < 0x80;
  at += width;
  for (;;) {
    // Most words are runs of ASCII letters and digits.
    while (at < n && kWordByte[byte(at)]) ++at;
    if (at >= n || byte(at) < 0x80) {
      width = 1;
      break;
    }
    width = decode_utf8(text_, at, c);
    if (!continues_word(c)) break;
    ascii = false;
    at += width;
  }
  // The character that ended the word is neither a letter, a digit nor a
  // mark, so it could never open the next word: it is passed over with it.
  offset_ = at < n ? at + width : n;

  token_->offset_from = from;
  token_->offset_to = at;
  token_->position += 1;  // wraps from the unset position to 0
  const std::string_view word = text_.substr(from, at - from);
  token_->text.clear();
  if (ascii) {
    token_->text.append(word);
  } else {
    append_composed_without_marks(word, token_->text, *scratch_);
  }
  return true;
}

}  // namespace velmo::search
