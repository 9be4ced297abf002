#include "search/word_scanner.h"

#include <simde/x86/sse2.h>

#include <bit>
#include <cstring>

#include "search/fold.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

constexpr size_t kBlock = 16;  // bytes of one SSE2 register
constexpr size_t kChunk = 64;  // bytes classified at once: a mask of 64 bits

// The classes of 16 bytes, bit i for byte i.
struct ByteClasses {
  uint32_t word;  // ASCII letters and digits
  uint32_t high;  // bytes of characters beyond ASCII
};

ByteClasses classify_block(const char* p) {
  const simde__m128i bytes = simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(p));
  const auto between = [](simde__m128i v, char first, char last) {
    // Signed compares: bytes from 0x80 up are negative and never in range.
    return simde_mm_and_si128(simde_mm_cmpgt_epi8(v, simde_mm_set1_epi8(first - 1)),
                              simde_mm_cmplt_epi8(v, simde_mm_set1_epi8(last + 1)));
  };
  // The case bit maps "A" to "Z" onto "a" to "z" and no other byte into them.
  const simde__m128i letters =
      between(simde_mm_or_si128(bytes, simde_mm_set1_epi8(0x20)), 'a', 'z');
  const simde__m128i digits = between(bytes, '0', '9');
  return {static_cast<uint32_t>(simde_mm_movemask_epi8(simde_mm_or_si128(letters, digits))),
          static_cast<uint32_t>(simde_mm_movemask_epi8(bytes))};
}

}  // namespace

void WordScanner::load_chunk(size_t at) {
  chunk_from_ = at - at % kChunk;
  chunk_end_ = chunk_from_ + kChunk;
  const char* p = text_.data() + chunk_from_;
  // Past the end of the text the chunk reads as NUL bytes, which are
  // neither letters, digits nor beyond ASCII.
  char padded[kChunk];
  if (text_.size() - chunk_from_ < kChunk) {
    std::memset(padded, 0, kChunk);
    std::memcpy(padded, p, text_.size() - chunk_from_);
    p = padded;
  }
  chunk_word_ = 0;
  chunk_high_ = 0;
  for (size_t i = 0; i < kChunk / kBlock; ++i) {
    const ByteClasses block = classify_block(p + i * kBlock);
    chunk_word_ |= uint64_t{block.word} << (i * kBlock);
    chunk_high_ |= uint64_t{block.high} << (i * kBlock);
  }
}

bool WordScanner::scan(Word& word) {
  const size_t n = text_.size();
  size_t at = offset_;
  for (;;) {
    if (at >= n) {
      offset_ = n;
      return false;
    }
    if (at >= chunk_end_) load_chunk(at);
    // No word runs on into `at`: the words from it to the next byte beyond
    // ASCII are marked, and the first is handed out as the others will be.
    offset_ = at;
    mark_ascii_words();
    if (ascii_starts_ != 0) return next(word);
    at = marked_end_;
    if (at >= chunk_end_) continue;
    // A character beyond ASCII, with no ASCII letter or digit before it.
    char32_t c;
    const size_t width = skelvan::tokenizer::decode_utf8(text_, at, c);
    if (skelvan::tokenizer::is_alphanumeric(c)) {
      finish(at, at + width, /*ascii=*/false, word);
      return true;
    }
    at += width;
  }
}

void WordScanner::finish(size_t from, size_t at, bool ascii, Word& word) {
  const size_t n = text_.size();
  size_t width = 1;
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
    if (at >= n || static_cast<uint8_t>(text_[at]) < 0x80) {
      width = 1;
      break;
    }
    char32_t c;
    width = skelvan::tokenizer::decode_utf8(text_, at, c);
    if (!skelvan::tokenizer::is_alphanumeric(c) && !is_combining_mark(c)) break;
    ascii = false;
    at += width;
  }
  // The character that ended the word is neither a letter, a digit nor a
  // mark, so it could never open the next word: it is passed over with it.
  offset_ = at < n ? at + width : n;
  word = Word{from, at, ascii};
  mark_ascii_words();
}

// Called once for each run of ASCII bytes a chunk holds after a word found
// by scan() or run past a chunk: every other word of such a run costs
// next() alone.
void WordScanner::mark_ascii_words() {
  ascii_starts_ = 0;
  ascii_ends_ = 0;
  marked_end_ = chunk_end_;
  if (offset_ >= chunk_end_) return;
  // The byte before offset_, if in the chunk, ended a word or was skipped:
  // no word runs on into offset_, so the bits below it are dropped and a
  // letter at offset_ starts a word.
  const uint64_t from_offset = ~uint64_t{0} << (offset_ - chunk_from_);
  uint64_t run = from_offset;  // the bits marked: up to the first byte beyond ASCII
  if (const uint64_t high = chunk_high_ & from_offset; high != 0) {
    run &= (high & -high) - 1;
    marked_end_ = chunk_from_ + static_cast<size_t>(std::countr_zero(high));
  }
  const uint64_t letters = chunk_word_ & run;
  ascii_starts_ = letters & ~(letters << 1);
  // A word that reaches the byte beyond ASCII may go on through it: it has
  // no end here, as one that reaches the chunk's end.
  ascii_ends_ = ~letters & (letters << 1) & run;
}

}  // namespace velmo::search
