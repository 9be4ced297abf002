// FoldedNgramTokenizer: the chain NgramTokenizer -> LowerCaser ->
// AsciiFoldingFilter as one tokenizer, with exactly that chain's tokens.
//
// File names and the words typed to find them are mostly plain ASCII, and an
// ASCII text gives n-grams of a byte per character that the two filters only
// lower-case. So such a text is lower-cased once, when its stream starts,
// and each n-gram is a slice of that copy: no per-n-gram character boundary
// ring, rewrite or test. Any other text goes through the layered chain.
//
//   FoldedNgramTokenizer grams = *FoldedNgramTokenizer::create(2, 6, false);
//   FoldedNgramTokenStream stream = grams.token_stream("Road Map");
//   while (stream.advance()) use(stream.token());  // "ro", "roa", ...
//
// Like every tokenizer it owns the token its streams fill and serves one
// stream at a time; copies are independent.
#ifndef SKELVAN_TOKENIZER_FOLDED_NGRAM_TOKENIZER_H_
#define SKELVAN_TOKENIZER_FOLDED_NGRAM_TOKENIZER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/ngram_tokenizer.h"
#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_block.h"
#include "skelvan/tokenizer/token_stream.h"

namespace skelvan::tokenizer {

// The layered chain this tokenizer stands for; its streams serve texts
// beyond ASCII.
using LayeredFoldedNgrams = AsciiFoldingFilterWrapper<LowerCaserFilter<NgramTokenizer>>;

// Read through advance() or through next_block(), never both.
class FoldedNgramTokenStream final : public TokenStream, public TokenBlockStream {
 public:
  using LayeredStream = decltype(std::declval<LayeredFoldedNgrams&>().token_stream(""));

  // What the stream of an ASCII text borrows from its tokenizer.
  struct Parts {
    size_t min_gram;
    size_t max_gram;
    bool prefix_only;
    Token* token;         // the tokenizer's token
    const char* lowered;  // the text, lower-cased, then kPadding readable bytes
    size_t size;          // bytes (characters) of the text
  };
  // Bytes readable past the end of an ASCII text's lower-cased copy: an
  // n-gram of up to that many bytes is copied as one 16-byte block.
  static constexpr size_t kPadding = 16;

  // The stream of an ASCII text, from its lower-cased copy.
  explicit FoldedNgramTokenStream(const Parts& parts);
  // The stream of any other text: the layered chain's own.
  explicit FoldedNgramTokenStream(LayeredStream layered);

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

  // The n-grams advance() would hand out, a block at a time; an ASCII
  // text's are written straight into the block from the lower-cased copy,
  // with no token filled per n-gram.
  bool next_block(TokenBlock& block) override;

 private:
  // The ASCII path's next n-gram; false past the last.
  bool advance_ascii();
  // Moves start_ and length_ to the ASCII path's next n-gram; false past
  // the last.
  bool next_ascii_gram();

  Parts parts_{};                         // the ASCII path's text and lengths
  Token* token_;                          // the token either path fills
  size_t start_ = 0;                      // first byte of the n-gram handed out last
  size_t length_ = 0;                     // its length; 0 before the first
  std::optional<LayeredStream> layered_;  // set for a text beyond ASCII
};

class FoldedNgramTokenizer {
 public:
  // Fails as NgramTokenizer::create does, with the same errors.
  static SkelvanResult<FoldedNgramTokenizer> create(size_t min_gram, size_t max_gram,
                                                    bool prefix_only);

  FoldedNgramTokenStream token_stream(std::string_view text);
  // The same stream, to be read through next_block().
  FoldedNgramTokenStream token_block_stream(std::string_view text) { return token_stream(text); }

 private:
  FoldedNgramTokenizer(size_t min_gram, size_t max_gram, bool prefix_only,
                       LayeredFoldedNgrams layered)
      : min_gram_(min_gram),
        max_gram_(max_gram),
        prefix_only_(prefix_only),
        layered_(std::move(layered)) {}

  size_t min_gram_;              // shortest n-gram, in characters (> 0)
  size_t max_gram_;              // longest n-gram (>= min_gram_)
  bool prefix_only_;             // only n-grams that start the text
  LayeredFoldedNgrams layered_;  // for texts beyond ASCII
  Token token_;                  // filled by this tokenizer's ASCII streams
  std::string lowered_;          // the current stream's ASCII text, lower-cased, then padding
};

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_FOLDED_NGRAM_TOKENIZER_H_
