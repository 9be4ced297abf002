#include "skelvan/tokenizer/folded_ngram_tokenizer.h"

#include <cstring>

#include "skelvan/tokenizer/ascii.h"

namespace skelvan::tokenizer {

FoldedNgramTokenStream::FoldedNgramTokenStream(const Parts& parts)
    : parts_(parts), token_(parts.token) {}

FoldedNgramTokenStream::FoldedNgramTokenStream(LayeredStream layered)
    : token_(nullptr), layered_(std::move(layered)) {
  token_ = &layered_->token_mut();
}

bool FoldedNgramTokenStream::advance() {
  if (layered_) return layered_->advance();
  return advance_ascii();
}

// The n-grams in the order of NgramTokenStream: by start, then by length.
// In ASCII a character is a byte, so an n-gram of n characters is n bytes.
bool FoldedNgramTokenStream::advance_ascii() {
  const size_t size = parts_.size;
  size_t start = start_;
  size_t length = length_ + 1;
  if (length_ == 0) {
    length = parts_.min_gram;
  } else if (length > parts_.max_gram || start + length > size) {
    start += 1;
    length = parts_.min_gram;
  }
  // A later start leaves less room still: the stream is over, and stays so.
  if (start + length > size || (parts_.prefix_only && start > 0)) return false;
  start_ = start;
  length_ = length;
  token_->offset_from = start;
  token_->offset_to = start + length;
  token_->position = 0;
  const char* from = parts_.lowered + start;
  if (length <= kPadding) {
    // A fixed-size copy instead of a library call per n-gram; the bytes
    // past the n-gram land in the string's spare room, past its size.
    token_->text.resize_and_overwrite(kPadding, [from, length](char* p, size_t) {
      std::memcpy(p, from, kPadding);
      return length;
    });
  } else {
    token_->text.assign(from, length);
  }
  return true;
}

SkelvanResult<FoldedNgramTokenizer> FoldedNgramTokenizer::create(size_t min_gram, size_t max_gram,
                                                                 bool prefix_only) {
  auto ngrams = NgramTokenizer::create(min_gram, max_gram, prefix_only);
  if (!ngrams) return std::unexpected(std::move(ngrams.error()));
  LayeredFoldedNgrams layered = AsciiFoldingFilter().wrap(LowerCaser().wrap(std::move(*ngrams)));
  return FoldedNgramTokenizer(min_gram, max_gram, prefix_only, std::move(layered));
}

FoldedNgramTokenStream FoldedNgramTokenizer::token_stream(std::string_view text) {
  if (!is_ascii(text)) return FoldedNgramTokenStream(layered_.token_stream(text));
  token_.reset();
  lowered_.assign(text);
  ascii_lowercase_in_place(lowered_);
  lowered_.append(FoldedNgramTokenStream::kPadding, '\0');
  return FoldedNgramTokenStream(
      {min_gram_, max_gram_, prefix_only_, &token_, lowered_.data(), text.size()});
}

}  // namespace skelvan::tokenizer
