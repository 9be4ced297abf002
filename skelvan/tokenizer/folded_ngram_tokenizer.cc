#include "skelvan/tokenizer/folded_ngram_tokenizer.h"

#include <bit>
#include <cstdint>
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
bool FoldedNgramTokenStream::next_ascii_gram() {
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
  return true;
}

bool FoldedNgramTokenStream::advance_ascii() {
  if (!next_ascii_gram()) return false;
  const size_t start = start_;
  const size_t length = length_;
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

// An inline form is made from kInlineFormBytes bytes read at the n-gram,
// as little-endian words.
static_assert(FoldedNgramTokenStream::kPadding >= TokenBlock::kInlineFormBytes);
static_assert(std::endian::native == std::endian::little);

bool FoldedNgramTokenStream::next_block(TokenBlock& block) {
  block.clear();
  if (layered_) {
    while (!block.full() && layered_->advance()) {
      const Token& token = layered_->token();
      block.push(token.text, token.position, token.position_length);
    }
    return !block.empty();
  }
  // Every n-gram of an ASCII text is at position 0 and covers one.
  while (!block.full() && next_ascii_gram()) {
    const char* from = parts_.lowered + start_;
    const size_t length = length_;
    if (length > TokenBlock::kMaxInlineText) {
      block.push({from, length}, 0, 1);
      continue;
    }
    // The inline form from two loads of the 16 readable bytes at the
    // n-gram: the bytes past it cleared, its length in the last byte.
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, from + 8, 8);
    if (length < 8) {
      low &= (uint64_t{1} << (8 * length)) - 1;
      high = 0;
    } else {
      high &= (uint64_t{1} << (8 * (length - 8))) - 1;
    }
    high |= uint64_t{length} << 56;
    char* form = block.push_inline_form(length, 0, 1);
    std::memcpy(form, &low, 8);
    std::memcpy(form + 8, &high, 8);
  }
  return !block.empty();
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
