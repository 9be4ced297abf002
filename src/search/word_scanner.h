// WordScanner: where the words of note text are, as byte ranges, before
// any token text is made; the scan that WordTokenizer and the analyzers
// built on it share.
//
// A word starts at a letter or digit (an ASCII letter or digit, or beyond
// ASCII a character with the Alphabetic property or of a Number category)
// and goes on through letters, digits and combining marks. The scan is
// inline so that each stream's loop keeps its state in registers.
#ifndef VELMO_SEARCH_WORD_SCANNER_H_
#define VELMO_SEARCH_WORD_SCANNER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/fold.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {

class WordScanner {
 public:
  // One word's place in the text.
  struct Word {
    size_t from;  // byte offset of the word's first character
    size_t to;    // byte offset just past its last character (marks included)
    bool ascii;   // whether every byte in [from, to) is below 0x80
  };

  explicit WordScanner(std::string_view text) : text_(text) {}

  // The next word; false at the end of the text, and after it.
  bool next(Word& word);

  std::string_view text() const { return text_; }

 private:
  // Classifies the 64-byte chunk of the text that holds byte `at`.
  // REQUIRES: at < text_.size().
  void load_chunk(size_t at);

  std::string_view text_;  // the text being cut
  size_t offset_ = 0;      // byte offset of the next character to read
  // The classes of the bytes of one 64-byte chunk of the text (at a multiple
  // of 64), bit i for byte chunk_from_ + i; past the text's end, none.
  size_t chunk_from_ = 0;    // the chunk's first byte
  size_t chunk_end_ = 0;     // chunk_from_ + 64 once a chunk is held, 0 before
  uint64_t chunk_word_ = 0;  // ASCII letters and digits
  uint64_t chunk_high_ = 0;  // bytes beyond ASCII
};

// Runs of separators and of ASCII letters and digits, most of any text, are
// passed a 64-byte chunk at a time: the chunk's bytes are classified at once
// into bit masks, and a count of trailing zeros finds where a run ends,
// without a branch per byte and without a load of text on the path from one
// word to the next. A byte beyond ASCII stops both runs and is decoded as a
// character.
[[gnu::always_inline]] inline bool WordScanner::next(Word& word) {
  const size_t n = text_.size();
  const auto byte = [this](size_t at) { return static_cast<uint8_t>(text_[at]); };
  size_t at = offset_;
  size_t width = 1;
  char32_t c = 0;
  // Skip to the first letter or digit.
  for (;;) {
    if (at >= n) {
      offset_ = n;
      return false;
    }
    if (at >= chunk_end_) load_chunk(at);
    const uint64_t candidates = (chunk_word_ | chunk_high_) & (~uint64_t{0} << (at - chunk_from_));
    if (candidates == 0) {
      at = chunk_end_;
      continue;
    }
    at = chunk_from_ + static_cast<size_t>(std::countr_zero(candidates));
    if (byte(at) < 0x80) {  // an ASCII letter or digit
      width = 1;
      break;
    }
    width = skelvan::tokenizer::decode_utf8(text_, at, c);
    if (skelvan::tokenizer::is_alphanumeric(c)) break;
    at += width;
  }

  const size_t from = at;
  bool ascii = byte(at) < 0x80;
  at += width;
  for (;;) {
    // Most words are runs of ASCII letters and digits. Padding past the end
    // ends a run, so `at` never passes the end of the text.
    while (at < n) {
      if (at >= chunk_end_) load_chunk(at);
      const uint64_t stops = ~chunk_word_ & (~uint64_t{0} << (at - chunk_from_));
      if (stops != 0) {
        at = chunk_from_ + static_cast<size_t>(std::countr_zero(stops));
        break;
      }
      at = chunk_end_;
    }
    if (at >= n || byte(at) < 0x80) {
      width = 1;
      break;
    }
    width = skelvan::tokenizer::decode_utf8(text_, at, c);
    if (!skelvan::tokenizer::is_alphanumeric(c) && !is_combining_mark(c)) break;
    ascii = false;
    at += width;
  }
  // The character that ended the word is neither a letter, a digit nor a
  // mark, so it could never open the next word: it is passed over with it.
  offset_ = at < n ? at + width : n;

  word = Word{from, at, ascii};
  return true;
}

}  // namespace velmo::search

#endif  // VELMO_SEARCH_WORD_SCANNER_H_
