/*
 * Checks that a facet path yields its prefixes in order, with one tokenizer serving all the paths
 * in turn.
 */
#include "skelvan/tokenizer/facet_tokenizer.h"

#include <gtest/gtest.h>

#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::texts;
using testing_util::tok;
using testing_util::tokenize;

TEST(FacetTokenizerTest, EveryPrefixOfThePathRootFirst) {
  using namespace std::string_literals;
  struct Case {
    std::string encoded;
    std::vector<std::string> prefixes;
  };
  // The s suffix keeps the bytes after a zero; a plain literal would end there.
  const Case cases[] = {
      {"", {""}},
      {"a", {"", "a"}},
      {"a\0bc"s, {"", "a", "a\0bc"s}},
      {"top\0mid\0leaf"s, {"", "top", "top\0mid"s, "top\0mid\0leaf"s}},
  };
  // Shared by the cases, so text left from one path would show in the next root.
  FacetTokenizer tokenizer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const std::vector<Token> tokens = tokenize(tokenizer, c.encoded);
    EXPECT_EQ(texts(tokens), c.prefixes);
    for (const Token& token : tokens) {
      EXPECT_EQ(token, tok(token.text, 0, 0, 0));
    }
  }
}

}  // namespace
}  // namespace skelvan::tokenizer
