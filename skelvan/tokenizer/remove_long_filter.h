// RemoveLongFilter: drops tokens whose text is `limit` bytes or longer.
//
// The length is that of the token's UTF-8 text in bytes, not characters:
// with limit 40 a 39-byte token passes, 40 bytes do not (so twenty letters
// "é" are dropped). A dropped token keeps the position it used up, leaving
// a gap before the next one.
#ifndef SKELVAN_TOKENIZER_REMOVE_LONG_FILTER_H_
#define SKELVAN_TOKENIZER_REMOVE_LONG_FILTER_H_

#include <cstddef>
#include <string_view>
#include <utility>

#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

template <class Inner>
class RemoveLongFilterStream final : public TokenStream {
 public:
  RemoveLongFilterStream(Inner inner, size_t limit) : inner_(std::move(inner)), limit_(limit) {}

  bool advance() override {
    while (inner_.advance()) {
      if (inner_.token().text.size() < limit_) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;   // the stream of the wrapped tokenizer
  size_t limit_;  // tokens of this many bytes or more are dropped
};

template <Tokenizer T>
class RemoveLongFilterWrapper {
 public:
  RemoveLongFilterWrapper(T inner, size_t limit) : inner_(std::move(inner)), limit_(limit) {}

  auto token_stream(std::string_view text) {
    using Inner = decltype(inner_.token_stream(text));
    return RemoveLongFilterStream<Inner>(inner_.token_stream(text), limit_);
  }

 private:
  T inner_;       // the wrapped tokenizer
  size_t limit_;  // byte limit, exclusive
};

class RemoveLongFilter {
 public:
  // Keeps tokens shorter than `limit` bytes.
  static RemoveLongFilter limit(size_t limit) { return RemoveLongFilter(limit); }

  template <Tokenizer T>
  RemoveLongFilterWrapper<T> wrap(T tokenizer) const {
    return RemoveLongFilterWrapper<T>(std::move(tokenizer), limit_);
  }

 private:
  explicit RemoveLongFilter(size_t limit) : limit_(limit) {}

  size_t limit_;  // byte limit, exclusive
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_REMOVE_LONG_FILTER_H_
