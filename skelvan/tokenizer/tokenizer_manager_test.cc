/*
 * Tests name lookup, replacement, sharing between manager copies, and the independence of the
 * analyzers handed out. Most checks go through analyze(), which fetches an analyzer by name, runs
 * it over a text and returns copied tokens. The last two tests interleave streams and threads,
 * where state shared between analyzer copies would show as wrong tokens.
 */
#include "skelvan/tokenizer/tokenizer_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "skelvan/tokenizer/raw_tokenizer.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/token_test_util.h"
#include "skelvan/tokenizer/whitespace_tokenizer.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::collect;
using testing_util::texts;
using testing_util::tok;

// The stream borrows both the analyzer and the text, so it must end before they do; collect()
// copies the tokens, which makes the result free of all three.
std::vector<Token> analyze(TextAnalyzer& analyzer, std::string_view text) {
  BoxTokenStream stream = analyzer.token_stream(text);
  return collect(stream);
}

std::vector<Token> analyze(const TokenizerManager& manager, std::string_view name,
                           std::string_view text) {
  // Held in a local because the stream opened below borrows it until the tokens are collected.
  std::optional<TextAnalyzer> analyzer = manager.get(name);
  // ASSERT_TRUE returns void and cannot be used in a function with a result, so a missing name is
  // recorded here and yields an empty list.
  EXPECT_TRUE(analyzer.has_value()) << name;
  if (!analyzer) return {};
  return analyze(*analyzer, text);
}

TEST(TokenizerManagerTest, DefaultAnalyzers) {
  const TokenizerManager manager = TokenizerManager::with_defaults();
  const std::string text = "The RUNNING dogs, l'\u00c9t\u00c9!";
  // The raw analyzer gives the whole text as one token, ending at its size in bytes, not
  // characters.
  EXPECT_EQ(analyze(manager, "raw", text), std::vector<Token>{tok(text, 0, text.size(), 0)});
  EXPECT_EQ(texts(analyze(manager, "default", text)),
            (std::vector<std::string>{"the", "running", "dogs", "l", "\u00e9t\u00e9"}));
  // Differs from "default" only in the stems: "running" becomes "run" and "dogs" becomes "dog".
  EXPECT_EQ(texts(analyze(manager, "en_stem", text)),
            (std::vector<std::string>{"the", "run", "dog", "l", "\u00e9t\u00e9"}));
  EXPECT_EQ(texts(analyze(manager, "whitespace", text)),
            (std::vector<std::string>{"The", "RUNNING", "dogs,", "l'\u00c9t\u00c9!"}));

  // "a", a 45-letter word and "b": the long word keeps its position.
  EXPECT_EQ(analyze(manager, "default", "a " + std::string(45, 'x') + " b"),
            (std::vector<Token>{tok("a", 0, 1, 0), tok("b", 48, 49, 2)}));
}

TEST(TokenizerManagerTest, NamesAreExactAndCaseSensitive) {
  const TokenizerManager manager = TokenizerManager::with_defaults();
  EXPECT_TRUE(manager.get("raw").has_value());
  EXPECT_FALSE(manager.get("Raw").has_value());
  EXPECT_FALSE(manager.get("raw ").has_value());
  EXPECT_FALSE(manager.get("").has_value());
  EXPECT_FALSE(TokenizerManager().get("raw").has_value());
}

TEST(TokenizerManagerTest, RegisterReplacesAndCopiesShareTheRegistry) {
  TokenizerManager manager;
  // Copied before anything is registered, so finding "words" through it shows a shared map and not
  // a snapshot.
  const TokenizerManager copy = manager;
  manager.register_analyzer("words", SimpleTokenizer());
  EXPECT_EQ(texts(analyze(copy, "words", "a-b")), (std::vector<std::string>{"a", "b"}));

  // The temporary manager is gone after this statement, yet its replacement stays, since the
  // registry is also owned by the other copies. The text "a-b" tells the two apart: the first
  // analyzer splits it, the second keeps it whole.
  TokenizerManager{copy}.register_analyzer("words", WhitespaceTokenizer());
  EXPECT_EQ(texts(analyze(manager, "words", "a-b")), std::vector<std::string>{"a-b"});

  // A fresh manager has a registry of its own.
  TokenizerManager other;
  other.register_analyzer("only_here", RawTokenizer());
  EXPECT_FALSE(manager.get("only_here").has_value());
}

TEST(TokenizerManagerTest, AnalyzersHandedOutAreIndependentCopies) {
  const TokenizerManager manager = TokenizerManager::with_defaults();
  std::optional<TextAnalyzer> first = manager.get("en_stem");
  std::optional<TextAnalyzer> second = manager.get("en_stem");
  ASSERT_TRUE(first && second);
  // This stream stays open to the end of the test, so `first` must not start another one
  // meanwhile; the other streams run on separate copies.
  BoxTokenStream a = first->token_stream("Connections between notes");
  ASSERT_TRUE(a.advance());
  // Offsets still span the 11 bytes of "Connections" in the source text, although the stem has
  // only 7.
  EXPECT_EQ(a.token(), tok("connect", 0, 11, 0));
  // A whole stream on the other copy, and on a third one, in between.
  EXPECT_EQ(texts(analyze(*second, "Running \u00c9T\u00c9 Zebras")),
            (std::vector<std::string>{"run", "\u00e9t\u00e9", "zebra"}));
  EXPECT_EQ(texts(analyze(manager, "en_stem", "cats")), std::vector<std::string>{"cat"});
  ASSERT_TRUE(a.advance());
  EXPECT_EQ(a.token(), tok("between", 12, 19, 1));
  ASSERT_TRUE(a.advance());
  EXPECT_EQ(a.token(), tok("note", 20, 25, 2));
  EXPECT_FALSE(a.advance());
}

TEST(TokenizerManagerTest, ThreadsLookUpAndTokenizeWhileOthersRegister) {
  const TokenizerManager manager = TokenizerManager::with_defaults();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by reference holds because the threads are joined before `manager` and
    // `mismatches` go out of scope. Each round fetches its own analyzer, so no token is shared
    // between threads.
    threads.emplace_back([&manager, &mismatches] {
      for (int i = 0; i < 200; ++i) {
        std::optional<TextAnalyzer> analyzer = manager.get("en_stem");
        if (!analyzer) {
          ++mismatches;
          continue;
        }
        if (texts(analyze(*analyzer, "Running connections")) !=
            std::vector<std::string>{"run", "connect"}) {
          ++mismatches;
        }
      }
    });
  }
  // register_analyzer is not const and `manager` is, so the writer gets a copy, which still
  // reaches the same registry. The lambda is mutable because its captures would otherwise be
  // const.
  threads.emplace_back([writer = TokenizerManager(manager)]() mutable {
    // The first round inserts "scratch" and the other 199 replace it, so both outcomes of a
    // registration run alongside the lookups.
    for (int i = 0; i < 200; ++i) writer.register_analyzer("scratch", SimpleTokenizer());
  });
  // Joining first makes the counter final and the writer's registration visible to the checks
  // below.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(manager.get("scratch").has_value());
}

}  // namespace
}  // namespace skelvan::tokenizer
