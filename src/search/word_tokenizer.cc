#include "search/word_tokenizer.h"

#include <simde/x86/sse2.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "search/fold.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

using skelvan::tokenizer::decode_utf8;
using skelvan::tokenizer::is_alphanumeric;

bool continues_word(char32_t c) { return is_alphanumeric(c) || is_combining_mark(c); }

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

// Copies the `size` bytes of `text` from `from` into `out`; a word of at
// most 16 bytes takes one 16-byte move when the text holds 16 bytes from its
// start.
void copy_word(std::string_view text, size_t from, size_t size, std::string& out) {
  const char* source = text.data() + from;
  if (size > kBlock || text.size() - from < kBlock) {
    out.assign(source, size);
    return;
  }
  out.resize_and_overwrite(kBlock, [source, size](char* p, size_t) {
    std::memcpy(p, source, kBlock);
    return size;
  });
}

}  // namespace

WordTokenStream WordTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return WordTokenStream(text, &token_, &scratch_);
}

void WordTokenStream::load_chunk(size_t at) {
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

// Runs of separators and of ASCII letters and digits, most of any text, are
// passed a 64-byte chunk at a time: the chunk's bytes are classified at once
// into bit masks, and a count of trailing zeros finds where a run ends,
// without a branch per byte and without a load of text on the path from one
// word to the next. A byte beyond ASCII stops both runs and is decoded as a
// character.
bool WordTokenStream::advance() {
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
    width = decode_utf8(text_, at, c);
    if (is_alphanumeric(c)) break;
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
    width = decode_utf8(text_, at, c);
    if (!continues_word(c)) break;
    ascii = false;
    at += width;
  }
  // The character that ended the word is neither a letter, a digit nor a
  // mark, so it could never open the next word: it is passed over with it.
  offset_ = at < n ? at + width : n;

  token_->offset_from = from;
  token_->offset_to = at;
  token_->position += 1;  // wraps from the unset position to 0
  if (ascii) {
    copy_word(text_, from, at - from, token_->text);
  } else {
    token_->text.clear();
    append_composed_without_marks(text_.substr(from, at - from), token_->text, *scratch_);
  }
  return true;
}

}  // namespace velmo::search
