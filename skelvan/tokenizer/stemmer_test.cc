#include "skelvan/tokenizer/stemmer.h"

#include <gtest/gtest.h>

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
      {"running", "run"},         {"connections", "connect"}, {"connected", "connect"},
      {"connecting", "connect"},  {"caresses", "caress"},     {"ponies", "poni"},
      {"cats", "cat"},            {"generously", "generous"}, {"happiness", "happi"},
      {"consistency", "consist"}, {"consolatory", "consolatori"}, {"conspiracy", "conspiraci"},
      {"skies", "sky"},           {"dying", "die"},           {"lying", "lie"},
      {"news", "news"},           {"gently", "gentl"},        {"early", "earli"},
      {"agreed", "agre"},         {"feed", "feed"},           {"notes", "note"},
      {"searching", "search"},    {"a", "a"},                 {"", ""},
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
  EXPECT_EQ(tokenize(tokenizer, "Running connections, CATS"),
            (std::vector<Token>{tok("run", 0, 7, 0), tok("connect", 8, 19, 1),
                                tok("cat", 21, 25, 2)}));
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
