// WordTokenizer: the words of note text, the tokenizer that heads the
// "velmo_raw" and "velmo_stem" analyzers.
//
// A word starts at a letter or digit (an ASCII letter or digit, or beyond
// ASCII a character with the Alphabetic property or of a Number category)
// and goes on through letters, digits and combining marks, so "naïve" is
// one word whether its diaeresis is precomposed or combining. Every other
// character separates words and is dropped: "don't" gives "don" and "t",
// "foo_bar" gives "foo" and "bar", and a mark after a space is skipped.
//
// Offsets are byte offsets into the text given (a word's marks included);
// positions count words from 0. The token's text is the word recomposed to
// NFC with leftover marks dropped, so "e" followed by a combining acute
// gives "é". ASCII words are copied as they are, and in steady state no
// word allocates.
#ifndef VELMO_SEARCH_WORD_TOKENIZER_H_
#define VELMO_SEARCH_WORD_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "search/word_scanner.h"
#include "skelvan/tokenizer/token.h"
#include "skelvan/tokenizer/token_stream.h"

namespace velmo::search {

class WordTokenStream final : public skelvan::tokenizer::TokenStream {
 public:
  WordTokenStream(std::string_view text, skelvan::tokenizer::Token* token, std::string* scratch)
      : words_(text), token_(token), scratch_(scratch) {}

  bool advance() override;
  const skelvan::tokenizer::Token& token() const override { return *token_; }
  skelvan::tokenizer::Token& token_mut() override { return *token_; }

 private:
  WordScanner words_;                 // where the words are
  skelvan::tokenizer::Token* token_;  // the tokenizer's token
  std::string* scratch_;              // the tokenizer's composition buffer
};

class WordTokenizer {
 public:
  // Resets the tokenizer's token (offsets 0, position unset, empty text) and
  // returns a stream over `text` that fills it.
  WordTokenStream token_stream(std::string_view text);

 private:
  skelvan::tokenizer::Token token_;  // filled by this tokenizer's streams
  std::string scratch_;              // reused by every non-ASCII word
};

}  // namespace velmo::search

#endif  // VELMO_SEARCH_WORD_TOKENIZER_H_
