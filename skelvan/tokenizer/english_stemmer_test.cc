#include "skelvan/tokenizer/english_stemmer.h"

#include <gtest/gtest.h>
#include <libstemmer.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace skelvan::tokenizer {
namespace {

// Stems `word` in a heap buffer of exactly its size, so that the sanitizer
// catches a write past the word.
std::string stem(const std::string& word) {
  auto bytes = std::make_unique<char[]>(word.size());
  std::copy(word.begin(), word.end(), bytes.get());
  const size_t size = stem_ascii_english(bytes.get(), word.size());
  EXPECT_LE(size, word.size()) << word;
  return std::string(bytes.get(), std::min(size, word.size()));
}

TEST(EnglishStemmerTest, StemsOfEachRule) {
  struct Case {
    const char* word;
    const char* stem;
  };
  const Case cases[] = {
      // Too short to stem, and the whole-word exceptions.
      {"", ""},
      {"a", "a"},
      {"by", "by"},
      {"''", "''"},
      {"skis", "ski"},
      {"skies", "sky"},
      {"dying", "die"},
      {"tying", "tie"},
      {"gently", "gentl"},
      {"early", "earli"},
      {"only", "onli"},
      {"news", "news"},
      {"atlas", "atlas"},
      {"andes", "andes"},
      // Apostrophes; step 1a's plurals.
      {"'tis", "tis"},
      {"dog's", "dog"},
      {"dogs'", "dog"},
      {"dog's'", "dog"},
      {"'s'", "s"},
      {"caresses", "caress"},
      {"ties", "tie"},
      {"cries", "cri"},
      {"ied", "ie"},
      {"gas", "gas"},
      {"gaps", "gap"},
      {"kiwis", "kiwi"},
      {"bus", "bus"},
      {"class", "class"},
      // Words kept once step 1a has run.
      {"innings", "inning"},
      {"proceeds", "proceed"},
      {"herring", "herring"},
      // Step 1b, and the "y" that acts as a consonant.
      {"agreed", "agre"},
      {"feed", "feed"},
      {"guaranteed", "guarante"},
      {"hopping", "hop"},
      {"hoping", "hope"},
      {"filing", "file"},
      {"failing", "fail"},
      {"troubled", "troubl"},
      {"sized", "size"},
      {"fizzed", "fizz"},
      {"luxuriating", "luxuri"},
      {"exceeded", "exceed"},
      {"cry", "cri"},
      {"say", "say"},
      {"sayyid", "sayyid"},
      {"youth", "youth"},
      {"boyish", "boyish"},
      // The prefixes that move R1, then steps 2 to 5.
      {"generously", "generous"},
      {"communism", "communism"},
      {"arsenals", "arsenal"},
      {"relational", "relat"},
      {"conditional", "condit"},
      {"valency", "valenc"},
      {"digitizer", "digit"},
      {"radically", "radic"},
      {"vietnamization", "vietnam"},
      {"operator", "oper"},
      {"feudalism", "feudal"},
      {"decisiveness", "decis"},
      {"hopefulness", "hope"},
      {"sensibiliti", "sensibl"},
      {"geology", "geolog"},
      {"cheerfulli", "cheer"},
      {"triplicate", "triplic"},
      {"formative", "format"},
      {"electrical", "electr"},
      {"allowance", "allow"},
      {"airliner", "airlin"},
      {"replacement", "replac"},
      {"adoption", "adopt"},
      {"homologous", "homolog"},
      {"rate", "rate"},
      {"cease", "ceas"},
      {"controll", "control"},
      {"roll", "roll"},
  };
  for (const Case& c : cases) EXPECT_EQ(stem(c.word), c.stem) << c.word;
}

// The stem straight from the library.
std::string library_stem(sb_stemmer* stemmer, const std::string& word) {
  const sb_symbol* stem = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                          static_cast<int>(word.size()));
  return std::string(reinterpret_cast<const char*>(stem),
                     static_cast<size_t>(sb_stemmer_length(stemmer)));
}

// Seeded words made of the heads that move R1 or mark a "y", letters
// heavy in vowels, "y", "Y" and apostrophes, and up to three suffixes of
// every list of the algorithm, cut at any length it takes; and words
// of any ASCII bytes. Each is stemmed as the library stems it.
TEST(EnglishStemmerTest, AgreesWithTheLibraryOnGeneratedWords) {
  const char* const kHeads[] = {"",   "gener", "commun", "arsen", "'",   "y",
                                "'y", "sky",   "inn",    "proce", "exce"};
  const std::string kLetters = "aeiouyYsldtnbcgrmkphwxzf'eeiis";
  const char* const kSuffixes[] = {
      "s",       "es",      "ies",     "ied",   "ed",     "ing",     "ingly", "edly",   "eed",
      "eedly",   "ly",      "li",      "y",     "e",      "l",       "ll",    "tional", "ational",
      "ization", "ation",   "ator",    "ness",  "ful",    "fulness", "alism", "aliti",  "alli",
      "ousli",   "ousness", "iveness", "iviti", "biliti", "bli",     "ogi",   "logi",   "fulli",
      "lessli",  "alize",   "icate",   "iciti", "ical",   "ative",   "al",    "ance",   "ence",
      "er",      "ic",      "able",    "ible",  "ant",    "ement",   "ment",  "ent",    "ism",
      "ate",     "iti",     "ous",     "ive",   "ize",    "ion",     "sion",  "tion",   "'s",
      "'",       "'s'",     "sses",    "ss",    "us",     "at",      "bl",    "iz",     "enci",
      "anci",    "abli",    "entli",   "izer",  "bb",     "tt",      "ying",  "ogist"};
  std::mt19937 random(43);
  const auto pick = [&random](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(random);
  };
  std::vector<std::string> words;
  for (int i = 0; i < 150'000; ++i) {
    std::string word = kHeads[pick(std::size(kHeads))];
    for (size_t letters = pick(8); letters > 0; --letters) word += kLetters[pick(kLetters.size())];
    for (size_t suffixes = pick(4); suffixes > 0; --suffixes) {
      word += kSuffixes[pick(std::size(kSuffixes))];
    }
    // A fifth cut short, most of them to at most the stem cache's 15 bytes,
    // the others to at most the longest word taken.
    if (pick(5) == 0) {
      word.resize(std::min(word.size(), 1 + pick(pick(4) == 0 ? kAsciiEnglishMaxBytes : 15)));
    }
    words.push_back(std::move(word));
  }
  for (int i = 0; i < 30'000; ++i) {
    std::string word;
    for (size_t size = 1 + pick(20); size > 0; --size) word += static_cast<char>(pick(128));
    words.push_back(std::move(word));
  }
  sb_stemmer* library = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(library, nullptr);
  for (const std::string& word : words) {
    ASSERT_TRUE(ascii_english_stemmable(word));
    ASSERT_EQ(stem(word), library_stem(library, word)) << word;
  }
  sb_stemmer_delete(library);
}

TEST(EnglishStemmerTest, TakesOnlyAsciiWords) {
  EXPECT_TRUE(ascii_english_stemmable(""));
  EXPECT_TRUE(ascii_english_stemmable("connections'"));
  EXPECT_TRUE(ascii_english_stemmable(std::string(kAsciiEnglishMaxBytes, 's')));
  EXPECT_FALSE(ascii_english_stemmable(std::string(kAsciiEnglishMaxBytes + 1, 's')));
  EXPECT_FALSE(ascii_english_stemmable("caf\u00e9s"));
  EXPECT_FALSE(ascii_english_stemmable("\x80"));
}

}  // namespace
}  // namespace skelvan::tokenizer
