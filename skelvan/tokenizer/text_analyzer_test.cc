/*
 * Builds analyzers from real tokenizers and filters and compares their tokens with written-out
 * ones or with those of a second chain. en_stem() makes a new stemming chain at each call, and
 * analyze() runs one text through an analyzer to the end. Since an analyzer serves one stream at a
 * time, a stream is run to its end before its analyzer gets another text, and streams that must
 * advance in turn come from separate copies. The recording test puts three ways of getting
 * unstemmed tokens side by side: a replayed recording, stemming on request, and a chain built
 * without the stemmer.
 */
#include "skelvan/tokenizer/text_analyzer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/raw_tokenizer.h"
#include "skelvan/tokenizer/remove_long_filter.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/stemmer.h"
#include "skelvan/tokenizer/token_recording.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::collect;
using testing_util::texts;
using testing_util::tok;

TextAnalyzer en_stem() {
  return TextAnalyzer::builder(SimpleTokenizer())
      .filter(RemoveLongFilter::limit(40))
      .filter(LowerCaser())
      .filter(Stemmer(StemmerLanguage::kEnglish))
      .build();
}

// The stream is dropped on return, so the same analyzer can be passed again at once. The reference
// is not const because token_stream() writes into the analyzer's own token.
std::vector<Token> analyze(TextAnalyzer& analyzer, std::string_view text) {
  BoxTokenStream stream = analyzer.token_stream(text);
  return collect(stream);
}

TEST(TextAnalyzerTest, FiltersSeeTokensInTheOrderTheyWereAdded) {
  // "ÉTÉS" has 6 bytes as written and 4 once folded: the length filter drops
  // it only when it comes before the folder.
  TextAnalyzer length_first = TextAnalyzer::builder(SimpleTokenizer())
                                  .filter(RemoveLongFilter::limit(5))
                                  .filter(LowerCaser())
                                  .filter(AsciiFoldingFilter())
                                  .build();
  // The limit of 5 lies strictly between the 4 and 6 bytes of the two forms, so the result does
  // not hang on how a token of exactly the limit is treated.
  EXPECT_EQ(texts(analyze(length_first, "\u00c9T\u00c9S Ab long")),
            (std::vector<std::string>{"ab", "long"}));

  TextAnalyzer folded_first = TextAnalyzer::builder(SimpleTokenizer())
                                  .filter(AsciiFoldingFilter())
                                  .filter(RemoveLongFilter::limit(5))
                                  .filter(LowerCaser())
                                  .build();
  EXPECT_EQ(texts(analyze(folded_first, "\u00c9T\u00c9S Ab long")),
            (std::vector<std::string>{"etes", "ab", "long"}));
}

TEST(TextAnalyzerTest, EnStemChain) {
  TextAnalyzer analyzer = en_stem();
  const std::string long_word(45, 'w');
  // The long word fills bytes 12 to 57 and is dropped, but it still uses up position 2. That is
  // why "connect" has position 3, and its offsets 58 to 69 span the 11 bytes of the unstemmed
  // word.
  EXPECT_EQ(
      analyze(analyzer, "The Running " + long_word + " CONNECTIONS"),
      (std::vector<Token>{tok("the", 0, 3, 0), tok("run", 4, 11, 1), tok("connect", 58, 69, 3)}));
}

TEST(TextAnalyzerTest, NextAndProcessWalkTheSameTokens) {
  TextAnalyzer analyzer = en_stem();
  BoxTokenStream stream = analyzer.token_stream("one two");
  const Token* first = stream.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "one");
  std::vector<std::string> rest;
  // process() goes on from where next() stopped, so the callback sees "two" but not "one" again.
  stream.process([&](const Token& token) { rest.push_back(token.text); });
  EXPECT_EQ(rest, std::vector<std::string>{"two"});
  EXPECT_EQ(stream.next(), nullptr);

  stream = analyzer.token_stream("Three");
  stream.token_mut().text = "ignored";  // overwritten by the next advance
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.token().text, "three");
}

TEST(TextAnalyzerTest, OutputDoesNotDependOnEarlierTexts) {
  TextAnalyzer fresh = en_stem();
  TextAnalyzer used = en_stem();
  // Leaves text of other lengths and multi-byte letters behind in the token and scratch strings of
  // `used`, which must not show in the results below.
  analyze(used, "\u00c9T\u00c9 \u0130\u0130\u0130 caresses Zebras");
  for (std::string_view text : {"Ab \u00c9 cd", "", "x", "generously \u03a3\u03a3"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(analyze(used, text), analyze(fresh, text));
  }
}

TEST(TextAnalyzerTest, CopiesAreIndependent) {
  TextAnalyzer original = en_stem();
  TextAnalyzer copy = original;
  // The two streams are advanced in turn on purpose. Had the copies shared a token, the second
  // advance of `a` would have put "beta" where `b` is expected to hold its first token.
  BoxTokenStream a = original.token_stream("Alpha Beta Gamma");
  BoxTokenStream b = copy.token_stream("\u00c9t\u00e9 Delta");
  ASSERT_TRUE(a.advance());
  ASSERT_TRUE(b.advance());
  ASSERT_TRUE(a.advance());
  EXPECT_EQ(a.token(), tok("beta", 6, 10, 1));
  // Both accented letters take two bytes in UTF-8, so the three-letter word ends at offset 5.
  EXPECT_EQ(b.token(), tok("\u00e9t\u00e9", 0, 5, 0));
  ASSERT_TRUE(b.advance());
  EXPECT_EQ(b.token(), tok("delta", 6, 11, 1));
  ASSERT_TRUE(a.advance());
  EXPECT_EQ(a.token(), tok("gamma", 11, 16, 2));
  EXPECT_FALSE(a.advance());
  EXPECT_FALSE(b.advance());

  // Starts from a different chain, so that "cat" can only come out if the assignment replaced the
  // whole chain, lower-casing and stemmer included.
  TextAnalyzer assigned = TextAnalyzer::from_tokenizer(RawTokenizer());
  assigned = original;
  EXPECT_EQ(texts(analyze(assigned, "Cats")), std::vector<std::string>{"cat"});
}

// A stemming chain that records its tokens before the stemmer gives the
// same tokens as without recording, and its recording replays exactly the
// tokens of the chain without the stemmer: offsets, positions (gaps left by
// dropped long words included) and texts, whatever was recorded before.
TEST(TextAnalyzerTest, RecordingBeforeTheStemmerReplaysTheUnstemmedChain) {
  TextAnalyzer stemmed = en_stem().with_unstemmed_analyzer("en_raw");
  TextAnalyzer unstemmed = TextAnalyzer::builder(SimpleTokenizer())
                               .filter(RemoveLongFilter::limit(40))
                               .filter(LowerCaser())
                               .build();
  TextAnalyzer plain_stemmed = en_stem();
  // The order matters because one recording serves all the texts: the empty text follows one that
  // left tokens, so tokens that were not cleared would show up in its replay.
  const std::string texts_in_turn[] = {
      "The Running " + std::string(45, 'w') + " CONNECTIONS",
      "",
      "l'ÉTÉ 2024, cafés et ΟΔΟΣ",
      "one",
  };
  TokenRecording recording;
  for (const std::string& text : texts_in_turn) {
    BoxTokenStream stream = stemmed.token_stream_recording_unstemmed(text, recording);
    // The recording fills only as the stream advances, so the stream has to be collected to its
    // end before the replay is compared.
    EXPECT_EQ(collect(stream), analyze(plain_stemmed, text)) << text;
    RecordedTokenStream replay(recording);
    EXPECT_EQ(collect(replay), analyze(unstemmed, text)) << text;
    EXPECT_EQ(recording.size(), analyze(unstemmed, text).size()) << text;
    // Before the stemmer on request: the unstemmed chain's tokens, each
    // stem asked for the stemmed chain's text, recorded or not.
    for (TokenRecording* into : {&recording, static_cast<TokenRecording*>(nullptr)}) {
      std::unique_ptr<StemOnRequestStream> on_request =
          stemmed.token_stream_stemming_on_request(text, into);
      std::vector<Token> tokens;
      std::vector<std::string> stems;
      while (on_request->advance()) {
        // The stem is asked for before the token is copied, so the comparison with the unstemmed
        // chain also shows that stemming leaves the current token as it was.
        stems.emplace_back(on_request->stem());
        tokens.push_back(on_request->token());
      }
      EXPECT_EQ(tokens, analyze(unstemmed, text)) << text;
      EXPECT_EQ(stems, texts(analyze(plain_stemmed, text))) << text;
    }
    // The last pass above recorded nowhere, so this replays what the first pass wrote over the
    // earlier recording.
    RecordedTokenStream replay_on_request(recording);
    EXPECT_EQ(collect(replay_on_request), analyze(unstemmed, text)) << text;
  }
  // The declaration goes with copies; other chains declare none.
  const TextAnalyzer copy = stemmed;
  EXPECT_EQ(copy.unstemmed_analyzer(), "en_raw");
  EXPECT_EQ(plain_stemmed.unstemmed_analyzer(), "");
}

}  // namespace
}  // namespace skelvan::tokenizer
