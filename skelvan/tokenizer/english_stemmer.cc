#include "skelvan/tokenizer/english_stemmer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "skelvan/tokenizer/ascii.h"

namespace skelvan::tokenizer {
namespace {

// The algorithm's vowels: "a e i o u y". "Y", which the prelude makes of a
// "y" that acts as a consonant, is not one.
constexpr bool is_vowel(char c) {
  constexpr uint32_t kVowelBits = (1u << ('a' - 'a')) | (1u << ('e' - 'a')) | (1u << ('i' - 'a')) |
                                  (1u << ('o' - 'a')) | (1u << ('u' - 'a')) | (1u << ('y' - 'a'));
  const unsigned index = static_cast<unsigned char>(c) - unsigned{'a'};
  return index < 26 && ((kVowelBits >> index) & 1) != 0;
}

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

// A suffix as the last bytes of a word's tail() are compared with it: one
// masked compare instead of a call to compare bytes, as a word meets some
// sixty suffixes on its way through the steps.
struct Suffix {
  uint64_t bits = 0;  // its bytes, the last in the lowest byte
  uint64_t mask = 0;  // ones over those bytes
  uint8_t size = 0;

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

  bool ends(uint64_t tail) const { return (tail & mask) == bits; }
};

// A word being stemmed, in its caller's bytes: it only ever shrinks, but for
// the "e" that step 1b may put back after taking off at least two letters,
// so it never outgrows the bytes it came in.
class Word {
 public:
  Word(char* bytes, size_t size) : bytes_(bytes), size_(size) {}

  size_t size() const { return size_; }
  std::string_view view() const { return {bytes_, size_}; }
  char at(size_t i) const { return bytes_[i]; }

  // The last eight bytes (all of a shorter word, zeros above it), the last
  // in the lowest byte.
  uint64_t tail() const {
    if (size_ >= 8) {
      uint64_t last;
      std::memcpy(&last, bytes_ + size_ - 8, 8);
      if constexpr (std::endian::native == std::endian::little) last = __builtin_bswap64(last);
      return last;
    }
    uint64_t last = 0;
    for (size_t i = 0; i < size_; ++i) last = last << 8 | static_cast<uint8_t>(bytes_[i]);
    return last;
  }
  // Whether the word is `whole`. REQUIRES: whole.size <= 8.
  bool is(const Suffix& whole) const { return size_ == whole.size && tail() == whole.bits; }
  // Whether the `size` bytes before `end` hold a vowel.
  bool has_vowel_before(size_t end) const {
    for (size_t i = 0; i < end; ++i) {
      if (is_vowel(bytes_[i])) return true;
    }
    return false;
  }

  // Replaces the last `cut` bytes by `replacement`. REQUIRES: the word
  // stays within the bytes it came in.
  void replace_end(size_t cut, std::string_view replacement) {
    size_ -= cut;
    std::memcpy(bytes_ + size_, replacement.data(), replacement.size());
    size_ += replacement.size();
  }
  void cut_end(size_t cut) { size_ -= cut; }

  // Drops the first byte.
  void drop_front() {
    std::memmove(bytes_, bytes_ + 1, size_ - 1);
    --size_;
  }

  // Marks as "Y" every "y" that acts as a consonant: at the start of the
  // word or after a vowel (a "y" so marked is no vowel to the next one).
  // True when it marked any.
  bool mark_consonant_ys() {
    bool marked = false;
    if (bytes_[0] == 'y') {
      bytes_[0] = 'Y';
      marked = true;
    }
    for (size_t i = 0; i + 1 < size_;) {
      if (is_vowel(bytes_[i]) && bytes_[i + 1] == 'y') {
        bytes_[i + 1] = 'Y';
        marked = true;
        i += 2;
      } else {
        ++i;
      }
    }
    return marked;
  }

  void unmark_ys() {
    for (size_t i = 0; i < size_; ++i) {
      if (bytes_[i] == 'Y') bytes_[i] = 'y';
    }
  }

  // The position just past the first non-vowel that follows a vowel at or
  // after `from`; the word's size when there is none.
  size_t past_vowel_and_consonant(size_t from) const {
    size_t i = from;
    while (i < size_ && !is_vowel(bytes_[i])) ++i;
    while (i < size_ && is_vowel(bytes_[i])) ++i;
    return i < size_ ? i + 1 : size_;
  }

  // Whether the word's first `end` bytes end in a short syllable: a
  // non-vowel other than "w", "x" or "Y" after a vowel after a non-vowel, or
  // a non-vowel after a vowel that starts the word.
  bool short_syllable_before(size_t end) const {
    if (end == 2) return is_vowel(bytes_[0]) && !is_vowel(bytes_[1]);
    if (end < 3) return false;
    const char last = bytes_[end - 1];
    return !is_vowel(last) && last != 'w' && last != 'x' && last != 'Y' &&
           is_vowel(bytes_[end - 2]) && !is_vowel(bytes_[end - 3]);
  }

 private:
  char* bytes_;  // the caller's bytes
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

// Whether no rule of `rules` comes after a rule of a shorter suffix, so
// that the first rule whose suffix ends a word is that of the longest.
template <size_t N>
consteval bool longest_first(const Rule (&rules)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (rules[i].suffix.size > rules[i - 1].suffix.size) return false;
  }
  return true;
}

// Steps 2 to 4 of the algorithm, each held to a region: the longest suffix
// of `rules` that ends the word, replaced when it starts at or after
// `region` and its condition holds (when it does not, no shorter suffix is
// tried). REQUIRES: longest_first(rules).
template <size_t N>
void replace_suffix(Word& word, const Rule (&rules)[N], size_t region, size_t r2) {
  const uint64_t tail = word.tail();
  const Rule* rule = nullptr;
  for (const Rule& candidate : rules) {
    if (candidate.suffix.ends(tail)) {
      rule = &candidate;
      break;
    }
  }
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

constexpr Rule kStep2[] = {
    {"ization", "ize"},
    {"ational", "ate"},
    {"fulness", "ful"},
    {"ousness", "ous"},
    {"iveness", "ive"},
    {"tional", "tion"},
    {"biliti", "ble"},
    {"lessli", "less"},
    {"entli", "ent"},
    {"ation", "ate"},
    {"alism", "al"},
    {"aliti", "al"},
    {"ousli", "ous"},
    {"iviti", "ive"},
    {"fulli", "ful"},
    {"enci", "ence"},
    {"anci", "ance"},
    {"abli", "able"},
    {"izer", "ize"},
    {"ator", "ate"},
    {"alli", "al"},
    {"bli", "ble"},
    {"ogi", "og", Rule::kAfterL},
    {"li", "", Rule::kAfterLiStem},
};
static_assert(longest_first(kStep2));

constexpr Rule kStep3[] = {
    {"ational", "ate"}, {"tional", "tion"}, {"alize", "al"},
    {"icate", "ic"},    {"iciti", "ic"},    {"ative", "", Rule::kInR2},
    {"ical", "ic"},     {"ness", ""},       {"ful", ""},
};
static_assert(longest_first(kStep3));

constexpr Rule kStep4[] = {
    {"ement", ""}, {"ance", ""}, {"ence", ""}, {"able", ""}, {"ible", ""},
    {"ment", ""},  {"ant", ""},  {"ent", ""},  {"ism", ""},  {"ate", ""},
    {"iti", ""},   {"ous", ""},  {"ive", ""},  {"ize", ""},  {"ion", "", Rule::kAfterSOrT},
    {"al", ""},    {"er", ""},   {"ic", ""},
};
static_assert(longest_first(kStep4));

// Words the algorithm stems by a list before anything else, and their stems
// (a word that is its own stem stems to itself).
struct Exception {
  Suffix word;  // the whole word
  std::string_view stem;
};
constexpr Exception kWholeWordExceptions[] = {
    {"skis", "ski"},    {"skies", "sky"},   {"dying", "die"},    {"lying", "lie"},
    {"tying", "tie"},   {"idly", "idl"},    {"gently", "gentl"}, {"ugly", "ugli"},
    {"early", "earli"}, {"only", "onli"},   {"singly", "singl"}, {"sky", "sky"},
    {"news", "news"},   {"howe", "howe"},   {"atlas", "atlas"},  {"cosmos", "cosmos"},
    {"bias", "bias"},   {"andes", "andes"},
};
constexpr size_t kLongestException = 6;

// Words left as they are once step 1a has run.
constexpr Suffix kKeptAfterStep1a[] = {"inning",  "outing",  "canning", "herring",
                                       "earring", "proceed", "exceed",  "succeed"};
constexpr size_t kShortestKept = 6;
constexpr size_t kLongestKept = 7;

// The start of R1 and of R2: R1 is the part after the first non-vowel that
// follows a vowel, or after one of a few prefixes that would put it too
// early; R2 is the same within R1.
struct Regions {
  size_t r1;
  size_t r2;
};

Regions mark_regions(const Word& word) {
  size_t r1;
  const std::string_view text = word.view();
  if (text.starts_with("gener") || text.starts_with("arsen")) {
    r1 = 5;
  } else if (text.starts_with("commun")) {
    r1 = 6;
  } else {
    r1 = word.past_vowel_and_consonant(0);
  }
  return {r1, word.past_vowel_and_consonant(r1)};
}

// Step 1a: possessives and plurals.
void step_1a(Word& word) {
  constexpr Suffix kApostropheSApostrophe("'s'"), kApostropheS("'s"), kApostrophe("'");
  uint64_t tail = word.tail();
  if (kApostropheSApostrophe.ends(tail)) {
    word.cut_end(3);
  } else if (kApostropheS.ends(tail)) {
    word.cut_end(2);
  } else if (kApostrophe.ends(tail)) {
    word.cut_end(1);
  }
  tail = word.tail();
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

// Step 1b: "-eed", "-ed", "-ing" and their "-ly" forms.
void step_1b(Word& word, const Regions& regions) {
  struct Ending {
    Suffix suffix;
    bool eed;
  };
  // Longest first, so that the first found is the longest.
  constexpr Ending kEndings[] = {{"eedly", true}, {"ingly", false}, {"edly", false},
                                 {"eed", true},   {"ing", false},   {"ed", false}};
  const uint64_t tail = word.tail();
  const Ending* found = nullptr;
  for (const Ending& ending : kEndings) {
    if (ending.suffix.ends(tail)) {
      found = &ending;
      break;
    }
  }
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

bool kept_after_step_1a(const Word& word) {
  if (word.size() < kShortestKept || word.size() > kLongestKept) return false;
  for (const Suffix& kept : kKeptAfterStep1a) {
    if (word.is(kept)) return true;
  }
  return false;
}

// Replaces a word of the exceptions' list by its stem (never longer than
// the word); false when the word is not on the list.
bool stem_exception(Word& word) {
  if (word.size() > kLongestException) return false;
  for (const Exception& exception : kWholeWordExceptions) {
    if (word.is(exception.word)) {
      word.replace_end(word.size(), exception.stem);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ascii_english_stemmable(std::string_view word) { return is_ascii(word); }

size_t stem_ascii_english(char* bytes, size_t size) {
  Word word(bytes, size);
  if (stem_exception(word)) return word.size();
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
  return word.size();
}

}  // namespace skelvan::tokenizer
