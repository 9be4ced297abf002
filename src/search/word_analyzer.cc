#include "search/word_analyzer.h"

#include <simde/x86/sse2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "search/fold.h"
#include "search/folded_word_cache.h"
#include "search/schema.h"
#include "skelvan/tokenizer/ascii.h"
#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"

namespace velmo::search {
namespace {

using skelvan::tokenizer::StemKey;
using skelvan::tokenizer::Token;
using skelvan::tokenizer::TokenBlock;

constexpr size_t kBlock = 16;  // bytes of one SSE2 register

static_assert(TokenBlock::kMaxInlineText == StemKey::kMaxBytes &&
                  TokenBlock::kInlineFormBytes == kBlock,
              "a short word's stem key is its inline form");

// The 16 bytes of `text` from `from`; past its end, NUL bytes.
// REQUIRES: from < text.size().
simde__m128i load_block(std::string_view text, size_t from) {
  if (text.size() - from >= kBlock) {
    return simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(text.data() + from));
  }
  char padded[kBlock] = {};
  std::memcpy(padded, text.data() + from, text.size() - from);
  return simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(padded));
}

// `bytes` with "A" to "Z" replaced by "a" to "z". Signed compares: bytes from
// 0x80 up are negative, never in range, and stay as they are.
simde__m128i lowercase_block(simde__m128i bytes) {
  const simde__m128i upper =
      simde_mm_and_si128(simde_mm_cmpgt_epi8(bytes, simde_mm_set1_epi8('A' - 1)),
                         simde_mm_cmplt_epi8(bytes, simde_mm_set1_epi8('Z' + 1)));
  return simde_mm_or_si128(bytes, simde_mm_and_si128(upper, simde_mm_set1_epi8(0x20)));
}

// The bytes of StemKey::of the first `n` bytes of `block`, in order: those
// bytes, zeros, and `n` in the last byte. REQUIRES: 1 <= n <= StemKey::kMaxBytes.
simde__m128i key_block(simde__m128i block, size_t n) {
  const simde__m128i first_n = simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(
      skelvan::tokenizer::ascii_internal::kPrefixBytes + kBlock - n));
  const simde__m128i length_last =
      simde_mm_slli_si128(simde_mm_cvtsi32_si128(static_cast<int>(n)), kBlock - 1);
  return simde_mm_or_si128(simde_mm_and_si128(block, first_n), length_last);
}

// The key whose bytes `bytes` holds. The lanes are in memory order on every
// machine, so the low 64 bits are the first eight bytes read as a
// little-endian number, as the key wants.
StemKey key_of_block(simde__m128i bytes) {
  return {static_cast<uint64_t>(simde_mm_cvtsi128_si64(bytes)),
          static_cast<uint64_t>(simde_mm_cvtsi128_si64(simde_mm_unpackhi_epi64(bytes, bytes)))};
}

// The calling thread's texts of words beyond ASCII. Per thread, as the
// stem cache is: an indexing thread makes new analyzer copies for every
// segment it writes, and a cache of the copy's own would start cold each
// time.
FoldedWordCache& thread_folded_words() {
  thread_local FoldedWordCache cache;
  return cache;
}

}  // namespace

// Records the token as it comes to the stemmer from the values it was made
// of: reading them back from the token would wait on the stores just made.
inline void WordAnalyzerStream::record_unstemmed(const WordScanner::Word& word, uint64_t position) {
  if (parts_.unstemmed == nullptr) return;
  parts_.unstemmed->push(word.from, word.to, position, /*position_length=*/1, parts_.token->text);
}

// Inlined into advance(), as is take_ascii_word(): both run once a word.
[[gnu::always_inline]] inline bool WordAnalyzerStream::scan_ahead(Ahead& ahead) {
  if (!words_.next(ahead.word)) return false;
  const size_t size = ahead.word.to - ahead.word.from;
  ahead.keyed = stems_each_token_ && ahead.word.ascii && size <= StemKey::kMaxBytes;
  if (ahead.keyed) {
    const simde__m128i key =
        key_block(lowercase_block(load_block(words_.text(), ahead.word.from)), size);
    simde_mm_store_si128(reinterpret_cast<simde__m128i*>(ahead.key_bytes), key);
    skelvan::tokenizer::SnowballStemmer::prefetch(key_of_block(key), *cache_);
  }
  return true;
}

[[gnu::always_inline]] inline void WordAnalyzerStream::take_ascii_word(const Ahead& ahead,
                                                                       uint64_t position) {
  const WordScanner::Word& word = ahead.word;
  Token& token = *parts_.token;
  const size_t size = word.to - word.from;
  if (ahead.keyed) {
    // The key's bytes are the word's lower-cased, in order; its padding and
    // length land in the string's spare room, past its size. One 16-byte
    // store, so that later loads of any part of the word forward from it.
    const simde__m128i bytes =
        simde_mm_load_si128(reinterpret_cast<const simde__m128i*>(ahead.key_bytes));
    token.text.resize_and_overwrite(kBlock, [bytes, size](char* p, size_t) {
      simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(p), bytes);
      return size;
    });
    record_unstemmed(word, position);
    parts_.stemmer->stem_keyed_in_place(token.text, key_of_block(bytes), *cache_);
    return;
  }
  if (size <= kBlock) {
    const simde__m128i lowered = lowercase_block(load_block(words_.text(), word.from));
    // The bytes past the word land in the string's spare room, past its size.
    token.text.resize_and_overwrite(kBlock, [lowered, size](char* p, size_t) {
      simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(p), lowered);
      return size;
    });
  } else {
    token.text.assign(words_.text().substr(word.from, size));
    skelvan::tokenizer::ascii_lowercase_in_place(token.text);
  }
  record_unstemmed(word, position);
  if (stems_each_token_) parts_.stemmer->stem_in_place(token.text, *cache_);
}

WordAnalyzerStream::WordAnalyzerStream(std::string_view text, const Parts& parts)
    : words_(text),
      parts_(parts),
      cache_(parts.stemmer != nullptr ? &parts.stemmer->thread_cache() : nullptr),
      stems_each_token_(parts.stemmer != nullptr && !parts.stem_on_request) {
  has_ahead_ = scan_ahead(ahead_[next_]);
}

bool WordAnalyzerStream::advance() {
  Token& token = *parts_.token;
  while (has_ahead_) {
    const Ahead& current = ahead_[next_];
    next_ ^= 1;
    has_ahead_ = scan_ahead(ahead_[next_]);
    const WordScanner::Word& word = current.word;
    const uint64_t position = token.position + 1;  // wraps from the unset position to 0
    token.position = position;                     // a dropped word keeps its own too
    token.offset_from = word.from;
    token.offset_to = word.to;
    if (word.ascii) {
      // An ASCII word is its own text: its length is the one the filter tests.
      if (word.to - word.from >= kLongWordLimit) continue;
      take_ascii_word(current, position);
      return true;
    }
    if (take_other_word(word, position)) return true;
  }
  return false;
}

bool WordAnalyzerStream::take_other_word(const WordScanner::Word& word, uint64_t position) {
  std::string& text = parts_.token->text;
  const std::string_view bytes = words_.text().substr(word.from, word.to - word.from);
  FoldedWordCache& folded = thread_folded_words();
  std::optional<StemKey> key;
  std::optional<std::string_view> cached;
  if (bytes.size() <= FoldedWordCache::kMaxWordBytes) {
    key = StemKey::of(bytes);
    cached = folded.find(*key);
  } else if (FoldedWordCache::long_cacheable(bytes)) {
    cached = folded.find_long(bytes);
  }
  if (cached) {
    // Only a word the long-word filter kept is ever stored.
    text.assign(*cached);
  } else {
    text.clear();
    append_composed_without_marks(bytes, text, *parts_.compose_scratch);
    if (text.size() >= kLongWordLimit) return false;
    skelvan::tokenizer::LowerCaseRewrite::apply(text, *parts_.rewrite_scratch);
    skelvan::tokenizer::AsciiFoldingRewrite::apply(text, *parts_.rewrite_scratch);
    if (key) {
      folded.put(*key, text);
    } else if (FoldedWordCache::long_cacheable(bytes)) {
      folded.put_long(bytes, text);
    }
  }
  record_unstemmed(word, position);
  if (stems_each_token_) parts_.stemmer->stem_in_place(text, *cache_);
  return true;
}

template <bool kRecording>
[[gnu::always_inline]] inline void WordAnalyzerStream::push_short_ascii_word(std::string_view text,
                                                                             size_t from, size_t to,
                                                                             uint64_t position,
                                                                             TokenBlock& block) {
  const size_t size = to - from;
  // The word lower-cased is its own inline form once padded and sized, as
  // it is its own stem key: one 16-byte store.
  const simde__m128i form = key_block(lowercase_block(load_block(text, from)), size);
  char* at = block.push_inline_form(size, position, /*position_length=*/1);
  simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(at), form);
  if constexpr (kRecording) {
    parts_.unstemmed->push(from, to, position, /*position_length=*/1, {at, size});
  }
}

void WordAnalyzerStream::push_long_ascii_word(const WordScanner::Word& word, uint64_t position,
                                              TokenBlock& block) {
  std::string& text = parts_.token->text;
  text.assign(words_.text().substr(word.from, word.to - word.from));
  skelvan::tokenizer::ascii_lowercase_in_place(text);
  record_unstemmed(word, position);
  block.push(text, position, /*position_length=*/1);
}

[[gnu::always_inline]] inline bool WordAnalyzerStream::push_word(const WordScanner::Word& word,
                                                                 uint64_t position,
                                                                 TokenBlock& block) {
  const size_t size = word.to - word.from;
  if (word.ascii) {
    if (size >= kLongWordLimit) return false;
    if (size > TokenBlock::kMaxInlineText) {
      push_long_ascii_word(word, position, block);
    } else if (parts_.unstemmed != nullptr) {
      push_short_ascii_word</*kRecording=*/true>(words_.text(), word.from, word.to, position,
                                                 block);
    } else {
      push_short_ascii_word</*kRecording=*/false>(words_.text(), word.from, word.to, position,
                                                  block);
    }
    return true;
  }
  if (!take_other_word(word, position)) return false;
  block.push(parts_.token->text, position, /*position_length=*/1);
  return true;
}

template <bool kRecording>
[[gnu::always_inline]] inline void WordAnalyzerStream::take_marked_words(uint64_t& position,
                                                                         TokenBlock& block) {
  // The text is a local: the form's 16-byte store may alias anything, and
  // would have the scan's text read again for every word.
  const std::string_view text = words_.text();
  uint64_t at = position;
  words_.take_marked(TokenBlock::kCapacity - block.size(),
                     [&] [[gnu::always_inline]] (size_t from, size_t to) {
                       ++at;  // a dropped word keeps its own too
                       const size_t size = to - from;
                       if (size <= TokenBlock::kMaxInlineText) [[likely]] {
                         push_short_ascii_word<kRecording>(text, from, to, at, block);
                       } else if (size < kLongWordLimit) {
                         push_long_ascii_word({from, to, true}, at, block);
                       }
                     });
  position = at;
}

bool WordAnalyzerStream::next_block(TokenBlock& block) {
  // A stream that stems each token makes its texts in advance().
  if (stems_each_token_) return StemOnRequestStream::next_block(block);
  block.clear();
  uint64_t position = parts_.token->position;
  if (has_ahead_) [[unlikely]] {
    // The first word, found when the stream started.
    has_ahead_ = false;
    ++position;  // wraps from the unset position to 0
    push_word(ahead_[next_].word, position, block);
  }
  WordScanner::Word word;
  for (;;) {
    // Most words come marked by the scan, ASCII and ended: taken in a run,
    // in a loop made once with recording and once without.
    if (parts_.unstemmed == nullptr) [[likely]] {
      take_marked_words</*kRecording=*/false>(position, block);
    } else {
      take_marked_words</*kRecording=*/true>(position, block);
    }
    if (block.full() || !words_.next(word)) break;
    ++position;
    push_word(word, position, block);
  }
  parts_.token->position = position;
  return !block.empty();
}

std::string_view WordAnalyzerStream::stem(const TokenBlock& block, size_t i) {
  const std::string_view text = block.text(i);
  if (parts_.stemmer == nullptr || !parts_.stem_on_request) return text;
  if (block.is_inline(i) && !text.empty()) {
    // A short text's inline form is its stem key already, and its text in
    // one 16-byte store: the padding and length land in the string's spare
    // room, past its size.
    const simde__m128i form =
        simde_mm_loadu_si128(reinterpret_cast<const simde__m128i*>(block.inline_form(i)));
    const size_t size = text.size();
    stem_.resize_and_overwrite(kBlock, [form, size](char* p, size_t) {
      simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(p), form);
      return size;
    });
    parts_.stemmer->stem_keyed_in_place(stem_, key_of_block(form), *cache_);
    return stem_;
  }
  stem_.assign(text);
  parts_.stemmer->stem_in_place(stem_, *cache_);
  return stem_;
}

std::string_view WordAnalyzerStream::stem() {
  if (parts_.stemmer == nullptr) return parts_.token->text;
  stem_.assign(parts_.token->text);
  if (parts_.stem_on_request) parts_.stemmer->stem_in_place(stem_, *cache_);
  return stem_;
}

}  // namespace velmo::search
