#include "skelvan/tokenizer/whitespace_tokenizer.h"

namespace skelvan::tokenizer {
namespace {

// The separators are all ASCII, and no byte of a multi-byte UTF-8 character
// is below 0x80, so the text can be cut byte by byte without decoding.
inline bool is_blank(char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

}  // namespace

bool WhitespaceTokenStream::advance() {
  token_->text.clear();
  token_->position += 1;  // wraps from the unset position to 0

  const size_t n = text_.size();
  size_t at = offset_;
  while (at < n && is_blank(text_[at])) ++at;
  if (at >= n) {
    offset_ = n;
    return false;
  }
  const size_t from = at;
  while (at < n && !is_blank(text_[at])) ++at;
  const size_t to = at;
  offset_ = at < n ? at + 1 : n;

  token_->offset_from = from;
  token_->offset_to = to;
  token_->text.assign(text_.data() + from, to - from);
  return true;
}

}  // namespace skelvan::tokenizer
