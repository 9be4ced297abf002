#include "skelvan/tokenizer/ngram_tokenizer.h"

#include <algorithm>
#include <cstdint>

namespace skelvan::tokenizer {

std::optional<size_t> CodepointFrontiers::next() {
  if (done_) return std::nullopt;
  const size_t value = offset_;
  if (offset_ >= text_.size()) {
    done_ = true;
    return value;
  }
  // Upper four bits of the first byte: 0-7 one byte, 12-13 two, 14 three,
  // 15 four. A stray continuation byte (8-11) counts as one.
  static constexpr uint8_t kWidth[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  const size_t width = kWidth[static_cast<uint8_t>(text_[offset_]) >> 4];
  offset_ = std::min(offset_ + width, text_.size());
  return value;
}

SkelvanResult<NgramTokenizer> NgramTokenizer::create(size_t min_gram, size_t max_gram,
                                                     bool prefix_only) {
  if (min_gram == 0) {
    return std::unexpected(SkelvanError::invalid_argument("min_gram must be greater than 0"));
  }
  if (min_gram > max_gram) {
    return std::unexpected(
        SkelvanError::invalid_argument("min_gram must not be greater than max_gram"));
  }
  return NgramTokenizer(min_gram, max_gram, prefix_only);
}

NgramTokenStream NgramTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return NgramTokenStream(text, min_gram_, max_gram_, prefix_only_, &ring_, &token_);
}

NgramTokenStream::NgramTokenStream(std::string_view text, size_t min_gram, size_t max_gram,
                                   bool prefix_only, std::vector<size_t>* ring, Token* token)
    : text_(text), frontiers_(text), ring_(ring), prefix_only_(prefix_only), token_(token) {
  ring_->clear();
  // The first max_gram + 1 boundaries, fewer for a shorter text.
  while (ring_->size() <= max_gram) {
    const std::optional<size_t> boundary = frontiers_.next();
    if (!boundary) break;
    ring_->push_back(*boundary);
  }
  // A ring of L boundaries holds n-grams of at most L - 1 characters; with
  // L <= min_gram the stream is empty (lower 1 above upper 0).
  if (ring_->size() > min_gram) {
    lower_ = min_gram;
    upper_ = ring_->size() - 1;
    next_ = min_gram;
  }
}

bool NgramTokenStream::advance() {
  if (done_) return false;
  const size_t ring_len = ring_->size();
  if (next_ > upper_) {
    next_ = lower_;
    if (const std::optional<size_t> boundary = frontiers_.next()) {
      (*ring_)[start_] = *boundary;  // the old start is no longer needed
    } else {
      upper_ -= 1;
    }
    start_ = (start_ + 1) % ring_len;
  }
  if (upper_ < lower_) {
    done_ = true;
    return false;
  }
  const size_t from = (*ring_)[start_];
  const size_t to = (*ring_)[(start_ + next_) % ring_len];
  next_ += 1;
  if (prefix_only_ && from > 0) {
    done_ = true;
    return false;
  }
  token_->position = 0;
  token_->offset_from = from;
  token_->offset_to = to;
  token_->text.assign(text_.data() + from, to - from);
  return true;
}

}  // namespace skelvan::tokenizer
