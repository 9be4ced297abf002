#include "skelvan/tokenizer/token_block.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace skelvan::tokenizer {
namespace {

using std::string_view_literals::operator""sv;

// Texts of every length around the inline limit, and bytes that look like
// padding or a length, come back as they went in; short ones in inline
// form: the bytes, zeros, the length last.
TEST(TokenBlockTest, KeepsEachTextAndShortOnesInInlineForm) {
  const std::string_view texts[] = {
      ""sv,
      "a"sv,
      "a\0"sv,
      "\xff\x01\x0f"sv,
      "abcdefgh"sv,
      "abcdefghijklmno"sv,
      "abcdefghijklmnop"sv,
      "caf\xc3\xa9 long enough to go out of line"sv,
  };
  TokenBlock block;
  for (int round = 0; round < 2; ++round) {  // the second one in storage kept by clear()
    block.clear();
    EXPECT_TRUE(block.empty());
    for (size_t i = 0; i < std::size(texts); ++i) block.push(texts[i], 10 + i, 1 + i % 2);
    ASSERT_EQ(block.size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
      const std::string_view text = texts[i];
      EXPECT_EQ(block.text(i), text) << i;
      EXPECT_EQ(block.position(i), 10 + i);
      EXPECT_EQ(block.position_length(i), 1 + i % 2);
      ASSERT_EQ(block.is_inline(i), text.size() <= TokenBlock::kMaxInlineText) << i;
      if (!block.is_inline(i)) continue;
      std::string form(TokenBlock::kInlineFormBytes, '\0');
      form.replace(0, text.size(), text);
      form.back() = static_cast<char>(text.size());
      EXPECT_EQ(std::string_view(block.inline_form(i), TokenBlock::kInlineFormBytes), form) << i;
    }
  }
}

TEST(TokenBlockTest, HoldsItsCapacity) {
  TokenBlock block;
  for (size_t i = 0; i < TokenBlock::kCapacity; ++i) {
    ASSERT_FALSE(block.full());
    block.push(std::string(i % 40, 'x'), i, 1);
  }
  EXPECT_TRUE(block.full());
  for (size_t i = 0; i < TokenBlock::kCapacity; ++i)
    EXPECT_EQ(block.text(i), std::string(i % 40, 'x'));
}

}  // namespace
}  // namespace skelvan::tokenizer
