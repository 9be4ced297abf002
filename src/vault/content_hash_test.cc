#include "vault/content_hash.h"

#include <gtest/gtest.h>

namespace velmo::vault {
namespace {

TEST(ContentHashTest, LowerCaseHexOfXxHash64WithoutLeadingZeros) {
  struct Case {
    std::string_view text;
    std::string_view hash;
  };
  // Reference values of xxHash64 with seed 0.
  const Case cases[] = {
      {"", "ef46db3751d8e999"},
      {"a", "d24ec4f1a98c6e5b"},
      {"abc", "44bc2cf5ad770999"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_hash(c.text), c.hash) << c.text;

  // No zero padding: find a short text whose hash has a leading zero nibble.
  for (int i = 0; i < 256; ++i) {
    const std::string text = "note " + std::to_string(i);
    const std::string hash = content_hash(text);
    ASSERT_FALSE(hash.empty());
    ASSERT_NE(hash.front(), '0') << text;
    if (hash.size() < 16) return;
  }
  FAIL() << "no hash with a leading zero nibble among 256 texts";
}

}  // namespace
}  // namespace velmo::vault
