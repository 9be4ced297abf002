/*
 * Pins the JSON text, binary bytes, debug text and streaming of pre-tokenized strings. Several
 * tests share one two-token sample, kept both as a value and as JSON, and the two must be changed
 * together. Errors are compared by their whole message, so a change of wording fails here too.
 */
#include "skelvan/tokenizer/pre_tokenized_string.h"

#include <gtest/gtest.h>

#include "skelvan/tokenizer/token_test_util.h"

namespace skelvan::tokenizer {
namespace {

using testing_util::collect;
using testing_util::tok;

// The first token covers the whole text with position_length 2, and the second lies inside its
// bytes, 4 to 9. Such an overlap shows that fields are carried over as given and not worked out
// from the text.
PreTokenizedString sample() {
  Token wide = tok("big apple", 0, 9, 0);
  wide.position_length = 2;
  return PreTokenizedString{"big apple", {wide, tok("apple", 4, 9, 1)}};
}

// Compared byte for byte with the output, so member order and the absence of blanks count. The
// adjacent literals join into one string.
constexpr std::string_view kSampleJson =
    R"({"text":"big apple","tokens":[)"
    R"({"offset_from":0,"offset_to":9,"position":0,"text":"big apple","position_length":2},)"
    R"({"offset_from":4,"offset_to":9,"position":1,"text":"apple","position_length":1}]})";

TEST(PreTokenizedStringTest, JsonForm) {
  EXPECT_EQ(sample().to_json(), kSampleJson);
  EXPECT_EQ(PreTokenizedString{}.to_json(), R"({"text":"","tokens":[]})");
  // Text that is not UTF-8 cannot be written unchanged.
  EXPECT_EQ((PreTokenizedString{"\xff", {}}.to_json()), std::nullopt);
  // Here the text is valid and only the token's is not: 0xC3 opens a two-byte character that never
  // ends. The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ((PreTokenizedString{"a", {tok("\xc3", 0, 1, 0)}}.to_json()), std::nullopt);
}

TEST(PreTokenizedStringTest, JsonReading) {
  // Packs several liberties into one text: blanks around it, `tokens` before `text`, one token as
  // an array and one as a shuffled object, and unknown members at both levels.
  const std::string reordered =
      R"( {"tokens":[[0,9,0,"big apple",2],{"position_length":1,"text":"apple","position":1,"offset_to":9,"offset_from":4,"note":null}],"other":{"a":[1]},"text":"big apple"}
)";
  for (std::string_view text :
       {kSampleJson, std::string_view(reordered),
        std::string_view(R"(["big apple",[[0,9,0,"big apple",2],[4,9,1,"apple",1]]])")}) {
    SCOPED_TRACE(text);
    auto value = PreTokenizedString::from_json(text);
    ASSERT_TRUE(value.has_value()) << value.error().to_string();
    EXPECT_EQ(*value, sample());
  }

  struct Refusal {
    const char* text;
    const char* message;
  };
  // The cases cover a missing and a repeated member, a short array, a wrong type and text after
  // the end. In the last one a token has four values instead of five, and the token reader's own
  // error must come through.
  const Refusal refusals[] = {
      {R"({"text":"a"})", "missing field `tokens`"},
      {R"({"text":"a","tokens":[],"text":"b"})", "duplicate field `text`"},
      {R"(["a"])", "invalid length 1, expected struct PreTokenizedString with 2 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct PreTokenizedString"},
      {R"({"text":"a","tokens":[]} x)", "trailing characters"},
      {R"({"text":"a","tokens":[[0,1,0,"a"]]})",
       "invalid length 4, expected struct Token with 5 elements"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    auto value = PreTokenizedString::from_json(r.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message(), r.message);
  }
}

TEST(PreTokenizedStringTest, BinaryFormIsTheJsonTextWithItsLength) {
  PreTokenizedString value{"a", {tok("a", 0, 1, 0)}};
  const std::string json =
      R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})";
  // Guards the prefix byte below: 99 is 0x63 and fits one VInt byte, which with its high bit set
  // is 0xE3.
  ASSERT_EQ(json.size(), 99u);
  std::vector<uint8_t> expected = {0xE3};  // VInt 99
  expected.insert(expected.end(), json.begin(), json.end());

  common::VecWriter writer;
  ASSERT_TRUE(common::serialize(value, writer).has_value());
  EXPECT_EQ(writer.bytes(), expected);
  EXPECT_EQ(common::num_bytes(value), expected.size());

  std::vector<uint8_t> bytes = writer.bytes();
  // A byte that belongs to whatever follows: reading must stop at the string's end and leave
  // exactly this one in the cursor.
  bytes.push_back(0x42);
  std::span<const uint8_t> cursor = bytes;
  auto read = common::deserialize<PreTokenizedString>(cursor);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, value);
  EXPECT_EQ(cursor.size(), 1u);

  // A round trip keeps every token field, the largest position included.
  PreTokenizedString big = sample();
  // This value exceeds int64_t and has no exact double, so a number read through either type would
  // come back changed.
  big.tokens[1].position = UINT64_MAX;
  common::VecWriter big_writer;
  ASSERT_TRUE(common::serialize(big, big_writer).has_value());
  std::span<const uint8_t> big_cursor = big_writer.bytes();
  EXPECT_EQ(common::deserialize<PreTokenizedString>(big_cursor), big);
}

TEST(PreTokenizedStringTest, BinaryFormErrors) {
  common::VecWriter writer;
  auto written = common::serialize(PreTokenizedString{"\xff", {}}, writer);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "Failed to dump PreTokenizedString to json.");

  // The prefix 0x83 announces three bytes and three follow, so the string itself reads well and
  // the failure must come from the JSON step.
  const std::vector<uint8_t> not_json = {0x83, 'a', 'b', 'c'};
  std::span<const uint8_t> cursor = not_json;
  auto read = common::deserialize<PreTokenizedString>(cursor);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), IoErrorKind::kInvalidData);
  EXPECT_EQ(read.error().text(), "Failed to parse string data as PreTokenizedString.");

  // The length-prefixed string's own error passes up unchanged.
  const std::vector<uint8_t> short_text = {0x90, '{'};
  // The prefix 0x90 announces 16 bytes but only one follows, so reading fails before any JSON is
  // parsed.
  cursor = short_text;
  read = common::deserialize<PreTokenizedString>(cursor);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "failed to fill whole buffer");
}

TEST(PreTokenizedStreamTest, HandsOutTheStoredTokensUnchanged) {
  PreTokenizedStream stream(sample());
  EXPECT_EQ(collect(stream), sample().tokens);
  EXPECT_FALSE(stream.advance());

  // A text without tokens yields none, as the stream does not cut the text itself.
  PreTokenizedStream empty(PreTokenizedString{"text", {}});
  EXPECT_FALSE(empty.advance());
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceIsFatal) {
  PreTokenizedStream stream(sample());
  // EXPECT_DEATH runs the statement in a child process and matches the message as a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(stream.token(),
               "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

TEST(PreTokenizedStringTest, DebugForm) {
  EXPECT_EQ((PreTokenizedString{"a", {tok("a", 0, 1, 0)}}.debug_string()),
            "PreTokenizedString { text: \"a\", tokens: [Token { offset_from: 0, offset_to: 1, "
            "position: 0, text: \"a\", position_length: 1 }] }");
}

}  // namespace
}  // namespace skelvan::tokenizer
