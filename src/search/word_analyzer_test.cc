#include "search/word_analyzer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "search/schema.h"
#include "search/word_tokenizer.h"
#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/remove_long_filter.h"
#include "skelvan/tokenizer/stemmer.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/token_recording.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace velmo::search {
namespace {

namespace tk = skelvan::tokenizer;
using std::string_view_literals::operator""sv;
using tk::Token;
using tk::testing_util::collect;
using tk::testing_util::tok;

// The chains as layers of filters, one stream each: what the fused
// analyzers must give, token for token.
tk::TextAnalyzer layered(WordChain chain) {
  auto words = tk::TextAnalyzer::builder(WordTokenizer())
                   .filter(tk::RemoveLongFilter::limit(kLongWordLimit))
                   .filter(tk::LowerCaser())
                   .filter(tk::AsciiFoldingFilter());
  if (chain == WordChain::kRaw) return std::move(words).build();
  return std::move(words).filter(tk::Stemmer(tk::StemmerLanguage::kEnglish)).build();
}

std::vector<Token> tokens_of(tk::TextAnalyzer& analyzer, std::string_view text) {
  tk::BoxTokenStream stream = analyzer.token_stream(text);
  std::vector<Token> out = collect(stream);
  EXPECT_FALSE(stream.advance());  // a finished stream stays finished
  return out;
}

std::vector<Token> replayed(const tk::TokenRecording& recording) {
  tk::RecordedTokenStream stream(recording);
  return collect(stream);
}

// Both fused chains against their layers over `text`, and the stemmed
// chain's recording and its tokens before the stemmer, stemmed on request,
// against the raw layers.
struct Chains {
  tk::TextAnalyzer raw_layers = layered(WordChain::kRaw);
  tk::TextAnalyzer stem_layers = layered(WordChain::kStemmed);
  tk::TextAnalyzer raw = SearchSchema::analyzer(kRawAnalyzer);
  tk::TextAnalyzer stem = SearchSchema::analyzer(kStemAnalyzer);
  tk::TokenRecording recording;

  void expect_same(std::string_view text) {
    const std::vector<Token> raw_tokens = tokens_of(raw_layers, text);
    ASSERT_EQ(tokens_of(raw, text), raw_tokens) << text;
    const std::vector<Token> stem_tokens = tokens_of(stem_layers, text);
    ASSERT_EQ(tokens_of(stem, text), stem_tokens) << text;
    {
      tk::BoxTokenStream stream = stem.token_stream_recording_unstemmed(text, recording);
      ASSERT_EQ(collect(stream), stem_tokens) << text;
    }
    ASSERT_EQ(replayed(recording), raw_tokens) << text;
    // Each stem asked for is the stemmed chain's token; a stem skipped or
    // asked for changes nothing the stream hands out.
    {
      std::unique_ptr<tk::StemOnRequestStream> stream =
          stem.token_stream_stemming_on_request(text, &recording);
      std::vector<Token> unstemmed;
      while (stream->advance()) {
        const size_t i = unstemmed.size();
        if (i % 3 != 1) {
          ASSERT_LT(i, stem_tokens.size()) << text;
          ASSERT_EQ(stream->stem(), stem_tokens[i].text) << text;
        }
        unstemmed.push_back(stream->token());
      }
      ASSERT_EQ(unstemmed, raw_tokens) << text;
    }
    ASSERT_EQ(replayed(recording), raw_tokens) << text;
    // The same tokens a block at a time, each stem asked for by its place
    // in the block, recorded and not (the block's loops differ).
    for (tk::TokenRecording* unstemmed : {&recording, static_cast<tk::TokenRecording*>(nullptr)}) {
      std::unique_ptr<tk::StemOnRequestStream> stream =
          stem.token_stream_stemming_on_request(text, unstemmed);
      size_t i = 0;
      while (stream->next_block(block)) {
        for (size_t in_block = 0; in_block < block.size(); ++in_block, ++i) {
          ASSERT_LT(i, raw_tokens.size()) << text;
          ASSERT_EQ(block.text(in_block), raw_tokens[i].text) << text;
          ASSERT_EQ(block.position(in_block), raw_tokens[i].position) << text;
          ASSERT_EQ(block.position_length(in_block), 1u) << text;
          if (i % 3 != 1) {
            ASSERT_EQ(stream->stem(block, in_block), stem_tokens[i].text) << text;
          }
        }
      }
      ASSERT_EQ(i, raw_tokens.size()) << text;
      ASSERT_FALSE(stream->next_block(block)) << text;
      if (unstemmed != nullptr) {
        ASSERT_EQ(replayed(recording), raw_tokens) << text;
      }
    }
  }

  tk::TokenBlock block;
};

TEST(WordAnalyzerTest, TheRegisteredChainsAreTheFusedOnes) {
  Chains chains;
  EXPECT_EQ(tokens_of(chains.stem, "Running CATS, naïve Ærø café-ŒUVRE"),
            (std::vector<Token>{tok("run", 0, 7, 0), tok("cat", 8, 12, 1), tok("naiv", 14, 20, 2),
                                tok("aero", 21, 26, 3), tok("cafe", 27, 32, 4),
                                tok("oeuvr", 33, 39, 5)}));
  EXPECT_EQ(tokens_of(chains.raw, "Running CATS"),
            (std::vector<Token>{tok("running", 0, 7, 0), tok("cats", 8, 12, 1)}));
  EXPECT_EQ(chains.stem.unstemmed_analyzer(), kRawAnalyzer);
}

TEST(WordAnalyzerTest, LongWordsAreDroppedAndKeepTheirPositions) {
  const std::string kept(39, 'A');
  const std::string dropped(40, 'b');
  const std::string accented = "\u00c9" + std::string(38, 'e');  // 40 bytes, 39 characters
  Chains chains;
  EXPECT_EQ(tokens_of(chains.raw, kept + " " + dropped + " " + accented + " end"),
            (std::vector<Token>{tok(std::string(39, 'a'), 0, 39, 0), tok("end", 122, 125, 3)}));
}

// Tricky texts, each shifted across the 16-byte blocks the analyzers read
// and cut short, so that every word meets every block edge and the end of
// the text (every length near the end, every third one before it).
TEST(WordAnalyzerTest, GivesTheTokensOfTheLayeredChains) {
  const std::string_view cases[] = {
      "The Quick BROWN fox JUMPS over 13 lazy dogs.",
      "Connections connected CONNECTING relational generalizations hopefully",
      "caf\u00e9 cafe\u0301 na\u00efve NAI\u0308VE \u00c5ngstr\u00f6m \u00c6r\u00f8",
      "don't don\u2019t \u201cquoted\u201d \u2014 em\u2014dash \u2026",
      "Stra\u00dfe \u0153uvre \ufb01ne \u00e6on \u0130stanbul \u03a3\u039f\u03a6\u0399\u0391",
      "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002 \u0416\u0423\u0420\u041d\u0410\u041b",
      "q\u0301z a\u0308\u0301b \u0301\u0301 x\u20dd y\u0345 \u2460\u2461 \uff21\uff22\uff23",
      "Internationalization Antidisestablishment ABCDEFGHIJKLMNOP abcdefghijklmnopq",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 long",
      "stray\xFF\xC3 bytes\x80\xE2\x82 and\xF0\x9F\x98 cut",
      "nul\0inside\0\0words"sv,
      "#Tag [[Link|Alias]] **Bold** `code_x` ==Mark== - [ ] Task @ZZ [AZ] `AZ`",
  };
  const std::string_view fillers[] = {" ", "Ab ", "\u00e9", "abcdefghijklm"};
  Chains chains;
  for (const std::string_view text : cases) {
    for (const std::string_view filler : fillers) {
      for (size_t shift = 0; shift <= 16; ++shift) {
        std::string shifted;
        for (size_t i = 0; i < shift; ++i) shifted.append(filler);
        shifted.append(text);
        for (size_t length = 0; length <= shifted.size(); ++length) {
          if (length % 3 != 0 && length + 20 < shifted.size()) continue;
          chains.expect_same(std::string_view(shifted).substr(0, length));
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

// Generated notes of random pieces: words in every case, English endings,
// runs of letters around the limits of the fast path and of the filter,
// marks, other scripts, folded characters, punctuation and broken bytes.
TEST(WordAnalyzerTest, GivesTheTokensOfTheLayeredChainsOnGeneratedText) {
  // clang-format off
  const std::string_view pieces[] = {
      "the", "Note", "running", "ABC", "x", "42", "2024", "ies", "ing", "ational", "Sses", "ly",
      " ", "  ", "\n", "\t", ".", ",", "'", "-", "_", "#", "/", "\u2019", "\u201c", "\u2014",
      "\u00a0", "\u3000", "\u00e9", "e\u0301", "\u0301", "\u00df", "\u0153", "\ufb01", "\u00c6",
      "\u0130", "\u03a3", "\u0436", "\u65e5\u672c", "\u3002", "\U0001F600", "\ufe0f", "\u00bd",
      "\u0660", "\xFF", "\xC3", "\xE2\x82", "\0"sv, "Abcdefghijklmno", "abcdefghijklmnoP",
      "ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopqrstuvwxyzabcdefghijklm",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
      // Words beyond ASCII of 16 and 63 bytes, the bounds of the table of
      // longer words, alone or run into the pieces around them.
      "\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416",
      "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
      "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"};
  // clang-format on
  std::mt19937 random(17);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> count(0, 120);
  Chains chains;
  for (int note = 0; note < 3000; ++note) {
    std::string text;
    for (size_t n = count(random); n > 0; --n) text.append(pieces[pick(random)]);
    chains.expect_same(text);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Texts of more words than a block holds, with words dropped at and
// around a block's end.
TEST(WordAnalyzerTest, BlocksEndAnywhere) {
  Chains chains;
  const std::string dropped(kLongWordLimit, 'z');
  for (size_t words = tk::TokenBlock::kCapacity - 2; words <= 2 * tk::TokenBlock::kCapacity + 2;
       ++words) {
    std::string text;
    for (size_t i = 0; i < words; ++i) {
      text.append(i % 9 == 4 ? dropped : i % 5 == 2 ? "Caf\u00e9s" : "Running");
      text.append(" ");
    }
    chains.expect_same(text);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(WordAnalyzerTest, CopiesAndNewStreamsStartAfresh) {
  WordAnalyzer<WordChain::kStemmed> analyzer;
  {
    WordAnalyzerStream first = analyzer.token_stream("Alpha beta");
    ASSERT_TRUE(first.advance());
  }
  WordAnalyzer<WordChain::kStemmed> copy = analyzer;
  for (WordAnalyzer<WordChain::kStemmed>* each : {&analyzer, &copy}) {
    WordAnalyzerStream second = each->token_stream("Gammas");
    ASSERT_TRUE(second.advance());
    EXPECT_EQ(second.token(), tok("gamma", 0, 6, 0));
    EXPECT_FALSE(second.advance());
  }
}

}  // namespace
}  // namespace velmo::search
