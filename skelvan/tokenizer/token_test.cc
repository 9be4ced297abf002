/*
 * Checks the state of a fresh or reset Token, its debug text, and its conversion to and from JSON.
 * Reading takes two steps, parse_json to a value and token_from_json to a token, so the tests
 * first assert that the parse worked and can then blame any refusal on the token reader. The last
 * test joins writing and reading over a whole list.
 */
#include "skelvan/tokenizer/token.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skelvan/json/json_text.h"
#include "skelvan/json/json_value.h"
#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::tok;

TEST(TokenTest, NewTokenIsUnsetAndResetRestoresIt) {
  Token token;
  EXPECT_EQ(token.offset_from, 0u);
  EXPECT_EQ(token.offset_to, 0u);
  // UINT64_MAX plus 1 wraps to 0, so a position counted up by one from the unset state starts at
  // 0.
  EXPECT_EQ(token.position, UINT64_MAX);
  EXPECT_EQ(token.text, "");
  EXPECT_EQ(token.position_length, 1u);

  Token used = tok("word", 3, 7, 2);
  // tok() leaves this field at 1, the same as after a reset, so it needs another value here to
  // show that reset() restores it.
  used.position_length = 4;
  used.reset();
  EXPECT_EQ(used, Token());
}

TEST(TokenTest, DebugForm) {
  EXPECT_EQ(tok("a\"b", 0, 3, 0).debug_string(),
            "Token { offset_from: 0, offset_to: 3, position: 0, text: \"a\\\"b\", "
            "position_length: 1 }");
}

TEST(TokenTest, JsonFormIsCompactWithMembersInOrder) {
  // Offsets count UTF-8 bytes: each é takes two and the t one, so the five bytes run from 2 to 7.
  Token token = tok("été", 2, 7, 1);
  token.position_length = 2;
  EXPECT_EQ(json::to_compact_json(token_to_json(token)),
            R"({"offset_from":2,"offset_to":7,"position":1,"text":"été","position_length":2})");
}

TEST(TokenTest, JsonReadingAcceptsBothFormsAndSkipsUnknownKeys) {
  // This position is 2^64 - 1, beyond a signed 64-bit integer and not exact in a double, so it
  // survives only if the number is read as unsigned.
  Token expected = tok("ab", 1, 3, 18446744073709551615u);
  expected.position_length = 5;
  // The same token as an object in member order, as a shuffled object with a nested unknown value
  // to skip, and as an array, where only the order tells the fields apart.
  for (
      const char* text : {
          R"({"offset_from":1,"offset_to":3,"position":18446744073709551615,"text":"ab","position_length":5})",
          R"({"text":"ab","position_length":5,"extra":[1,{"x":2}],"position":18446744073709551615,"offset_to":3,"offset_from":1})",
          R"([1, 3, 18446744073709551615, "ab", 5])",
      }) {
    SCOPED_TRACE(text);
    auto value = json::parse_json(text);
    ASSERT_TRUE(value.has_value());
    auto token = token_from_json(*value);
    ASSERT_TRUE(token.has_value()) << token.error().to_string();
    EXPECT_EQ(*token, expected);
  }
}

TEST(TokenTest, JsonReadingRefusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Every text here is valid JSON, so the refusal comes from token_from_json. The repeated key can
  // be reported only because the parsed value keeps both members.
  const Case cases[] = {
      {R"({"offset_from":0,"offset_to":1,"position":0,"text":"a"})",
       "missing field `position_length`"},
      {R"({"offset_from":0,"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1})",
       "duplicate field `offset_from`"},
      {R"([0, 1, 0, "a"])", "invalid length 4, expected struct Token with 5 elements"},
      {R"([0, 1, 0, "a", 1, 2])", "invalid length 6, expected struct Token with 5 elements"},
      {R"("token")", "invalid type: string \"token\", expected struct Token"},
      {R"({"offset_from":-1,"offset_to":1,"position":0,"text":"a","position_length":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"offset_from":0,"offset_to":1,"position":0,"text":7,"position_length":1})",
       "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse_json(c.text);
    ASSERT_TRUE(value.has_value());
    auto token = token_from_json(*value);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().message(), c.message);
  }
}

TEST(TokenTest, TokenListReadsBackEqual) {
  // Positions 0, 7, 1 and an empty text show that the list reader demands neither rising positions
  // nor a non-empty text. The Greek word has five letters of two bytes, hence 2 to 12.
  const std::vector<Token> tokens = {tok("a", 0, 1, 0), tok("", 0, 0, 7), tok("Ωμέγα", 2, 12, 1)};
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Token& token : tokens) list.push_back(token_to_json(token));
  auto value = json::parse_json(json::to_compact_json(list));
  ASSERT_TRUE(value.has_value());
  auto read = tokens_from_json(*value);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, tokens);

  auto not_list = json::parse_json("{}");
  ASSERT_TRUE(not_list.has_value());
  EXPECT_EQ(tokens_from_json(*not_list).error().message(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace skelvan::tokenizer
