// English stemming of ASCII words on their own bytes: the steps, regions and
// exceptional forms of the Snowball English algorithm, giving the same stem
// as the Snowball library does for every word of ASCII bytes, without its
// working copy of the word or its dispatch through compiled tables, for
// the words that the stem cache misses. Words with bytes beyond ASCII
// (whose letters the algorithm counts as characters, not bytes) and other
// languages stay with the library.
#ifndef SKELVAN_TOKENIZER_ENGLISH_STEMMER_H_
#define SKELVAN_TOKENIZER_ENGLISH_STEMMER_H_

#include <cstddef>
#include <string_view>

namespace skelvan::tokenizer {

// The longest word stem_ascii_english() takes: words are worked on in a
// buffer of fixed size (far longer words are no English).
inline constexpr size_t kAsciiEnglishMaxBytes = 64;

// Whether stem_ascii_english() takes `word`: at most kAsciiEnglishMaxBytes,
// every byte below 0x80.
bool ascii_english_stemmable(std::string_view word);

// Replaces the word in word[0, size) by its English stem, in place, and
// returns the stem's length, which is at most `size` (the bytes past it are
// left unspecified). Allocates nothing.
// REQUIRES: ascii_english_stemmable({word, size}).
size_t stem_ascii_english(char* word, size_t size);

}  // namespace skelvan::tokenizer

#endif  // SKELVAN_TOKENIZER_ENGLISH_STEMMER_H_
