// WordScanner: where the words of note text are, as byte ranges, before
// any token text is made; the scan that WordTokenizer and the analyzers
// built on it share.
//
// A word starts at a letter or digit (an ASCII letter or digit, or beyond
// ASCII a character with the Alphabetic property or of a Number category)
// and goes on through letters, digits and combining marks. The step that
// finds most words is inline, so that each stream's loop keeps its state in
// registers.
#ifndef VELMO_SEARCH_WORD_SCANNER_H_
#define VELMO_SEARCH_WORD_SCANNER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

  // Hands `sink(from, to)` the words next() would give next, in order, as
  // long as they are ASCII words whose ends the scan has found already (the
  // rest of a run of ASCII letters and digits it marked at once), at most
  // `limit` of them; returns how many. next() then goes on after them. The
  // scan's state stays in registers through them, where next() stores it
  // back for every word.
  template <class Sink>
  size_t take_marked(size_t limit, Sink&& sink);

  std::string_view text() const { return text_; }

 private:
  // Classifies the 64-byte chunk of the text that holds byte `at`.
  // REQUIRES: at < text_.size().
  void load_chunk(size_t at);
  // The next word found byte class by byte class, from offset_; false at
  // the end of the text.
  bool scan(Word& word);
  // Ends the word that starts at `from` and whose bytes before `at` are
  // letters, digits or marks (all ASCII when `ascii`).
  void finish(size_t from, size_t at, bool ascii, Word& word);
  // Marks the words of the chunk held from offset_ up to its next byte
  // beyond ASCII in ascii_starts_ and ascii_ends_.
  void mark_ascii_words();

  std::string_view text_;  // the text being cut
  size_t offset_ = 0;      // byte offset of the next character to read
  // The classes of the bytes of one 64-byte chunk of the text (at a multiple
  // of 64), bit i for byte chunk_from_ + i; past the text's end, none.
  size_t chunk_from_ = 0;    // the chunk's first byte
  size_t chunk_end_ = 0;     // chunk_from_ + 64 once a chunk is held, 0 before
  uint64_t chunk_word_ = 0;  // ASCII letters and digits
  uint64_t chunk_high_ = 0;  // bytes beyond ASCII
  // The words not yet handed out of the run of ASCII bytes of the chunk
  // that starts at offset_ and ends at marked_end_ (the chunk's first byte
  // beyond ASCII from offset_ on, or its end): the first byte of each, and
  // the byte just past each that ends in the run. The last word may reach
  // marked_end_ and go on past it: it has no end here. Both empty once every
  // word of the run was handed out.
  uint64_t ascii_starts_ = 0;
  uint64_t ascii_ends_ = 0;
  size_t marked_end_ = 0;
};

// Most of most texts is ASCII: there a word is a run of letters and digits,
// so the words of a chunk's run of ASCII bytes are marked once, as the bits
// where such a word starts and where it ends, and each word is then two
// counts of trailing zeros. A word that runs past its chunk or into a byte
// beyond ASCII, and any word that starts beyond ASCII, is found by scan() and
// finish().
[[gnu::always_inline]] inline bool WordScanner::next(Word& word) {
  if (ascii_starts_ == 0) [[unlikely]] {
    return scan(word);
  }
  const size_t from = chunk_from_ + static_cast<size_t>(std::countr_zero(ascii_starts_));
  ascii_starts_ &= ascii_starts_ - 1;
  if (ascii_ends_ == 0) [[unlikely]] {
    finish(from, marked_end_, /*ascii=*/true, word);
    return true;
  }
  const size_t to = chunk_from_ + static_cast<size_t>(std::countr_zero(ascii_ends_));
  ascii_ends_ &= ascii_ends_ - 1;
  // The byte at `to` ends the word, an ASCII byte that is no letter or
  // digit (or the end of the text): it is passed over with the word.
  offset_ = to + 1;
  word = Word{from, to, true};
  return true;
}

// Every marked end closes the word of the marked start of the same rank, so
// the words are taken while ends are left; a last start without an end is
// a word that runs on, for next() to finish.
template <class Sink>
[[gnu::always_inline]] inline size_t WordScanner::take_marked(size_t limit, Sink&& sink) {
  uint64_t starts = ascii_starts_;
  uint64_t ends = ascii_ends_;
  const size_t base = chunk_from_;
  // One count bounds the loop: a single test a word.
  const size_t marked = static_cast<size_t>(std::popcount(ends));
  const size_t count = marked < limit ? marked : limit;
  size_t taken = 0;
  size_t to = 0;
  for (; taken < count; ++taken) {
    // Neither mask is empty here (the count is at most the ends left, and
    // each end has its start before it), so the builtin's count of trailing
    // zeros, undefined for an empty mask, needs no test for one.
    const size_t from = base + static_cast<size_t>(__builtin_ctzll(starts));
    starts &= starts - 1;
    to = base + static_cast<size_t>(__builtin_ctzll(ends));
    ends &= ends - 1;
    sink(from, to);
  }
  if (taken != 0) {
    ascii_starts_ = starts;
    ascii_ends_ = ends;
    offset_ = to + 1;  // as next() passes over the byte that ends a word
  }
  return taken;
}

}  // namespace velmo::search

#endif  // VELMO_SEARCH_WORD_SCANNER_H_
