// NgramTokenizer: the character n-grams of a text.
//
// Every n-gram of min_gram to max_gram characters that lies inside the text
// is produced once, ordered by start character and, for one start, by
// increasing length; with prefixes only, just those that start the text.
// With (2, 6), "abc" gives "ab" (0..2), "abc" (0..3) and "bc" (1..3). Every
// n-gram has position 0. A stream keeps at most max_gram + 1 character
// boundaries, in a ring that the tokenizer owns and reuses.
#ifndef SKELVAN_TOKENIZER_NGRAM_TOKENIZER_H_
#define SKELVAN_TOKENIZER_NGRAM_TOKENIZER_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// The byte offsets at which the characters of a text start or end: 0, then
// the offset just past each character in order (n + 1 values for n
// characters; the empty text gives the single value 0). A character's width
// is read from its first byte alone; a width that would run past the text is
// cut at its end.
class CodepointFrontiers {
 public:
  explicit CodepointFrontiers(std::string_view text) : text_(text) {}

  std::optional<size_t> next();

 private:
  std::string_view text_;
  size_t offset_ = 0;  // the next value to yield
  bool done_ = false;  // whether the value text_.size() was yielded
};

class NgramTokenStream final : public TokenStream {
 public:
  NgramTokenStream(std::string_view text, size_t min_gram, size_t max_gram, bool prefix_only,
                   std::vector<size_t>* ring, Token* token);

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;         // the text being cut
  CodepointFrontiers frontiers_;  // boundaries not yet in the ring
  std::vector<size_t>* ring_;     // the last boundaries read, ring_->size() of them
  size_t start_ = 0;              // ring slot of the current n-gram's start
  size_t lower_ = 1;              // shortest length, in characters
  size_t upper_ = 0;              // longest length that still fits the ring
  size_t next_ = 0;               // length of the next n-gram from start_
  bool prefix_only_;              // stop at the first n-gram not starting the text
  bool done_ = false;             // whether advance() returned false
  Token* token_;                  // the tokenizer's token
};

class NgramTokenizer {
 public:
  // Fails with an invalid-argument error "min_gram must be greater than 0"
  // or "min_gram must not be greater than max_gram".
  static SkelvanResult<NgramTokenizer> create(size_t min_gram, size_t max_gram, bool prefix_only);

  NgramTokenStream token_stream(std::string_view text);

  size_t min_gram() const { return min_gram_; }
  size_t max_gram() const { return max_gram_; }
  bool prefix_only() const { return prefix_only_; }

 private:
  NgramTokenizer(size_t min_gram, size_t max_gram, bool prefix_only)
      : min_gram_(min_gram), max_gram_(max_gram), prefix_only_(prefix_only) {}

  size_t min_gram_;           // shortest n-gram, in characters (> 0)
  size_t max_gram_;           // longest n-gram (>= min_gram_)
  bool prefix_only_;          // only n-grams that start the text
  std::vector<size_t> ring_;  // boundary storage reused by every stream
  Token token_;               // filled by this tokenizer's streams
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_NGRAM_TOKENIZER_H_
