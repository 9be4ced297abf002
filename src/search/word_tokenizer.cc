#include "search/word_tokenizer.h"

#include <cstring>

#include "search/fold.h"

namespace velmo::search {
namespace {

constexpr size_t kBlock = 16;  // bytes of one SSE2 register

// Copies the `size` bytes of `text` from `from` into `out`; a word of at
// most 16 bytes takes one 16-byte move when the text holds 16 bytes from its
// start.
void copy_word(std::string_view text, size_t from, size_t size, std::string& out) {
  const char* source = text.data() + from;
  if (size > kBlock || text.size() - from < kBlock) {
    out.assign(source, size);
    return;
  }
  out.resize_and_overwrite(kBlock, [source, size](char* p, size_t) {
    std::memcpy(p, source, kBlock);
    return size;
  });
}

}  // namespace

WordTokenStream WordTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return WordTokenStream(text, &token_, &scratch_);
}

bool WordTokenStream::advance() {
  WordScanner::Word word;
  if (!words_.next(word)) return false;
  token_->offset_from = word.from;
  token_->offset_to = word.to;
  token_->position += 1;  // wraps from the unset position to 0
  const std::string_view text = words_.text();
  if (word.ascii) {
    copy_word(text, word.from, word.to - word.from, token_->text);
  } else {
    token_->text.clear();
    append_composed_without_marks(text.substr(word.from, word.to - word.from), token_->text,
                                  *scratch_);
  }
  return true;
}

}  // namespace velmo::search
