#include "skelvan/tokenizer/stemmer.h"

#include <gtest/gtest.h>
#include <libstemmer.h>

#include <random>

#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::texts;
using testing_util::tok;
using testing_util::tokenize;

TEST(StemmerTest, EnglishStems) {
  struct Case {
    const char* word;
    const char* stem;
  };
  const Case cases[] = {
      {"running", "run"},
      {"connections", "connect"},
      {"connected", "connect"},
      {"connecting", "connect"},
      {"caresses", "caress"},
      {"ponies", "poni"},
      {"cats", "cat"},
      {"generously", "generous"},
      {"happiness", "happi"},
      {"consistency", "consist"},
      {"consolatory", "consolatori"},
      {"conspiracy", "conspiraci"},
      {"skies", "sky"},
      {"dying", "die"},
      {"lying", "lie"},
      {"news", "news"},
      {"gently", "gentl"},
      {"early", "earli"},
      {"agreed", "agre"},
      {"feed", "feed"},
      {"notes", "note"},
      {"searching", "search"},
      {"a", "a"},
      {"", ""},
      {"d\u00e9j\u00e0", "d\u00e9j\u00e0"},
  };
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  std::string word;
  for (const Case& c : cases) {
    word = c.word;
    stemmer.stem_in_place(word);
    EXPECT_EQ(word, c.stem) << c.word;
  }
}

// The stem straight from the library, without the stemmer's cache.
std::string reference_stem(sb_stemmer* stemmer, const std::string& word) {
  const sb_symbol* stem = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                          static_cast<int>(word.size()));
  return std::string(reinterpret_cast<const char*>(stem),
                     static_cast<size_t>(sb_stemmer_length(stemmer)));
}

TEST(StemmerTest, CachedStemsEqualTheAlgorithmsThroughEvictionAndGrowth) {
  // Some 100,000 distinct words drawn with a steep frequency law, so the
  // cache hits, evicts and grows; long words bypass it.
  const char* const kRoots[] = {"connect", "generat", "happ",  "run",   "nation", "condit",
                                "relat",   "sky",     "agree", "feed",  "note",   "search",
                                "consol",  "pony",    "cat",   "early", "gentle", "ly"};
  const char* const kSuffixes[] = {"",      "s",       "ing", "ed", "ion",   "ions",
                                   "ional", "ness",    "ies", "ly", "ement", "ation",
                                   "izer",  "fulness", "e",   "y",  "ies",   "ousness"};
  std::vector<std::string> words;
  for (const char* root : kRoots) {
    for (const char* suffix : kSuffixes) {
      for (int n = 0; n < 320; ++n) {
        std::string word = std::string(root) + suffix;
        if (n > 0)
          word = std::string(1, static_cast<char>('a' + n % 26)) + std::to_string(n / 26) + word;
        words.push_back(word);
      }
    }
  }
  sb_stemmer* raw = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(raw, nullptr);
  std::mt19937 random(5);
  std::geometric_distribution<size_t> rank(0.0002);
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  std::string word;
  for (int i = 0; i < 400000; ++i) {
    const std::string& original = words[rank(random) % words.size()];
    word = original;
    stemmer.stem_in_place(word);
    ASSERT_EQ(word, reference_stem(raw, original)) << original << " at draw " << i;
  }
  sb_stemmer_delete(raw);
}

// The cache tells words apart by every byte, at every length it holds and
// just beyond: each word and its neighbours that differ in one byte (ASCII
// or not) are stemmed twice, the second time from the cache.
TEST(StemmerTest, CachedStemsTellApartWordsThatDifferInOneByte) {
  sb_stemmer* raw = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(raw, nullptr);
  const std::string letters = "connectionsabilities";
  std::vector<std::string> words;
  for (size_t length = 1; length <= 17; ++length) {
    const std::string base = letters.substr(0, length);
    words.push_back(base);
    for (size_t at = 0; at < length; ++at) {
      for (const char replacement : {'s', 'y', '\xC3'}) {
        std::string neighbour = base;
        neighbour[at] = replacement;
        words.push_back(neighbour);
      }
    }
  }
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& original : words) {
      std::string word = original;
      stemmer.stem_in_place(word);
      ASSERT_EQ(word, reference_stem(raw, original)) << original << " in round " << round;
    }
  }
  // A token's text is one string filled again and again: the bytes a longer
  // word left past the end of a shorter one are no part of its key.
  std::string reused;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& original : words) {
      reused.assign(15, '\xC3');
      reused.assign(original);
      stemmer.stem_in_place(reused);
      ASSERT_EQ(reused, reference_stem(raw, original)) << original << " reused, round " << round;
    }
  }
  sb_stemmer_delete(raw);
}

// Words of 16 to 63 bytes have a table of their own: told apart by every
// byte and by their length, stemmed the same from it as by the algorithm,
// and words beyond it still stemmed.
TEST(StemmerTest, LongWordsAreCachedAndToldApart) {
  sb_stemmer* raw = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(raw, nullptr);
  std::string letters;
  while (letters.size() < 70) letters += "internationalizationsgeneralities";
  std::vector<std::string> words;
  for (size_t length = 15; length <= 66; ++length) {
    const std::string base = letters.substr(0, length);
    words.push_back(base);
    for (const size_t at : {size_t{0}, length / 2, length - 1}) {
      for (const char replacement : {'s', 'y', '\xC3'}) {
        std::string neighbour = base;
        neighbour[at] = replacement;
        words.push_back(neighbour);
      }
    }
  }
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  std::string reused;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& original : words) {
      reused.assign(70, 'x');
      reused.assign(original);
      stemmer.stem_in_place(reused);
      ASSERT_EQ(reused, reference_stem(raw, original)) << original << " in round " << round;
    }
  }
  sb_stemmer_delete(raw);
}

// The key's layout, which streams that make keys in registers rely on: the
// bytes as a little-endian number, zero-padded, the length in the top byte.
TEST(StemmerTest, StemKeysHoldTheBytesAndTheLength) {
  EXPECT_EQ(StemKey::of("a"), (StemKey{0x61, uint64_t{1} << 56}));
  EXPECT_EQ(StemKey::of("cats"), (StemKey{0x73746163, uint64_t{4} << 56}));
  EXPECT_EQ(StemKey::of("abcdefghi"), (StemKey{0x6867666564636261, 0x69 | uint64_t{9} << 56}));
  EXPECT_EQ(StemKey::of("abcdefghijklmno"),
            (StemKey{0x6867666564636261, 0x6F6E6D6C6B6A69 | uint64_t{15} << 56}));
}

// A word stemmed under a key made by StemKey::of meets the cache entries
// that stem_in_place() made for it, and the other way round.
TEST(StemmerTest, KeyedStemsShareTheCacheWithUnkeyedOnes) {
  sb_stemmer* raw = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(raw, nullptr);
  const std::vector<std::string> words = {"a",         "cats",       "running",
                                          "happiness", "connection", "generalizations"};
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < words.size(); ++i) {
      std::string word = words[i];
      if ((i + round) % 2 == 0) {
        stemmer.stem_keyed_in_place(word, StemKey::of(word), stemmer.thread_cache());
      } else {
        stemmer.stem_in_place(word);
      }
      ASSERT_EQ(word, reference_stem(raw, words[i])) << words[i] << " in round " << round;
    }
  }
  sb_stemmer_delete(raw);
}

// English words of at most two bytes skip the algorithm and the cache; the
// library agrees that each of them, whatever its bytes, is its own stem.
TEST(StemmerTest, EnglishWordsOfAtMostTwoBytesAreTheirOwnStems) {
  sb_stemmer* raw = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(raw, nullptr);
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  std::vector<std::string> words = {""};
  for (int first = 0; first < 256; ++first) {
    words.push_back(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second) {
      words.push_back(std::string{static_cast<char>(first), static_cast<char>(second)});
    }
  }
  for (const std::string& original : words) {
    ASSERT_EQ(reference_stem(raw, original), original);
    std::string word = original;
    stemmer.stem_in_place(word);
    ASSERT_EQ(word, original);
  }
  sb_stemmer_delete(raw);
}

// Words whose last two bytes end no suffix of the algorithm are given back
// without running it. Every ending the algorithm knows, after a few heads
// (an apostrophe, "Y" and "y" among them) and before every last byte and
// every pair of last bytes of a small alphabet, is stemmed as the library
// stems it, through both ways in.
TEST(StemmerTest, WordsOfEveryEndingAndLastBytesMatchTheAlgorithm) {
  sb_stemmer* raw = sb_stemmer_new("english", "UTF_8");
  ASSERT_NE(raw, nullptr);
  const char* const kHeads[] = {"", "'", "Y", "ay", "relat\u00e9"};
  const char* const kEndings[] = {
      "",       "'",       "'s",    "s",     "ss",      "us",    "sses",    "ies",     "ied",
      "ed",     "eed",     "edly",  "eedly", "ing",     "ingly", "y",       "ly",      "li",
      "tional", "ational", "enci",  "anci",  "abli",    "entli", "izer",    "ization", "ation",
      "ator",   "alism",   "aliti", "alli",  "fulness", "ousli", "ousness", "iveness", "iviti",
      "biliti", "bli",     "logi",  "fulli", "lessli",  "alize", "icate",   "iciti",   "ical",
      "ful",    "ness",    "ative", "al",    "ance",    "ence",  "er",      "ic",      "able",
      "ible",   "ant",     "ement", "ment",  "ent",     "ism",   "ate",     "iti",     "ous",
      "ive",    "ize",     "sion",  "tion",  "e",       "ll",    "ogist",   "inning",  "proceed"};
  std::vector<std::string> tails;
  for (int last = 1; last < 256; ++last) tails.push_back(std::string(1, static_cast<char>(last)));
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0'Y\xC3";
  for (const char before : alphabet) {
    for (const char last : alphabet) tails.push_back(std::string{before, last});
  }
  SnowballStemmer stemmer(StemmerLanguage::kEnglish);
  for (const char* head : kHeads) {
    for (const char* ending : kEndings) {
      for (const std::string& tail : tails) {
        const std::string original = std::string(head) + ending + tail;
        const std::string expected = reference_stem(raw, original);
        std::string word = original;
        stemmer.stem_in_place(word);
        ASSERT_EQ(word, expected) << original;
        if (original.size() > StemKey::kMaxBytes) continue;
        word = original;
        stemmer.stem_keyed_in_place(word, StemKey::of(word), stemmer.thread_cache());
        ASSERT_EQ(word, expected) << original << " keyed";
      }
    }
  }
  sb_stemmer_delete(raw);
}

// Stemmers of one thread share its cache per language: a word cached by
// one language must not answer for another.
TEST(StemmerTest, LanguagesOfOneThreadKeepTheirOwnStems) {
  sb_stemmer* english_raw = sb_stemmer_new("english", "UTF_8");
  sb_stemmer* french_raw = sb_stemmer_new("french", "UTF_8");
  ASSERT_NE(english_raw, nullptr);
  ASSERT_NE(french_raw, nullptr);
  bool some_differ = false;
  for (int round = 0; round < 2; ++round) {  // the second round hits the caches
    SnowballStemmer english(StemmerLanguage::kEnglish);
    SnowballStemmer french(StemmerLanguage::kFrench);
    for (const std::string original : {"running", "happiness", "chevaux"}) {
      std::string word = original;
      english.stem_in_place(word);
      EXPECT_EQ(word, reference_stem(english_raw, original));
      word = original;
      french.stem_in_place(word);
      EXPECT_EQ(word, reference_stem(french_raw, original));
      some_differ |= reference_stem(english_raw, original) != reference_stem(french_raw, original);
    }
  }
  EXPECT_TRUE(some_differ) << "the words do not tell the languages apart";
  sb_stemmer_delete(english_raw);
  sb_stemmer_delete(french_raw);
}

TEST(StemmerTest, EveryLanguageHasAStemmer) {
  for (int i = 0; i <= static_cast<int>(StemmerLanguage::kTurkish); ++i) {
    SnowballStemmer stemmer(static_cast<StemmerLanguage>(i));
    std::string word = "word";
    stemmer.stem_in_place(word);
    EXPECT_FALSE(word.empty());
  }
  SnowballStemmer french(StemmerLanguage::kFrench);
  std::string word = "continuellement";
  french.stem_in_place(word);
  EXPECT_EQ(word, "continuel");
}

TEST(StemmerTest, OffsetsAndPositionsAreThoseOfTheUnstemmedWord) {
  auto tokenizer = Stemmer(StemmerLanguage::kEnglish).wrap(LowerCaser().wrap(SimpleTokenizer()));
  EXPECT_EQ(
      tokenize(tokenizer, "Running connections, CATS"),
      (std::vector<Token>{tok("run", 0, 7, 0), tok("connect", 8, 19, 1), tok("cat", 21, 25, 2)}));
}

TEST(StemmerTest, CopiesStemIndependently) {
  auto first = Stemmer(StemmerLanguage::kEnglish).wrap(SimpleTokenizer());
  auto second = first;
  auto a = first.token_stream("running quickly generously");
  auto b = second.token_stream("connections happiness");
  ASSERT_TRUE(a.advance());
  ASSERT_TRUE(b.advance());
  EXPECT_EQ(a.token().text, "run");
  EXPECT_EQ(b.token().text, "connect");
  ASSERT_TRUE(a.advance());
  ASSERT_TRUE(b.advance());
  EXPECT_EQ(a.token().text, "quick");
  EXPECT_EQ(b.token().text, "happi");
  ASSERT_TRUE(a.advance());
  EXPECT_EQ(a.token().text, "generous");
  EXPECT_FALSE(b.advance());
}

}  // namespace
}  // namespace skelvan::tokenizer
