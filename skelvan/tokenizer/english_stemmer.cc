#include "skelvan/tokenizer/english_stemmer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "skelvan/tokenizer/ascii.h"

namespace skelvan::tokenizer {
namespace {

// The algorithm's vowels: "a e i o u y". "Y", which the prelude makes of a
// "y" that acts as a consonant, is not one.
constexpr std::array<bool, 256> kVowels = [] {
  std::array<bool, 256> vowels{};
  for (const char c : std::string_view("aeiouy")) vowels[static_cast<uint8_t>(c)] = true;
  return vowels;
}();

bool is_vowel(char c) { return kVowels[static_cast<uint8_t>(c)]; }

// The doubled consonants that lose a letter after "-ed" or "-ing" goes.
constexpr bool undoubles(char c) {
  return c == 'b' || c == 'd' || c == 'f' || c == 'g' || c == 'm' || c == 'n' || c == 'p' ||
         c == 'r' || c == 't';
}

// The letters before which "-li" is a suffix.
constexpr bool ends_li_stem(char c) {
  return c == 'c' || c == 'd' || c == 'e' || c == 'g' || c == 'h' || c == 'k' || c == 'm' ||
         c == 'n' || c == 'r' || c == 't';
}

// A suffix as a word's tail() is compared with it: one masked compare
// instead of a call to compare bytes, as a word meets dozens of suffixes on
// its way through the steps.
struct Suffix {
  uint64_t bits = 0;  // its bytes, the last in the lowest byte
  uint64_t mask = 0;  // ones over those bytes
  uint8_t size = 0;

  constexpr Suffix() = default;
  // REQUIRES: 1 <= text.size() <= 8 and no byte of `text` is NUL (so that
  // the zeros above a short word's tail never match).
  template <size_t N>
  consteval Suffix(const char (&text)[N]) : Suffix(std::string_view(text, N - 1)) {}
  consteval explicit Suffix(std::string_view text) : size(static_cast<uint8_t>(text.size())) {
    for (const char c : text) {
      bits = bits << 8 | static_cast<uint8_t>(c);
      mask = mask << 8 | 0xFF;
    }
  }

  constexpr uint8_t last() const { return static_cast<uint8_t>(bits); }
  constexpr bool ends(uint64_t tail) const { return (tail & mask) == bits; }
};

// A word being stemmed, copied into a buffer of its own with eight zero
// bytes before it, so that its last eight bytes are one load whatever its
// length, and zeros after it until a step cuts it, so that a prefix
// compares as fixed bytes when the regions are marked. It
// only ever shrinks, but for the "e" that step 1b may put back after taking
// off at least two letters, so it never outgrows the bytes it came in.
class Word {
 public:
  // REQUIRES: text.size() <= kAsciiEnglishMaxBytes.
  explicit Word(std::string_view text) : size_(text.size()) {
    std::memcpy(buffer_ + kBefore, text.data(), text.size());
  }

  size_t size() const { return size_; }
  const char* data() const { return buffer_ + kBefore; }
  char at(size_t i) const { return buffer_[kBefore + i]; }

  // The last eight bytes (all of a shorter word, zeros above it), the last
  // in the lowest byte.
  uint64_t tail() const {
    uint64_t last;
    std::memcpy(&last, buffer_ + kBefore + size_ - 8, 8);
    if constexpr (std::endian::native == std::endian::little) last = __builtin_bswap64(last);
    return last;
  }
  // Whether the word is `whole`, given its tail(). REQUIRES: whole.size <= 8.
  bool is(const Suffix& whole, uint64_t tail) const {
    return size_ == whole.size && tail == whole.bits;
  }
  // Whether the word starts with `prefix`. REQUIRES: prefix.size() <= 8,
  // no byte of it NUL.
  template <size_t N>
  bool starts_with(const char (&prefix)[N]) const {
    static_assert(N - 1 <= kAfter);
    return std::memcmp(data(), prefix, N - 1) == 0;
  }

  // Whether the first `end` bytes hold a vowel.
  bool has_vowel_before(size_t end) const {
    for (size_t i = 0; i < end; ++i) {
      if (is_vowel(at(i))) return true;
    }
    return false;
  }

  // Replaces the last `cut` bytes by `replacement`. REQUIRES: the word
  // stays within the bytes it came in.
  void replace_end(size_t cut, std::string_view replacement) {
    size_ -= cut;
    std::memcpy(buffer_ + kBefore + size_, replacement.data(), replacement.size());
    size_ += replacement.size();
  }
  void cut_end(size_t cut) { size_ -= cut; }

  // Drops the first byte, keeping a zero after the word.
  void drop_front() {
    std::memmove(buffer_ + kBefore, buffer_ + kBefore + 1, size_ - 1);
    --size_;
    buffer_[kBefore + size_] = 0;
  }

  // Marks as "Y" every "y" that acts as a consonant: at the start of the
  // word or after a vowel (a "y" so marked is no vowel to the next one).
  // True when it marked any.
  bool mark_consonant_ys() {
    // Most words have no "y": eight bytes at a time, the zeros after the
    // word (no step has cut it yet) being none.
    if (!holds_byte('y')) return false;
    char* bytes = buffer_ + kBefore;
    bool marked = false;
    if (bytes[0] == 'y') {
      bytes[0] = 'Y';
      marked = true;
    }
    for (size_t i = 0; i + 1 < size_;) {
      if (bytes[i + 1] == 'y' && is_vowel(bytes[i])) {
        bytes[i + 1] = 'Y';
        marked = true;
        i += 2;
      } else {
        ++i;
      }
    }
    return marked;
  }

  // Whether some byte of the word, or of the zeros up to the next multiple
  // of eight bytes after it, is `byte`.
  bool holds_byte(char byte) const {
    const uint64_t pattern = ascii_internal::kOnes * static_cast<uint8_t>(byte);
    for (size_t i = 0; i < size_; i += 8) {
      const uint64_t x = ascii_internal::load8(buffer_ + kBefore + i) ^ pattern;
      if (((x - ascii_internal::kOnes) & ~x & ascii_internal::kHighBits) != 0) return true;
    }
    return false;
  }

  void unmark_ys() {
    char* bytes = buffer_ + kBefore;
    for (size_t i = 0; i < size_; ++i) {
      if (bytes[i] == 'Y') bytes[i] = 'y';
    }
  }

  // The position just past the first non-vowel that follows a vowel at or
  // after `from`; the word's size when there is none.
  size_t past_vowel_and_consonant(size_t from) const {
    size_t i = from;
    while (i < size_ && !is_vowel(at(i))) ++i;
    while (i < size_ && is_vowel(at(i))) ++i;
    return i < size_ ? i + 1 : size_;
  }

  // Whether the word's first `end` bytes end in a short syllable: a
  // non-vowel other than "w", "x" or "Y" after a vowel after a non-vowel, or
  // a non-vowel after a vowel that starts the word.
  bool short_syllable_before(size_t end) const {
    if (end == 2) return is_vowel(at(0)) && !is_vowel(at(1));
    if (end < 3) return false;
    const char last = at(end - 1);
    return !is_vowel(last) && last != 'w' && last != 'x' && last != 'Y' && is_vowel(at(end - 2)) &&
           !is_vowel(at(end - 3));
  }

 private:
  static constexpr size_t kBefore = 8;  // zero bytes before the word
  static constexpr size_t kAfter = 8;   // zero bytes after the longest word

  char buffer_[kBefore + kAsciiEnglishMaxBytes + kAfter] = {};
  size_t size_;  // the word's current length
};

// A suffix of a step's list and what the step makes of it.
struct Rule {
  Suffix suffix;
  std::string_view replacement;
  enum Condition : uint8_t {
    kNone,
    kAfterL,       // only after "l"
    kAfterLiStem,  // only after a letter of ends_li_stem()
    kInR2,         // only when the suffix starts in R2 as well
    kAfterSOrT,    // only after "s" or "t"
  } condition = kNone;
};

// A list of suffixes (and what goes with each, as `Entry`, which has the
// member `suffix`) grouped by their last byte, longest first within a
// group, so that a word meets only the suffixes that end in its own last
// byte and the first of them that it ends in is the longest.
template <class Entry, size_t N>
class SuffixTable {
 public:
  consteval explicit SuffixTable(const Entry (&entries)[N]) {
    std::copy(entries, entries + N, entries_.begin());
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.suffix.last() != b.suffix.last() ? a.suffix.last() < b.suffix.last()
                                                : a.suffix.size > b.suffix.size;
    });
    size_t i = 0;
    for (size_t byte = 0; byte <= 256; ++byte) {
      while (i < N && entries_[i].suffix.last() < byte) ++i;
      first_[byte] = static_cast<uint8_t>(i);
    }
  }

  // The entry of the longest suffix that ends the word whose tail() is
  // `tail`; null when none does.
  const Entry* longest_ending(uint64_t tail) const {
    const uint8_t last = static_cast<uint8_t>(tail);
    for (size_t i = first_[last]; i < first_[last + 1]; ++i) {
      if (entries_[i].suffix.ends(tail)) return &entries_[i];
    }
    return nullptr;
  }

  // The entry whose suffix is the whole word of `size` bytes and `tail`;
  // null when none is.
  const Entry* whole(uint64_t tail, size_t size) const {
    const Entry* entry = longest_ending(tail);
    return entry != nullptr && entry->suffix.size == size ? entry : nullptr;
  }

 private:
  static_assert(N < 256);
  std::array<Entry, N> entries_{};
  std::array<uint8_t, 257> first_{};  // entries ending in byte b: [first_[b], first_[b + 1])
};

// Steps 2 to 4 of the algorithm, each held to a region: the longest suffix
// of `table` that ends the word, replaced when it starts at or after
// `region` and its condition holds (when it does not, no shorter suffix is
// tried).
template <size_t N>
void replace_suffix(Word& word, const SuffixTable<Rule, N>& table, size_t region, size_t r2) {
  const Rule* rule = table.longest_ending(word.tail());
  if (rule == nullptr || word.size() < rule->suffix.size) return;
  const size_t start = word.size() - rule->suffix.size;
  if (start < region) return;
  switch (rule->condition) {
    case Rule::kNone:
      break;
    case Rule::kAfterL:
      if (start == 0 || word.at(start - 1) != 'l') return;
      break;
    case Rule::kAfterLiStem:
      if (start == 0 || !ends_li_stem(word.at(start - 1))) return;
      break;
    case Rule::kInR2:
      if (start < r2) return;
      break;
    case Rule::kAfterSOrT:
      if (start == 0 || (word.at(start - 1) != 's' && word.at(start - 1) != 't')) return;
      break;
  }
  word.replace_end(rule->suffix.size, rule->replacement);
}

constexpr Rule kStep2Rules[] = {
    {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},
    {"abli", "able"},   {"entli", "ent"},   {"izer", "ize"},
    {"ization", "ize"}, {"ational", "ate"}, {"ation", "ate"},
    {"ator", "ate"},    {"alism", "al"},    {"aliti", "al"},
    {"alli", "al"},     {"fulness", "ful"}, {"ousli", "ous"},
    {"ousness", "ous"}, {"iveness", "ive"}, {"iviti", "ive"},
    {"biliti", "ble"},  {"bli", "ble"},     {"ogi", "og", Rule::kAfterL},
    {"fulli", "ful"},   {"lessli", "less"}, {"li", "", Rule::kAfterLiStem},
};
constexpr SuffixTable kStep2(kStep2Rules);

constexpr Rule kStep3Rules[] = {
    {"tional", "tion"}, {"ational", "ate"}, {"alize", "al"},
    {"icate", "ic"},    {"iciti", "ic"},    {"ical", "ic"},
    {"ful", ""},        {"ness", ""},       {"ative", "", Rule::kInR2},
};
constexpr SuffixTable kStep3(kStep3Rules);

constexpr Rule kStep4Rules[] = {
    {"al", ""},   {"ance", ""}, {"ence", ""},
    {"er", ""},   {"ic", ""},   {"able", ""},
    {"ible", ""}, {"ant", ""},  {"ement", ""},
    {"ment", ""}, {"ent", ""},  {"ism", ""},
    {"ate", ""},  {"iti", ""},  {"ous", ""},
    {"ive", ""},  {"ize", ""},  {"ion", "", Rule::kAfterSOrT},
};
constexpr SuffixTable kStep4(kStep4Rules);

// Words the algorithm stems by a list before anything else, and their stems
// (a word that is its own stem stems to itself).
struct Exception {
  Suffix suffix;  // the whole word
  std::string_view stem;
};
constexpr Exception kWholeWordExceptionList[] = {
    {"skis", "ski"},    {"skies", "sky"},   {"dying", "die"},    {"lying", "lie"},
    {"tying", "tie"},   {"idly", "idl"},    {"gently", "gentl"}, {"ugly", "ugli"},
    {"early", "earli"}, {"only", "onli"},   {"singly", "singl"}, {"sky", "sky"},
    {"news", "news"},   {"howe", "howe"},   {"atlas", "atlas"},  {"cosmos", "cosmos"},
    {"bias", "bias"},   {"andes", "andes"},
};
constexpr SuffixTable kWholeWordExceptions(kWholeWordExceptionList);

// Words left as they are once step 1a has run.
struct KeptWord {
  Suffix suffix;  // the whole word
};
constexpr KeptWord kKeptAfterStep1aList[] = {{"inning"},  {"outing"},  {"canning"}, {"herring"},
                                             {"earring"}, {"proceed"}, {"exceed"},  {"succeed"}};
constexpr SuffixTable kKeptAfterStep1a(kKeptAfterStep1aList);

// Step 1b's suffixes; `eed` for those that become "ee".
struct Step1bEnding {
  Suffix suffix;
  bool eed;
};
constexpr Step1bEnding kStep1bEndingList[] = {{"eedly", true}, {"ingly", false}, {"edly", false},
                                              {"eed", true},   {"ing", false},   {"ed", false}};
constexpr SuffixTable kStep1bEndings(kStep1bEndingList);

// The start of R1 and of R2: R1 is the part after the first non-vowel that
// follows a vowel, or after one of a few prefixes that would put it too
// early; R2 is the same within R1.
struct Regions {
  size_t r1;
  size_t r2;
};

Regions mark_regions(const Word& word) {
  size_t r1;
  if (word.starts_with("gener") || word.starts_with("arsen")) {
    r1 = 5;
  } else if (word.starts_with("commun")) {
    r1 = 6;
  } else {
    r1 = word.past_vowel_and_consonant(0);
  }
  return {r1, word.past_vowel_and_consonant(r1)};
}

// Replaces a word of the exceptions' list by its stem (never longer than
// the word); false when the word is not on the list.
bool stem_exception(Word& word) {
  const Exception* exception = kWholeWordExceptions.whole(word.tail(), word.size());
  if (exception == nullptr) return false;
  word.replace_end(word.size(), exception->stem);
  return true;
}

// Step 1a: possessives and plurals.
void step_1a(Word& word) {
  constexpr Suffix kApostropheSApostrophe("'s'"), kApostropheS("'s"), kApostrophe("'");
  uint64_t tail = word.tail();
  if (kApostrophe.ends(tail)) {
    word.cut_end(kApostropheSApostrophe.ends(tail) ? 3 : 1);
    tail = word.tail();
  } else if (kApostropheS.ends(tail)) {
    word.cut_end(2);
    tail = word.tail();
  }
  constexpr Suffix kSses("sses"), kIed("ied"), kIes("ies"), kUs("us"), kSs("ss"), kS("s");
  if (kSses.ends(tail)) {
    word.cut_end(2);
  } else if (kIed.ends(tail) || kIes.ends(tail)) {
    // "ties" to "tie", but "cries" to "cri".
    word.cut_end(word.size() > 4 ? 2 : 1);
  } else if (kUs.ends(tail) || kSs.ends(tail)) {
    return;
  } else if (kS.ends(tail)) {
    // Not when the only vowel is the letter just before ("gas", "this").
    if (word.size() >= 2 && word.has_vowel_before(word.size() - 2)) word.cut_end(1);
  }
}

bool kept_after_step_1a(const Word& word) {
  return kKeptAfterStep1a.whole(word.tail(), word.size()) != nullptr;
}

// Step 1b: "-eed", "-ed", "-ing" and their "-ly" forms.
void step_1b(Word& word, const Regions& regions) {
  const Step1bEnding* found = kStep1bEndings.longest_ending(word.tail());
  if (found == nullptr || word.size() < found->suffix.size) return;
  const size_t start = word.size() - found->suffix.size;
  if (found->eed) {
    if (start >= regions.r1) word.replace_end(found->suffix.size, "ee");
    return;
  }
  if (!word.has_vowel_before(start)) return;
  word.cut_end(found->suffix.size);
  constexpr Suffix kAt("at"), kBl("bl"), kIz("iz");
  if (const uint64_t stem_tail = word.tail();
      kAt.ends(stem_tail) || kBl.ends(stem_tail) || kIz.ends(stem_tail)) {
    word.replace_end(0, "e");
  } else if (const size_t n = word.size();
             n >= 2 && word.at(n - 1) == word.at(n - 2) && undoubles(word.at(n - 1))) {
    word.cut_end(1);
  } else if (n == regions.r1 && word.short_syllable_before(n)) {
    // A short word: "hoping" to "hope".
    word.replace_end(0, "e");
  }
}

// Step 1c: a last "y" after a consonant that does not start the word.
void step_1c(Word& word) {
  const size_t n = word.size();
  if (n >= 3 && (word.at(n - 1) == 'y' || word.at(n - 1) == 'Y') && !is_vowel(word.at(n - 2))) {
    word.replace_end(1, "i");
  }
}

// Step 5: a last "e" or "ll".
void step_5(Word& word, const Regions& regions) {
  const size_t n = word.size();
  if (n == 0) return;
  const size_t start = n - 1;
  if (word.at(start) == 'e') {
    if (start >= regions.r2 || (start >= regions.r1 && !word.short_syllable_before(start))) {
      word.cut_end(1);
    }
  } else if (word.at(start) == 'l') {
    if (start >= regions.r2 && start >= 1 && word.at(start - 1) == 'l') word.cut_end(1);
  }
}

}  // namespace

bool ascii_english_stemmable(std::string_view word) {
  return word.size() <= kAsciiEnglishMaxBytes && is_ascii(word);
}

size_t stem_ascii_english(char* bytes, size_t size) {
  Word word({bytes, size});
  if (!stem_exception(word)) {
    // The algorithm leaves words of fewer than three letters alone.
    if (size < 3) return size;
    if (word.at(0) == '\'') word.drop_front();
    const bool marked_ys = word.size() > 0 && word.mark_consonant_ys();
    const Regions regions = mark_regions(word);
    step_1a(word);
    if (!kept_after_step_1a(word)) {
      step_1b(word, regions);
      step_1c(word);
      replace_suffix(word, kStep2, regions.r1, regions.r2);
      replace_suffix(word, kStep3, regions.r1, regions.r2);
      replace_suffix(word, kStep4, regions.r2, regions.r2);
      step_5(word, regions);
    }
    if (marked_ys) word.unmark_ys();
  }
  std::memcpy(bytes, word.data(), word.size());
  return word.size();
}

}  // namespace skelvan::tokenizer
